// The real application started with a Shot Log just under the size its readers take in: a later
// launch is answered while the start's read and sweep of the log go on, the sweep still drops the
// old entries, and shots are still logged.
#include "LaunchFixture.h"

#include "records/ShotEntry.h"

#include <QElapsedTimer>

#include <iostream>

namespace {

using ShotLogNearItsBound = Launch;

// A log of about `size` bytes of entries like the ones routing writes, oldest first: the first
// third routed long before the log's 90 days, the rest spread evenly over the last 89 days.
QByteArray shotLogOf(qint64 size) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QByteArray out;
    out.reserve(size + 4096);
    for (qint64 n = 0; out.size() < size; ++n) {
        const bool old = out.size() < size / 3;
        const qint64 spread = 89 * 86400 * std::max<qint64>(0, out.size() - size / 3) / (size - size / 3);
        ShotEntry e;
        e.id = QStringLiteral("2B1F6C4E-%1-4C5A-9E7B-0A1B2C3D4E5F").arg(n, 8, 16, QChar('0')).toUpper();
        e.routedAt = old ? now.addDays(-400).addSecs(n) : now.addDays(-89).addSecs(spread);
        e.routedAt = e.routedAt.addMSecs(-(e.routedAt.time().msec()));
        e.capturedAt = e.routedAt.addSecs(-2);
        e.pixelWidth = 2880;
        e.pixelHeight = 1800;
        e.bytes = 1'234'567 + n;
        e.recentName = QStringLiteral("Screenshot %1.png").arg(n);
        e.deliveries = {Delivery(DestinationKind::clipboard, true),
                        Delivery(DestinationKind::folder, true, QStringLiteral("/home/someone/Pictures/Shots"))};
        out.append(*e.toJson()).append('\n');
    }
    return out;
}

} // namespace

TEST_F(ShotLogNearItsBound, ALaterLaunchIsAnsweredWhileTheStartReadsIt) {
    const QString folder = toAFolderOnly(1);
    // Copies kept for a day: the menu's list of them stays short, so what is measured is the start.
    const QString settings = support() + "/settings.json";
    ASSERT_TRUE(TestFiles::write(settings, "{\"keepRecentDays\": 1, " + TestFiles::read(settings).mid(1)));
    const QString logFile = support() + "/shots.jsonl";
    const QByteArray bytes = shotLogOf(60 << 20);
    ASSERT_TRUE(TestFiles::write(logFile, bytes));
    const qint64 size = QFileInfo(logFile).size();

    launch({});
    ASSERT_TRUE(until([&] { return QFile::exists(scratch() + "/run/vantrel/instance.socket"); }));
    QElapsedTimer took;
    took.start();
    const Finished later = runOnce({"--settings"});
    const qint64 answered = took.elapsed();
    EXPECT_EQ(later.status, 0) << later.err.toStdString();
    ASSERT_TRUE(until([&] { return !records("settings-shown").isEmpty(); })) << names().join(" ").toStdString();
    std::cout << "a later launch during the start answered in " << answered << " ms, settings shown after "
              << took.elapsed() << " ms\n";
    // Starting the later process alone takes a good part of this on a loaded computer.
    EXPECT_LT(answered, 1000);

    // The start's sweep went on: the old third is gone, the old file kept beside it.
    ASSERT_TRUE(until([&] { return QFileInfo(logFile).size() < size; })) << names().join(" ").toStdString();
    EXPECT_EQ(QFileInfo(logFile + ".bak").size(), size);
    ASSERT_TRUE(until([&] { return names().contains("inbox-watching"); })) << names().join(" ").toStdString();

    // A shot is still logged, after the entries the sweep kept.
    const QString name = QStringLiteral("Screenshot 1.png");
    ASSERT_TRUE(TestFiles::write(scratch() + "/" + name, smallPng(Qt::darkGreen)));
    ASSERT_TRUE(QFile::rename(scratch() + "/" + name, inbox() + "/" + name));
    ASSERT_TRUE(until([&] { return QFile::exists(folder + "/" + name); })) << names().join(" ").toStdString();
    ASSERT_TRUE(until([&] {
        const QByteArray now = TestFiles::read(logFile);
        const qsizetype last = now.lastIndexOf('\n', now.size() - 2);
        const std::optional<ShotEntry> entry = ShotEntry::fromJson(now.mid(last + 1).trimmed());
        return entry && entry->recentName && entry->recentName->startsWith(QStringLiteral("Screenshot 1"));
    })) << names().join(" ").toStdString();
    terminate();
}
