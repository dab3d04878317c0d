// Files read from outside the support folder: only a regular file, opened without waiting, within
// its bound; one past it is unreadable and said once in the event log; a kept file is read again
// only when it changed.
#include "PeakMemory.h"
#include "PlantedThings.h"
#include "SparseFile.h"
#include "TestEnv.h"

#include "records/FlightRecorder.h"
#include "records/OutsideFile.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class OutsideFileTest : public TempFolders {
protected:
    QString path(const QString& name) const { return scratch() + "/" + name; }
    QList<QJsonObject> tooLarge() const {
        FlightRecorder::shared().flush();
        return events("outside-file-too-large");
    }
};

} // namespace

TEST_F(OutsideFileTest, OnlyARegularFileWithinItsBoundIsRead) {
    const qint64 bound = 1000;
    ASSERT_TRUE(TestFiles::write(path("small"), "{\"a\":1}"));
    ASSERT_TRUE(TestFiles::write(path("at the bound"), QByteArray(bound, 'x')));
    ASSERT_TRUE(SparseFile::make(path("past the bound"), bound, "y"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(path("folder")));
    ASSERT_EQ(
        ::symlink(QFile::encodeName(path("small")).constData(), QFile::encodeName(path("link")).constData()),
        0);
    struct Case {
        const char* name;
        std::optional<QByteArray> bytes;
        int error;
    };
    const Case cases[] = {
        {"small", QByteArray("{\"a\":1}"), 0},
        {"link", QByteArray("{\"a\":1}"), 0},
        {"at the bound", QByteArray(bound, 'x'), 0},
        {"past the bound", std::nullopt, EFBIG},
        {"fifo", std::nullopt, EINVAL},
        {"folder", std::nullopt, EISDIR},
        {"missing", std::nullopt, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int error = 0;
        std::optional<QByteArray> bytes;
        EXPECT_TRUE(endsWithoutWaiting([&] { bytes = OutsideFile::read(path(c.name), bound, &error); },
                                       {path("fifo")}));
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(error, c.bytes ? 0 : c.error);
    }
    // Only the file past its bound is said, with its size and the bound.
    const QList<QJsonObject> said = tooLarge();
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0]["file"].toString(), path("past the bound"));
    EXPECT_EQ(said[0]["bytes"].toString(), QString::number(bound + 1));
    EXPECT_EQ(said[0]["bound"].toString(), QString::number(bound));
}

// A gibibyte is refused from its size: nothing of it is read, and a file read again and again is
// said once until it changes.
TEST_F(OutsideFileTest, AFilePastItsBoundIsSaidOnceForEachOfItsStates) {
    const qint64 gib = qint64(1) << 30;
    ASSERT_TRUE(SparseFile::make(path("large"), gib, "{}"));
    PeakMemory::reset();
    const long before = PeakMemory::peakKiB();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(OutsideFile::read(path("large"), OutsideFile::settingsBound), std::nullopt);
    const long grown = PeakMemory::peakKiB() - before;
    EXPECT_LT(grown, 16 * 1024) << "peak memory grew by " << grown << " KiB";
    EXPECT_EQ(tooLarge().size(), 1);

    ASSERT_EQ(::truncate(QFile::encodeName(path("large")).constData(), gib + 10), 0);
    EXPECT_EQ(OutsideFile::read(path("large"), OutsideFile::settingsBound), std::nullopt);
    const QList<QJsonObject> said = tooLarge();
    ASSERT_EQ(said.size(), 2);
    EXPECT_EQ(said[1]["bytes"].toString(), QString::number(gib + 10));
}

TEST_F(OutsideFileTest, AKeptFileIsReadAgainOnlyWhenItChanges) {
    int made = 0;
    OutsideFile::Kept<QByteArray> kept(100, [&made](const std::optional<QByteArray>& bytes) {
        ++made;
        return bytes.value_or("unreadable");
    });
    const QString file = path("settings");
    // A file that has not changed since the file system's clock moved on.
    const auto settle = [&file] {
        const qint64 since = OutsideFile::fileClockNs();
        while (!OutsideFile::settled(OutsideFile::stampOf(file), OutsideFile::fileClockNs()) ||
               OutsideFile::fileClockNs() == since)
            QThread::yieldCurrentThread();
    };

    EXPECT_EQ(kept.value(file), "unreadable"); // nothing there yet
    ASSERT_TRUE(TestFiles::write(file, "first"));
    settle();
    EXPECT_EQ(kept.value(file), "first");
    const int afterFirst = made;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(kept.value(file), "first");
    EXPECT_EQ(made, afterFirst) << "read again while unchanged";

    // Written again in place with as many bytes, replaced by another file, grown past its bound,
    // taken away: each is read again.
    ASSERT_TRUE(TestFiles::write(file, "other"));
    EXPECT_EQ(kept.value(file), "other");
    ASSERT_TRUE(TestFiles::write(path("new"), "replaced"));
    ASSERT_EQ(::rename(QFile::encodeName(path("new")).constData(), QFile::encodeName(file).constData()), 0);
    EXPECT_EQ(kept.value(file), "replaced");
    ASSERT_TRUE(TestFiles::write(file, QByteArray(101, 'x')));
    EXPECT_EQ(kept.value(file), "unreadable");
    ASSERT_TRUE(QFile::remove(file));
    EXPECT_EQ(kept.value(file), "unreadable");
    // Another path is another file.
    ASSERT_TRUE(TestFiles::write(path("elsewhere"), "elsewhere"));
    EXPECT_EQ(kept.value(path("elsewhere")), "elsewhere");
}

// A file written again within one tick of the file system's clock keeps its times: until the clock
// moves on, it is read at every call, so no such change is missed.
TEST_F(OutsideFileTest, AFileChangedWithinTheClocksTickIsNotKept) {
    OutsideFile::Kept<QByteArray> kept(
        100, [](const std::optional<QByteArray>& bytes) { return bytes.value_or(""); });
    const QString file = path("settings");
    for (int i = 0; i < 50; ++i) {
        const QByteArray text = QByteArray::number(100 + i);
        ASSERT_TRUE(TestFiles::write(file, text));
        ASSERT_EQ(kept.value(file), text);
    }
}
