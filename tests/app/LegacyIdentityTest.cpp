/*
 * Checks how the program takes over from an earlier bundle identifier: it copies preferences,
 * resets the earlier identifier's permissions through an external tool and asks System Settings to
 * quit. Preferences live in memory, and a small shell script takes the tool's place. Results are
 * read from the recorded events, the preference domains and the `args` file the script writes.
 * Resets begun by adopt() finish on their own time, so a test must wait in resetsDone() before it
 * reads any of these.
 */
#include "Latch.h"
#include "TestEnv.h"

#include "platform/PreferencesDomain.h"
#include "records/Branding.h"
#include "shell/LegacyIdentity.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QMutex>

namespace {

class LegacyIdentityTest : public TempFolders {
protected:
    // resetTool() and quitApplications() return references to state shared by the whole process,
    // so the values found here are kept for TearDown to put back.
    void SetUp() override {
        TempFolders::SetUp();
        scope = std::make_unique<PreferencesDomain::Scope>(domains);
        savedTool = LegacyIdentity::resetTool();
        savedQuit = LegacyIdentity::quitApplications();
    }
    void TearDown() override {
        LegacyIdentity::resetTool() = savedTool;
        LegacyIdentity::quitApplications() = savedQuit;
        scope.reset();
        TempFolders::TearDown();
    }

    // A stand-in for the reset tool: prints `output`, exits with `status`, and notes its arguments.
    QString tool(const QString& output, int status) {
        const QString path = scratch() + "/reset-tool";
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // With tool("done", 0) the script writes its arguments to `args`, prints "done" and exits
        // with 0. `output` stands between single quotes in the script, so it must not contain one.
        // The "%s" is left alone by arg(), which replaces only numbered markers.
        file.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1/args'\nprintf '%s\\n' '%2'\nexit %3\n")
                       .arg(scratch(), output, QString::number(status))
                       .toUtf8());
        // Closing flushes the buffered text; a script started before that could still be empty.
        file.close();
        // A newly written file has no execute permission, and without it the script could not be
        // started.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    LegacyIdentity::Record recorder() {
        return [this](const QString& event, const FlightRecorder::Fields& fields) {
            // An event may arrive from another thread. The tests read `records` without the lock,
            // so they do it only once no reset is running.
            QMutexLocker lock(&mutex);
            records << qMakePair(event, fields);
        };
    }
    // Waits until every reset started so far has finished.
    static bool resetsDone() {
        Latch done;
        LegacyIdentity::afterResets([&done] { done.open(); });
        return done.wait();
    }

    // Declared before `scope`, which refers to it, so that it is also destroyed after it.
    MemoryPreferences domains;
    std::unique_ptr<PreferencesDomain::Scope> scope;
    QString savedTool;
    std::function<int(const QString&)> savedQuit;
    QMutex mutex;
    QList<QPair<QString, FlightRecorder::Fields>> records;
    const QString own = Branding::bundleIdentifier;
    const QString old = LegacyIdentity::earlierDomain;
};

TEST_F(LegacyIdentityTest, CarriesOverMissingKeysWithTheirTypesAndKeepsOwnValues) {
    // One value each of bool, number, string and array: a bool that came across as 0 or "false"
    // would not compare equal below.
    domains.setDomain(
        old, QJsonObject{
                 {"playSound", false}, {"cardSeconds", 7}, {"album", "Shots"}, {"list", QJsonArray{1, "a"}}});
    domains.setDomain(own, QJsonObject{{"album", "Mine"}});
    LegacyIdentity::carryOverDefaults(old);
    const QJsonObject now = domains.domain(own);
    EXPECT_EQ(now["album"], QJsonValue("Mine"));
    EXPECT_EQ(now["playSound"], QJsonValue(false));
    EXPECT_EQ(now["cardSeconds"], QJsonValue(7));
    EXPECT_EQ(now["list"], QJsonValue(QJsonArray{1, "a"}));
}

