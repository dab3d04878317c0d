#pragma once

#include "TestEnv.h"

#include <QDir>
#include <QFile>

// Fresh folders plus a private desktop: the XDG configuration folder below the test's scratch
// folder, and a folder of stand-in programs that is the whole search path, so that a test alone
// decides which screenshot programs count as installed, whatever the machine has. Both are put
// back after the test.
class PrivateDesktop : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        m_config = qgetenv("XDG_CONFIG_HOME");
        m_path = qgetenv("PATH");
        QDir().mkpath(config());
        QDir().mkpath(bin());
        qputenv("XDG_CONFIG_HOME", config().toUtf8());
        qputenv("PATH", bin().toUtf8());
    }
    void TearDown() override {
        qputenv("XDG_CONFIG_HOME", m_config);
        qputenv("PATH", m_path);
        TempFolders::TearDown();
    }

    QString config() const { return scratch() + "/config"; }
    QString bin() const { return scratch() + "/bin"; }

    // Makes `program` count as installed: an executable of that name on the search path.
    void install(const QString& program) {
        const QString path = bin() + "/" + program;
        ASSERT_TRUE(TestFiles::write(path, "#!/bin/sh\nexit 0\n"));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private:
    QByteArray m_config;
    QByteArray m_path;
};
