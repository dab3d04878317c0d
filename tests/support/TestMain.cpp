// The common main of every test program: a private home, the offscreen platform unless a test
// program asks for a real display, and one GUI application object for the whole run.
#include "TestEnv.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);

    // No test may read or write the real home folder.
    QTemporaryDir home(QDir::tempPath() + "/vantrel-test-home-XXXXXX");
    if (!usePrivateHome(home)) return 1;

    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
