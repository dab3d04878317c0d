// The real application with FIFOs put, while it runs, where its delivery journal keeps its room and
// where the journal then goes on, and then under the shot log's name with a reader at its other end:
// shots are still delivered and logged, a later launch is answered, the FIFOs stay as they were, and
// nothing is written into the one that would take it.
#include "LaunchFixture.h"

#include "records/ShotEntry.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using JournalBesideAFifo = Launch;

int loggedShots(const QString& file) {
    int count = 0;
    for (const QByteArray& line : TestFiles::read(file).split('\n'))
        if (ShotEntry::fromJson(line)) ++count;
    return count;
}

bool isFifo(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

} // namespace

TEST_F(JournalBesideAFifo, ShotsAreDeliveredAndLaterLaunchesAnswered) {
    const QString folder = toAFolderOnly(1);
    launchAndWait();
    // The room the journal made at start, replaced by a FIFO.
    const QString room = support() + "/deliveries.jsonl.reserve";
    ::unlink(QFile::encodeName(room).constData());
    ASSERT_EQ(::mkfifo(QFile::encodeName(room).constData(), 0600), 0);

    const QByteArray png = smallPng(Qt::darkCyan);
    const auto shot = [&](int n) {
        const QString name = QStringLiteral("Screenshot %1.png").arg(n);
        ASSERT_TRUE(TestFiles::write(scratch() + "/" + name, png));
        ASSERT_TRUE(QFile::rename(scratch() + "/" + name, inbox() + "/" + name));
        ASSERT_TRUE(until([&] { return loggedShots(support() + "/shots.jsonl") == n; }))
            << names().join(" ").toStdString();
        EXPECT_TRUE(QFile::exists(folder + "/" + name));
    };
    // A later launch is answered by the running copy at once (its main thread free).
    const auto answered = [&] {
        const qsizetype before = records("settings-shown").size();
        QElapsedTimer took;
        took.start();
        const Finished later = runOnce({"--settings"});
        EXPECT_EQ(later.status, 0) << later.err.toStdString();
        ASSERT_TRUE(until([&] { return records("settings-shown").size() > before; })) << names().join(" ").toStdString();
        std::cout << "a later launch answered in " << took.elapsed() << " ms\n";
    };

    shot(1);
    answered();
    // The journal's next name taken by a FIFO while it runs.
    const QString next = support() + "/deliveries-1.jsonl";
    ASSERT_EQ(::mkfifo(QFile::encodeName(next).constData(), 0600), 0);
    shot(2);
    answered();

    EXPECT_TRUE(isFifo(room));
    EXPECT_TRUE(isFifo(next));
    const QList<QJsonObject> moved = records("journal-moved");
    ASSERT_GE(moved.size(), 2) << names().join(" ").toStdString();
    EXPECT_EQ(moved[0]["refused"].toString(), "deliveries.jsonl.reserve");
    EXPECT_EQ(moved[0]["type"].toString(), "a FIFO");
    EXPECT_EQ(moved[1]["refused"].toString(), "deliveries-1.jsonl");

    // The shot log's name taken by a FIFO that someone reads: an open for writing would succeed
    // there, so only the look at what the open found keeps the line out of it. The shot is still
    // delivered, its line waits, and the reader gets nothing.
    const QString log = support() + "/shots.jsonl";
    const QString kept = scratch() + "/shots.jsonl";
    ASSERT_TRUE(QFile::rename(log, kept));
    ASSERT_EQ(::mkfifo(QFile::encodeName(log).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(log).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const auto closeReader = qScopeGuard([reader] { ::close(reader); });
    const qsizetype refusedBefore = records("shotlog-append-failed").size();
    const QString third = QStringLiteral("Screenshot 3.png");
    ASSERT_TRUE(TestFiles::write(scratch() + "/" + third, png));
    ASSERT_TRUE(QFile::rename(scratch() + "/" + third, inbox() + "/" + third));
    ASSERT_TRUE(until([&] { return QFile::exists(folder + "/" + third); })) << names().join(" ").toStdString();
    ASSERT_TRUE(until([&] { return records("shotlog-append-failed").size() > refusedBefore; }))
        << names().join(" ").toStdString();
    EXPECT_EQ(records("shotlog-append-failed").last()["why"].toString(), "open");
    char got[4096];
    const ssize_t read = ::read(reader, got, sizeof got);
    EXPECT_LE(read, 0) << "the shot log's line went into the FIFO: " << std::string(got, size_t(std::max<ssize_t>(read, 0)));
    EXPECT_TRUE(isFifo(log));
    terminate();
}