TEST_F(LegacyIdentityTest, AdoptsOnceAndResetsOnce) {
    LegacyIdentity::resetTool() = tool("done", 0);
    domains.setDomain(old, QJsonObject{{"a", 1}});
    LegacyIdentity::adopt({old}, recorder());
    ASSERT_TRUE(resetsDone());
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].first, "legacy-permissions");
    EXPECT_EQ(records[0].second,
              (FlightRecorder::Fields{{"identifier", old}, {"outcome", "cleared"}, {"status", "0"}}));
    // The identifier is spelled out, so a changed earlierDomain fails here as well.
    EXPECT_EQ(TestFiles::read(scratch() + "/args"), "reset All com.orvane.larkmoor\n");
    EXPECT_EQ(domains.domain(own)["carriedOverLegacyDefaults"], QJsonValue(true));
    EXPECT_EQ(domains.domain(own)["clearedLegacyPermissions"], QJsonValue(true));

    // A second launch: the earlier domain gained a key, nothing is copied and nothing is reset.
    domains.setDomain(old, QJsonObject{{"a", 1}, {"b", 2}});
    // The first run's file has to go, or its presence below would say nothing about the second
    // run.
    QFile::remove(scratch() + "/args");
    LegacyIdentity::adopt({old}, recorder());
    ASSERT_TRUE(resetsDone());
    EXPECT_FALSE(domains.domain(own).contains("b"));
    EXPECT_FALSE(QFile::exists(scratch() + "/args"));
    EXPECT_EQ(records.size(), 1);
}

TEST_F(LegacyIdentityTest, OutcomeOfTheTool) {
    // Status 0 counts as cleared even when the text holds -10814. Of the other two, 70 with that
    // text gives the longer sentence, and 1 with "refused" gives "failed".
    EXPECT_EQ(LegacyIdentity::outcome(0, "anything -10814"), "cleared");
    EXPECT_EQ(LegacyIdentity::outcome(70, "tccutil: No such bundle identifier -10814 here"),
              "old copy not found; its rows stay for the person to remove");
    EXPECT_EQ(LegacyIdentity::outcome(1, "refused"), "failed");
}

TEST_F(LegacyIdentityTest, ANonZeroStatusIsRecordedWithIt) {
    LegacyIdentity::resetTool() = tool("Failed to reset: -10814", 70);
    LegacyIdentity::clearPermissions(old, recorder());
    // No resetsDone() here: a direct clearPermissions() has recorded its event by the time it
    // returns.
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].second["outcome"], "old copy not found; its rows stay for the person to remove");
    EXPECT_EQ(records[0].second["status"], "70");
}

TEST_F(LegacyIdentityTest, AMissingToolIsAFailureWithItsError) {
    LegacyIdentity::resetTool() = scratch() + "/no-such-tool";
    LegacyIdentity::clearPermissions(old, recorder());
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].second["outcome"], "failed");
    EXPECT_FALSE(records[0].second["error"].isEmpty());
    // A program that never started has no exit status, so the record carries the error text
    // instead.
    EXPECT_FALSE(records[0].second.contains("status"));
}

TEST_F(LegacyIdentityTest, TheOwnIdentifierIsNeverReset) {
    LegacyIdentity::resetTool() = tool("done", 0);
    // The upper-case spelling checks that the comparison with the own identifier ignores case.
    LegacyIdentity::clearPermissions(own.toUpper(), recorder());
    EXPECT_TRUE(records.isEmpty());
    EXPECT_FALSE(QFile::exists(scratch() + "/args"));
}

TEST_F(LegacyIdentityTest, SystemSettingsIsOnlyRecordedWhenItWasAskedToQuit) {
    LegacyIdentity::quitSystemSettings(recorder());
    EXPECT_TRUE(records.isEmpty());
    QString asked;
    // The function refers to the local `asked`, so it must not outlive the test; TearDown replaces
    // it.
    LegacyIdentity::quitApplications() = [&asked](const QString& id) {
        asked = id;
        return 1;
    };
    LegacyIdentity::quitSystemSettings(recorder());
    EXPECT_EQ(asked, "com.apple.systempreferences");
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].first, "legacy-system-settings");
    EXPECT_EQ(records[0].second["outcome"], "quit, so it reads the new identifier when it opens");
}

} // namespace
