// The main of the Destinations page's tests: the common one's private home, with a widgets
// application on the display the test runs under (a virtual X display with its own keyring).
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
    QApplication::setApplicationName(QStringLiteral("test_destinations"));
    return RUN_ALL_TESTS();
}
