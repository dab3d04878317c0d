// A shot's whole road with real parts: the inbox folder and its watcher, the minimal card with a
// two-second countdown on the real clock, the router delivering to a folder, the Shot Log.
#include "ModelHarness.h"

#include "model/RouterDeliverer.h"

#include <QFile>

namespace {

// The parameter is the Keep choice. The whole road is run once with it on and once with it off,
// and the expectations about "Recent" compare with that value instead of branching.
class EndToEnd : public ModelHarness, public ::testing::WithParamInterface<bool> {};

TEST_P(EndToEnd, APictureRenamedIntoTheInboxReachesTheFolderAndTheLog) {
    const bool keep = GetParam();
    const QString out = scratch() + "/out";
    AppSettings stored;
    // Each destination is switched off first, so the folder set below is the only default left and
    // the log entry must hold exactly one delivery.
    for (DestinationKind kind : allCases<DestinationKind>())
        stored.destinations[kind].onByDefault = false;
    stored.destinations[DestinationKind::folder] = DestinationSettings(true, out, QString());
    stored.cardSeconds = 2;
    stored.keepMode = keep ? KeepMode::keep : KeepMode::discard;
    stored.routeMacShortcuts = false;
    store->save(stored);

    // The callback reads `model` when it is called, not here, so the card can be built before the
    // model it asks.
    card = std::make_unique<MinimalCard>(Scheduler::main(), [this] { return model->cardKeep(); });
    AppServices s = services();
    s.clock = &Clock::system();
    s.scheduler = &Scheduler::main();
    s.card = card.get();
    s.router = &RouterDeliverer::shared();
    model = std::make_unique<AppModel>(s);
    model->start();

    const QString staged = picture("Screenshot 2026-03-01 at 9.15.02 AM.png", scratch());
    const QString target = inbox() + "/Screenshot 2026-03-01 at 9.15.02 AM.png";
    // Read before the rename, because the file has left both the scratch folder and the inbox by
    // the time the copies are compared.
    const QByteArray bytes = TestFiles::read(staged);
    ASSERT_TRUE(QFile::rename(staged, target));

    // Both conditions are needed: the entry shows that the shot was logged, and a busy count of
    // zero that no work on it is still under way.
    ASSERT_TRUE(until([&] { return model->lastEntry().has_value() && model->busy() == 0; }, 60000));
    const QString delivered = out + "/Screenshot 2026-03-01 at 9.15.02 AM.png";
    EXPECT_EQ(TestFiles::read(delivered), bytes);

    const QList<ShotEntry> entries = log->entries(1, QDateTime::currentDateTimeUtc());
    ASSERT_EQ(entries.size(), 1);
    ASSERT_EQ(entries[0].deliveries.size(), 1);
    EXPECT_EQ(entries[0].deliveries[0].kind, DestinationKind::folder);
    EXPECT_TRUE(entries[0].deliveries[0].ok)
        << entries[0].deliveries[0].error.value_or(QString()).toStdString();
    EXPECT_EQ(entries[0].bytes, bytes.size());
    EXPECT_EQ(entries[0].recentName.has_value(), keep);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(QFile::exists(Paths::recent() + "/Screenshot 2026-03-01 at 9.15.02 AM.png"), keep);
    EXPECT_EQ(card->phase(), MinimalCard::Phase::done);
    EXPECT_EQ(events("card-send").size(), 1);
    model->quitting();
}

INSTANTIATE_TEST_SUITE_P(KeepOrNot, EndToEnd, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Kept" : "Removed"; });

} // namespace
