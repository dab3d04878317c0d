/*
 * Builds a report model whose surroundings are all held by the fixture, so a test can set an
 * outcome, act on the model and then read what was recorded. The callbacks in the configuration
 * look at the fixture's fields when called, so changes made after model() still count. They and
 * the services point back into the fixture, which therefore has to outlive the model's use of
 * them.
 */
#pragma once

// Fresh folders, a Desktop of the test's own (named through the XDG user-dirs file that
// xdg-user-dir reads), an in-memory clipboard, a recording workspace and a kit configuration with a
// fake token of the real token's shape.
#include "MemoryPasteboard.h"
#include "TestEnv.h"
#include "VirtualTime.h"

#include "platform/Workspace.h"
#include "reports/ReportModel.h"
#include "reports/ReportProblem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

class RecordingWorkspace : public Workspace {
public:
    bool open(const QUrl& url) override {
        opened << url;
        return opens;
    }
    void reveal(const QString& file, Revealed done) override {
        revealed << file;
        // Answers before reveal() returns, so a test need not run the event loop; an empty
        // callback is allowed.
        if (done) done(shows);
    }
    QList<QUrl> opened;
    QStringList revealed;
    bool opens = true; // whether an address opened
    bool shows = true; // whether a reveal showed the file
};

class ReportFixture : public TempFolders {
protected:
    // Fake, but shaped like the real thing: prefix, 11 lower-case letters, 24 hexadecimal digits.
    static inline const QString token = QStringLiteral("tst_abcdefghijk_0123456789abcdef01234567");

    void SetUp() override {
        TempFolders::SetUp();
        // The draft is shared by the whole process, so text left by an earlier test would
        // otherwise turn up in this one.
        ReportProblem::draft().clear();
        userDirs =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/user-dirs.dirs";
        // A failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(TestFiles::write(userDirs, "XDG_DESKTOP_DIR=\"" + desktop().toUtf8() + "\"\n"));
    }
    void TearDown() override {
        QFile::remove(userDirs);
        ReportProblem::draft().clear();
        TempFolders::TearDown();
    }

    QString desktop() const { return scratch() + "/Desktop"; }
    QStringList desktopFiles() const {
        // Hidden files are listed too, so a leftover dot-file shows up; sorting by name keeps
        // comparisons stable.
        return QDir(desktop()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    ReportProblem::Config config() {
        ReportProblem::Config c;
        c.appName = "Vantrel";
        c.appToken = token;
        c.endpoint = QUrl("https://127.0.0.1:9/report");
        c.installID = [] { return QStringLiteral("0b0e2c8c-5b7a-4f43-9c39-1b2f4a7d5e01"); };
        c.diagnostics = [this] { return diagnostics; };
        c.fallbackPage = QUrl("https://orvane.com/report");
        c.record = [this](const QString& what) { records << what; };
        // Counts every write, even one that leaves the value as it was.
        c.consent = ReportProblem::Consent{[this] { return consent; },
                                           [this](bool on) {
                                               consent = on;
                                               ++consentWrites;
                                           }};
        c.supportEmail = QStringLiteral("support@orvane.com");
        c.example = "EX: an example";
        return c;
    }

    ReportProblem::Services services() {
        ReportProblem::Services s;
        s.workspace = &workspace;
        // Clock and scheduler are the same object, so the time read and the timers due move
        // together.
        s.clock = &time;
        s.scheduler = &time;
        s.mailProgram = scratch() + "/no-such-mail-program";
        return s;
    }

    std::shared_ptr<ReportProblem::Model> model(const QString& text = "The card never appeared.") {
        return ReportProblem::Model::create(config(), text, services());
    }

    QString userDirs;
    QString diagnostics = "Build     v1.0.0 (1) abc\n";
    QStringList records;
    bool consent = true;
    int consentWrites = 0;
    RecordingWorkspace workspace;
    MemoryPasteboard pasteboard;
    // 31 January 2026, 09:42 local time.
    VirtualTime time{QDateTime(QDate(2026, 1, 31), QTime(9, 42, 5))};
};
