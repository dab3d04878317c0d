// The main of the card's X server tests: the common private home, with a widgets application on the
// virtual display.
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
