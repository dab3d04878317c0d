// The careful read: the tool run as a child process under a time limit, with stub tools.
#include "text/TextReader.h"

#include "platform/ThreadsAtExit.h"

#include "TestEnv.h"
#include "TextCorpus.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace {

class CarefulReadTest : public TempFolders {
protected:
    // Writes an executable stub tool.
    QString stub(const QString& name, const QByteArray& script) {
        const QString path = scratch() + "/" + name;
        EXPECT_TRUE(TestFiles::write(path, "#!/bin/sh\n" + script));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    std::optional<QString> careful(const QString& helper, double patience = 60) {
        return TextReader::readCarefully(scratch() + "/shot.png", helper, patience).result();
    }

    QJsonObject onlyRecord() {
        const QList<QJsonObject> records = events("copy-text-careful");
        EXPECT_EQ(records.size(), 1);
        return records.isEmpty() ? QJsonObject() : records.first();
    }

    // Waits until the process is gone for good: reaped, not merely a zombie.
    static bool reaped(pid_t pid) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20'000) {
            if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
            QThread::msleep(20);
        }
        return false;
    }

    pid_t pidFrom(const QString& file) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20'000) {
            const QByteArray bytes = TestFiles::read(file).trimmed();
            if (!bytes.isEmpty()) return pid_t(bytes.toInt());
            QThread::msleep(20);
        }
        return 0;
    }
};

} // namespace

TEST_F(CarefulReadTest, AMissingOrPlainFileIsNoTool) {
    const QString plain = scratch() + "/plain";
    ASSERT_TRUE(TestFiles::write(plain, "#!/bin/sh\necho started > " + (scratch() + "/ran").toUtf8() + "\n"));
    for (const QString& helper : {scratch() + "/missing", plain, scratch(), QString()}) {
        EXPECT_EQ(careful(helper), std::nullopt) << helper.toStdString();
    }
    const QList<QJsonObject> records = events("copy-text-careful");
    ASSERT_EQ(records.size(), 4);
    for (const QJsonObject& record : records) {
        EXPECT_EQ(record.value("result").toString(), "no tool");
        EXPECT_EQ(record.keys(), (QStringList{"at", "event", "result"}));
    }
    EXPECT_FALSE(QFile::exists(scratch() + "/ran"));
}

TEST_F(CarefulReadTest, AToolThatCannotStartIsRecorded) {
    const QString garbage = scratch() + "/garbage";
    ASSERT_TRUE(TestFiles::write(garbage, QByteArray("\x01\x02\x03 not a program", 18)));
    QFile::setPermissions(garbage, QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_EQ(careful(garbage), std::nullopt);
    const QJsonObject record = onlyRecord();
    EXPECT_EQ(record.value("result").toString(), "did not start");
    EXPECT_FALSE(record.value("error").toString().isEmpty());
}

TEST_F(CarefulReadTest, GivesTheTrimmedTextAndCountsItsWords) {
    struct Case {
        QByteArray script;
        QString text;
        QString words;
    };
    const std::vector<Case> cases{
        {"printf 'Hello\\n\\n'\n", "Hello", "1 word"},
        {"printf '  Total  12 files\\nDone\\n'\n", "Total  12 files\nDone", "4 words"},
        {"exit 0\n", "", "0 words"},
        // The picture's path is the one argument, passed as it is.
        {"printf '%s|%s' \"$#\" \"$1\"\n", "1|@/shot.png", "1 word"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        const QString text = QString(c.text).replace("@", scratch());   // @ stands for this test's scratch folder
        EXPECT_EQ(careful(stub("tool", c.script)), std::optional<QString>(text)) << c.script.toStdString();
        const QJsonObject record = onlyRecord();
        EXPECT_EQ(record.value("result").toString(), "ok");
        EXPECT_EQ(record.value("words").toString(), c.words);
        EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d$").match(record.value("seconds").toString()).hasMatch())
            << record.value("seconds").toString().toStdString();
    }
}

TEST_F(CarefulReadTest, AFailingToolGivesNothingAndTheStartOfItsError) {
    const QByteArray long300 = QByteArray(300, 'e');
    EXPECT_EQ(careful(stub("tool", "printf 'partial text'\nprintf '\\n  " + long300 + "\\n' >&2\nexit 2\n")),
              std::nullopt);
    const QJsonObject record = onlyRecord();
    EXPECT_EQ(record.value("result").toString(), "failed");
    EXPECT_EQ(record.value("status").toString(), "2");
    EXPECT_EQ(record.value("error").toString(), QString(200, 'e'));
}

TEST_F(CarefulReadTest, BothPipesAreDrainedAtOnce) {
    // A megabyte on standard error before anything on standard output: a reader of one pipe at a
    // time would leave the tool blocked on a full pipe.
    const QString helper = stub("tool", "head -c 1048576 /dev/zero | tr '\\0' e >&2\n"
                                        "head -c 1048576 /dev/zero | tr '\\0' o\n");
    const std::optional<QString> text = careful(helper, 60);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), 1048576);
    EXPECT_EQ(onlyRecord().value("words").toString(), "1 word");
}

