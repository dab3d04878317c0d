// The real application killed (SIGKILL) in the middle of a burst of shots, then started again: every
// shot that reached the folder before the kill is logged with that delivery, and none is delivered
// a second time.
#include "LaunchFixture.h"

#include "records/ShotEntry.h"

#include <QBuffer>
#include <QImage>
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
    const QString folder = scratch() + "/Delivered";
    ASSERT_TRUE(QDir().mkpath(folder));
    tourSeen(R"(, "cardSeconds": 2, "destinations": {"clipboard": {"onByDefault": false},
        "photos": {"onByDefault": false}, "folder": {"onByDefault": true, "folderPath": ")" +
             folder.toUtf8() + R"("}})");
    launchAndWait();

    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
    for (int i = 0; i < burst; ++i)
        ASSERT_TRUE(TestFiles::write(inbox() + QStringLiteral("/Screenshot %1.png").arg(i, 3, 10, QLatin1Char('0')), png));

    const auto delivered = [&] { return QDir(folder).entryList(QDir::Files); };
    ASSERT_TRUE(until([&] { return delivered().size() >= 10; }, 120000)) << names().join(" ").toStdString();
    ::kill(pid_t(app->processId()), SIGKILL);
    ASSERT_TRUE(app->waitForFinished(30000));
    const qsizetype atTheKill = delivered().size();
    const qsizetype loggedAtTheKill = inTheFolder(logged(support() + "/shots.jsonl")).size();
    std::cout << "at the kill: " << atTheKill << " in the folder, " << loggedAtTheKill << " of them logged\n";

    // Started again at once: what is left in the inbox is routed or, when it was delivered already,
    // logged with what was delivered.
    launchAndWait();
    ASSERT_TRUE(until([&] { return logged(support() + "/shots.jsonl").size() >= burst; }, 240000))
        << logged(support() + "/shots.jsonl").size() << " logged";
    ASSERT_TRUE(until([&] { return QDir(inbox()).entryList(QDir::Files).isEmpty(); }));
    const QList<ShotEntry> entries = logged(support() + "/shots.jsonl");
    EXPECT_EQ(entries.size(), burst);
    // Every file in the folder is one shot's, logged with its folder delivery: none was sent twice
    // (a second copy would be numbered), none is logged as delivered nowhere.
    QStringList files = delivered();
    files.sort();
    EXPECT_EQ(files.size(), burst);
    EXPECT_EQ(inTheFolder(entries), files);
    terminate();
}
