// The main of the updater's tests: the common one's private home, with a widgets application, so
// that the user driver builds its real update window and the person's answers go through its
// buttons.
#include "TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home(QDir::tempPath() + "/vantrel-test-home-XXXXXX");
    if (!usePrivateHome(home)) return 1;
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