TEST_F(CarefulReadTest, ASlowToolIsStoppedAndReaped) {
    const QString pidFile = scratch() + "/pid";
    const QString helper = stub("tool", "echo $$ > '" + pidFile.toUtf8() + "'\nexec sleep 60\n");
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(careful(helper, 0.5), std::nullopt);
    EXPECT_LT(took.elapsed(), 30'000);
    const QJsonObject record = onlyRecord();
    EXPECT_EQ(record.value("result").toString(), "too slow");
    EXPECT_EQ(record.value("seconds").toString(), "0");
    const pid_t pid = pidFrom(pidFile);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(reaped(pid));
}

TEST_F(CarefulReadTest, AToolThatIgnoresTerminationIsKilled) {
    const QString pidFile = scratch() + "/pid";
    const QString helper = stub("tool", "trap '' TERM\necho $$ > '" + pidFile.toUtf8() + "'\nexec sleep 60\n");
    EXPECT_EQ(careful(helper, 0.5), std::nullopt);
    EXPECT_EQ(onlyRecord().value("result").toString(), "too slow");
    const pid_t pid = pidFrom(pidFile);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(reaped(pid));   // SIGKILL two seconds after SIGTERM, then reaped
}

TEST_F(CarefulReadTest, AToolThatLeavesItsPipesOpenBehindItGivesWhatItPrinted) {
    // The tool ends at once, but a process it started keeps standard output open for a long time:
    // the read waits at most for what is left of the limit.
    const QString helper = stub("tool", "printf 'early words'\nsleep 30 &\nexit 0\n");
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(careful(helper, 2), std::optional<QString>("early words"));
    EXPECT_LT(took.elapsed(), 25'000);
    EXPECT_EQ(onlyRecord().value("result").toString(), "ok");
}

TEST_F(CarefulReadTest, ReadsWithTheRealTool) {
    const TextCorpus::Sample sample = TextCorpus::paragraph(20, TextCorpus::themes()[0], 6, 2);
    ASSERT_TRUE(sample.image.save(scratch() + "/shot.png"));
    EXPECT_EQ(careful(QStringLiteral(VANTREL_BIN_DIR "/vantrel-ocr"), TextReader::patience),
              std::optional<QString>(sample.text));
    const QJsonObject record = onlyRecord();
    EXPECT_EQ(record.value("result").toString(), "ok");
    EXPECT_EQ(record.value("words").toString(), TextReader::count(sample.text));
}

// A careful read under way at the application's exit ends with it: the exit ends the tool, and
// every thread that waited for it, the drain and the reaper, has ended when the exit returns.
TEST_F(CarefulReadTest, AReadUnderWayEndsAtTheExit) {
    ASSERT_TRUE(ThreadsAtExit::end(30000));
    const QString pidFile = scratch() + "/pid";
    const QString helper = stub("tool", "trap '' TERM\necho $$ > '" + pidFile.toUtf8() + "'\nexec sleep 600\n");
    QFuture<std::optional<QString>> read = TextReader::readCarefully(scratch() + "/shot.png", helper, 600);
    const pid_t pid = pidFrom(pidFile);
    ASSERT_GT(pid, 0);
    EXPECT_GE(ThreadsAtExit::running(), 3) << "the exit does not know of the read, its drain and its reaper";
    EXPECT_TRUE(ThreadsAtExit::end(30000));
    EXPECT_EQ(ThreadsAtExit::running(), 0);
    EXPECT_TRUE(read.isFinished()) << "the read still waits after the exit";
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "the tool was left running or unreaped";
    read.waitForFinished();
    EXPECT_EQ(read.result(), std::nullopt);
}
