#pragma once

#include "TestEnv.h"

#include "platform/Workspace.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

// The desktop's opener (xdg-open, the real one) in a desktop of the test's own: no desktop named, no
// browser, applications only from the test's folders. `withFileManager` puts there a file manager's
// desktop entry, the default for folders, which notes the folder it was given; `withBrowser` a
// browser's, for web addresses.
class DesktopOpener : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("xdg-open").isEmpty()) GTEST_SKIP() << "xdg-open is not installed";
        ASSERT_TRUE(m_root.isValid());
        // Stand-ins (standIn()) go first on PATH; it is put back after the test.
        m_saved.append({"PATH", qgetenv("PATH"), qEnvironmentVariableIsSet("PATH")});
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "BROWSER", "XDG_DATA_DIRS", "XDG_DATA_HOME",
                                 "XDG_CONFIG_HOME", "DISPLAY"}) {
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            qunsetenv(name);
        }
        qputenv("XDG_DATA_DIRS", path("system").toUtf8());
        qputenv("XDG_DATA_HOME", path("data").toUtf8());
        qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
        // The opener looks for applications only with a display.
        qputenv("DISPLAY", ":77");
        QDir().mkpath(path("system"));
        QDir().mkpath(path("config"));
        QDir().mkpath(folder());
    }
    void TearDown() override {
        for (const Saved& s : m_saved)
            s.set ? qputenv(s.name, s.value) : qunsetenv(s.name);
    }
    QString path(const QString& name) const { return m_root.path() + "/" + name; }
    QString folder() const { return path("Shots"); }
    QString noted() const { return path("shown"); }
    void withFileManager() { withApplication("Files", "files", "inode/directory"); }
    // A browser that notes the address it was given, the default for web addresses.
    void withBrowser() { withApplication("Browser", "browser", "x-scheme-handler/https"); }
    void withApplication(const QByteArray& name, const QString& id, const QByteArray& type) {
        QDir().mkpath(path("data/applications"));
        const QString program = path(id);
        ASSERT_TRUE(TestFiles::write(program, "#!/bin/sh\necho \"$1\" > '" + noted().toUtf8() + "'\n"));
        QFile(program).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString entry = id + "-stand-in.desktop";
        ASSERT_TRUE(TestFiles::write(path("data/applications/" + entry),
                                     "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" +
                                         program.toUtf8() + " %u\nMimeType=" + type + ";\n"));
        ASSERT_TRUE(TestFiles::write(path("config/mimeapps.list"),
                                     "[Default Applications]\n" + type + "=" + entry.toUtf8() + "\n"));
    }
    // A stand-in for the desktop's program `name` (xdg-open, xdg-email), first on PATH: it notes its
    // arguments, one a line, in heard(name), then runs `then` (shell) and exits with its status.
    void standIn(const QString& name, const QByteArray& then = "exit 0") {
        QDir().mkpath(path("bin"));
        const QString program = path("bin/" + name);
        ASSERT_TRUE(TestFiles::write(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" +
                                                  heard(name).toUtf8() + ".part'\nmv '" + heard(name).toUtf8() +
                                                  ".part' '" + heard(name).toUtf8() + "'\n" + then + "\n"));
        QFile(program).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!qgetenv("PATH").startsWith(path("bin").toUtf8() + ":"))
            qputenv("PATH", path("bin").toUtf8() + ":" + qgetenv("PATH"));
    }
    // Where standIn(name) notes its arguments.
    QString heard(const QString& name) const { return path(name + ".args"); }
    // What the workspace answered, once it did.
    static std::optional<bool> answer(const std::function<void(Workspace::Revealed)>& ask) {
        std::optional<bool> shown;
        ask([&](bool s) { shown = s; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown.has_value(); }, 150000));
        return shown;
    }

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool set;
    };
    QTemporaryDir m_root;
    QList<Saved> m_saved;
};

