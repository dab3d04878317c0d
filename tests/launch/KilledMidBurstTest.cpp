// The real application killed (SIGKILL) in the middle of a burst of shots, then started again: every
// shot that reached the folder before the kill is logged with that delivery, and none is delivered
// a second time.
#include "LaunchFixture.h"

#include "records/ShotEntry.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QSet>

namespace {

using KilledMidBurst = Launch;

constexpr int burst = 60;

// The entries of the Shot Log, read from its file.
QList<ShotEntry> logged(const QString& file) {
    QList<ShotEntry> out;
    for (const QByteArray& line : TestFiles::read(file).split('\n'))
        if (const std::optional<ShotEntry> entry = ShotEntry::fromJson(line)) out << *entry;
    return out;
}

// The kept names of the entries whose folder delivery succeeded.
QStringList inTheFolder(const QList<ShotEntry>& entries) {
    QStringList names;
    for (const ShotEntry& e : entries)
        for (const Delivery& d : e.deliveries)
            if (d.kind == DestinationKind::folder && d.ok) names << e.recentName.value_or("(no name)");
    names.sort();
    return names;
}

} // namespace

TEST_F(KilledMidBurst, ShotsDeliveredBeforeTheKillAreLoggedWithThatDeliveryAndNotSentAgain) {
    const QString folder = toAFolderOnly(2);
    launchAndWait();

    const QByteArray png = smallPng(Qt::darkMagenta);
    for (int i = 0; i < burst; ++i)
        ASSERT_TRUE(TestFiles::write(inbox() + QStringLiteral("/Screenshot %1.png").arg(i, 3, 10, QLatin1Char('0')), png));

    const auto delivered = [&] {
        QStringList files = QDir(folder).entryList(QDir::Files);
        files.sort();
        return files;
    };
    // Killed early in the burst, while the shots queue up for the card and their lines: looked for
    // without pause, so the kill comes as soon as the fifth copy is there.
    QDeadlineTimer patience(120000);
    while (delivered().size() < 5 && !patience.hasExpired())
        QThread::yieldCurrentThread();
    ASSERT_FALSE(patience.hasExpired()) << names().join(" ").toStdString();
    ::kill(pid_t(app->processId()), SIGKILL);
    ASSERT_TRUE(app->waitForFinished(30000));
    // What the killed process had delivered, and what of it its journal knew.
    const QStringList atTheKill = delivered();
    QSet<QString> journaled;
    for (const QByteArray& line : TestFiles::read(support() + "/deliveries.jsonl").split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o["delivery"].toObject()["kind"] == "folder" && o["delivery"].toObject()["ok"] == true)
            journaled << QFileInfo(o["file"].toString()).fileName();
    }
    const QStringList loggedAtTheKill = inTheFolder(logged(support() + "/shots.jsonl"));
    std::cout << "at the kill: " << atTheKill.size() << " in the folder, " << loggedAtTheKill.size()
              << " of them logged, " << journaled.size() << " known to the journal\n";

    // Started again at once, while the shots left in the inbox are still young: each is routed, or,
    // when it was on its way already, logged as caught while off with what was delivered.
    launchAndWait();
    ASSERT_TRUE(until([&] { return logged(support() + "/shots.jsonl").size() >= burst; }, 240000))
        << logged(support() + "/shots.jsonl").size() << " logged";
    ASSERT_TRUE(until([&] { return QDir(inbox()).entryList(QDir::Files).isEmpty(); }));
    const QList<ShotEntry> entries = logged(support() + "/shots.jsonl");
    EXPECT_EQ(entries.size(), burst);
    // No shot reached the folder twice: a second copy would be numbered.
    const QStringList files = delivered();
    for (const QString& file : files)
        EXPECT_TRUE(QRegularExpression(R"(^Screenshot \d{3}\.png$)").match(file).hasMatch()) << file.toStdString();
    // Every delivery the log holds is in the folder, and every one the journal knew of is in the log.
    const QStringList logs = inTheFolder(entries);
    for (const QString& name : logs)
        EXPECT_TRUE(files.contains(name)) << name.toStdString();
    for (const QString& name : journaled)
        EXPECT_TRUE(logs.contains(name)) << name.toStdString();
    // (A copy that landed in the moment before its answer could be noted is logged without it.)
    EXPECT_GE(logs.size(), (journaled + QSet<QString>(loggedAtTheKill.begin(), loggedAtTheKill.end())).size());
    terminate();
}
