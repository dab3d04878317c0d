// The main of the report window's tests: the common one's private home, with a widgets application
// on the virtual X display, and no test's folder left behind.
#include "TestEnv.h"
#include "model/AppModel.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home(QDir::tempPath() + "/vantrel-test-home-XXXXXX");
    if (!usePrivateHome(home)) return 1;
    QApplication app(argc, argv);
    // The model the windows share keeps the settings file it found when it was made: made here, it
    // keeps one in the private home for the whole run, rather than in the first test's folder,
    // which a later test's change of the settings would make again after that test removed it.
    AppModel::shared();
    ::testing::AddGlobalTestEnvironment(new NoFolderLeftBehind);
    return RUN_ALL_TESTS();
}
