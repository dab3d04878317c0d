// The main of the Shot Log page's tests: the common one's private home, with a widgets application
// on a virtual X display.
#include "TestEnv.h"

#include "deck/Symbols.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home(QDir::tempPath() + "/vantrel-test-home-XXXXXX");
    if (!usePrivateHome(home)) return 1;
    QApplication app(argc, argv);
    // The pictures should not depend on the machine's icon theme.
    Symbols::setThemeAllowed(false);
    return RUN_ALL_TESTS();
}
