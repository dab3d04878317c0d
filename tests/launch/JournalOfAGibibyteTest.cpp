// The real application started with a delivery journal of a gibibyte (a sparse file) in its support
// folder: the start sets the file aside whole without reading it, answers a later launch, watches
// the inbox and logs a shot, and its memory stays small.
#include "LaunchFixture.h"
#include "PeakMemory.h"
#include "SparseFile.h"

#include "records/ShotEntry.h"

#include <QElapsedTimer>

namespace {

using JournalOfAGibibyte = Launch;

} // namespace

TEST_F(JournalOfAGibibyte, TheStartSetsItAsideAndGoesOn) {
    const QString folder = toAFolderOnly(1);
    const qint64 gib = qint64(1) << 30;
    const QString journal = support() + "/deliveries.jsonl";
    ASSERT_TRUE(SparseFile::make(journal, gib, "\n{\"begun\":true,\"file\":\"x.png\",\"id\":\"X\"}\n"));
    const qint64 size = SparseFile::size(journal);

    launch({});
    // A later launch once this one holds the instance and listens, while its start goes on.
    ASSERT_TRUE(until([&] { return QFile::exists(scratch() + "/run/vantrel/instance.socket"); }));
    QElapsedTimer took;
    took.start();
    const Finished later = runOnce({"--settings"});
    EXPECT_EQ(later.status, 0) << later.err.toStdString();
    ASSERT_TRUE(until([&] { return !records("settings-shown").isEmpty(); })) << names().join(" ").toStdString();
    std::cout << "a later launch during the start answered in " << took.elapsed() << " ms\n";
    ASSERT_TRUE(until([&] { return names().contains("inbox-watching"); })) << names().join(" ").toStdString();

    const long peak = PeakMemory::peakKiBOf(app->processId());
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak, 768 * 1024) << "the application's peak memory: " << peak << " KiB";
    EXPECT_EQ(SparseFile::size(support() + "/deliveries-too-large.jsonl"), size);
    const QList<QJsonObject> aside = records("support-file-set-aside");
    ASSERT_EQ(aside.size(), 1) << names().join(" ").toStdString();
    EXPECT_EQ(aside[0]["file"].toString(), "deliveries.jsonl");
    EXPECT_EQ(aside[0]["to"].toString(), "deliveries-too-large.jsonl");

    // The inbox is watched and its shots go where they should.
    const QString name = QStringLiteral("Screenshot 1.png");
    ASSERT_TRUE(TestFiles::write(scratch() + "/" + name, smallPng(Qt::darkGreen)));
    ASSERT_TRUE(QFile::rename(scratch() + "/" + name, inbox() + "/" + name));
    ASSERT_TRUE(until([&] { return QFile::exists(folder + "/" + name); })) << names().join(" ").toStdString();
    terminate();
}
