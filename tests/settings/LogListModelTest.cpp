// The Shot Log page's list over a real Shot Log file, kept copies and the application model on
// virtual time: tags, the right column, the menu, days, the gate, reloads and the row actions.
#include "Pictures.h"
#include "../app/ModelHarness.h"
#include "EventWait.h"
#include "MemorySecretStore.h"

#include "model/WindowRequests.h"
#include "records/Keychain.h"
#include "records/Paths.h"
#include "records/RecentStore.h"
#include "settings/LogListModel.h"
#include "settings/LogLock.h"
#include "settings/LogThumbnails.h"

#include <QSignalSpy>
#include <QThread>

#include <condition_variable>
#include <mutex>

namespace {

using Tag = LogListModel::Tag;
using Item = LogListModel::MenuItem;
using Action = LogListModel::MenuItem::Action;

// Sunday, 1 March 2026, 09:15:02 UTC: the harness's virtual now.
QDateTime today(int hour, int minute = 0) {
    // UTC is named here and in makeList alike, so the day a shot falls on does not depend on the
    // computer's time zone.
    return QDateTime(QDate(2026, 3, 1), QTime(hour, minute), QTimeZone::utc());
}
// 2026 is no leap year, so february(28, ...) is the day before the virtual now and shows as
// Yesterday.
QDateTime february(int day, int hour) {
    return QDateTime(QDate(2026, 2, day), QTime(hour, 0), QTimeZone::utc());
}

// The plain row the tests start from: routed two seconds after it was captured, one delivery to
// the clipboard that worked, no flags and no kept copy. Without a recentName it carries the "Not
// kept" tag.
ShotEntry shot(const QString& id, const QDateTime& routedAt,
               QList<Delivery> deliveries = {Delivery(DestinationKind::clipboard, true)}) {
    ShotEntry e;
    e.id = id;
    e.capturedAt = routedAt.addSecs(-2);
    e.routedAt = routedAt;
    e.pixelWidth = 2880;
    e.pixelHeight = 1800;
    e.bytes = 1'234'567;
    e.deliveries = std::move(deliveries);
    return e;
}

// Answers reveal at once with whatever `shows` says, so a test can play a computer on which
// nothing can show the file.
class RevealingWorkspace : public RecordingWorkspace {
public:
    void reveal(const QString& file, Revealed done) override {
        revealed << file;
        if (done) done(shows);
    }
    bool shows = true;
    QStringList revealed;
};

// Holds the answer back instead of giving it, so a test can look at the closed gate before it
// calls `pending` itself. A second evaluate replaces the callback of the first.
class FakeOwnerCheck : public OwnerCheck {
public:
    std::function<void(Outcome)> pending;
    void evaluate(const QString&, std::function<void(Outcome)> done) override { pending = std::move(done); }
};

class LogListTest : public ModelHarness {
protected:
    void SetUp() override {
        ModelHarness::SetUp();
        make();
    }
    // The list was handed plain pointers to the log, the workspace and the clock, so it goes
    // before the harness takes its own objects down.
    void TearDown() override {
        list.reset();
        ModelHarness::TearDown();
    }

    // Replaces any earlier list. Without a lock the page has no gate, and without thumbnails no
    // pictures are made. Entries appended before load() are there at the first read.
    LogListModel& makeList(LogLock* lock = nullptr, LogThumbnails* thumbnails = nullptr) {
        LogListModel::Services s;
        s.log = log.get();
        s.workspace = &files;
        s.clock = &time;
        s.lock = lock;
        s.thumbnails = thumbnails;
        // Zone and locale are fixed because day titles and times are compared as text, for example
        // "Thursday, February 26, 2026".
        s.zone = QTimeZone::utc();
        s.locale = QLocale(QStringLiteral("en_US"));
        // Asked afresh at each call, so the size shown follows files that come and go in Recent.
        s.recentBytes = [] { return RecentStore::bytesUsed(); };
        list = std::make_unique<LogListModel>(*model, s);
        return *list;
    }
    // Shows the page and waits for every row.
    bool load() {
        list->shown();
        return until([&] { return list->loaded(); });
    }
    // Reads the log again and waits for it.
    bool reload() {
        list->reload();
        return until([&] { return list->loaded(); });
    }
    // A kept copy of `e` in Recent, named after its id.
    ShotEntry kept(ShotEntry e) {
        // Writes a real picture as well as setting the name, since the right column looks for the
        // file itself. The changed entry is returned and not logged; the caller appends it.
        e.recentName = e.id + QStringLiteral(".png");
        picture(*e.recentName, Paths::recent());
        return e;
    }
    // The rows: "#<title>" for a day, the id for an entry.
    QStringList outline() const {
        // Days and entries are rows of the same flat list, so one comparison checks the order, the
        // grouping and that no day row stands without entries.
        QStringList out;
        for (int row = 0; row < list->rowCount(); ++row) {
            const QModelIndex at = list->index(row);
            if (at.data(LogListModel::KindRole).value<LogListModel::RowKind>() == LogListModel::RowKind::day)
                out << QLatin1Char('#') + at.data(LogListModel::DayTitleRole).toString();
            else
                out << at.data(LogListModel::EntryIdRole).toString();
        }
        return out;
    }
    // Looks the row up by id at each call, because inserts and removals move the rows while a test
    // runs.
    QVariant data(const QString& id, int role) const { return list->index(list->rowOf(id)).data(role); }
    QList<Tag> tagsOf(const QString& id) const {
        return data(id, LogListModel::TagsRole).value<QList<Tag>>();
    }

    RevealingWorkspace files;
    std::unique_ptr<LogListModel> list;
};

// ---- What a row shows

TEST(LogListTags, EveryFlagAndDeliveryInTheTableOrder) {
    // Each case changes a fresh entry and lists its tags in order. Flags come first, then the
    // destinations. A tag is its text, whether it went well, its symbol and its help text.
    struct Case {
        const char* name;
        std::function<void(ShotEntry&)> change;
        QList<Tag> tags;
    };
    // What the default delivery of shot() turns into; cases that leave that delivery alone expect
    // it last.
    const Tag clipboardOk{"Clipboard", true, "doc.on.clipboard", ""};
    const QList<Case> cases = {
        {"sent and kept", [](ShotEntry& e) { e.recentName = "a.png"; }, {clipboardOk}},
        {"not kept", [](ShotEntry&) {}, {{"Not kept", true, "tray", ""}, clipboardOk}},
        {"sent nowhere",
         [](ShotEntry& e) { e.deliveries.clear(); },
         {{"Sent nowhere", true, "minus.circle", ""}, {"Not kept", true, "tray", ""}}},
        {"forgotten",
         [](ShotEntry& e) {
             // Without deliveries or a kept copy this entry would read "Sent nowhere" and "Not
             // kept"; being dismissed replaces both with the one tag.
             e.deliveries.clear();
             e.dismissed = true;
         },
         {{"Forgotten", false, "trash", ""}}},
        {"deleted",
         [](ShotEntry& e) { e.deletedAt = today(8); },
         {{"Deleted", true, "trash", ""}, clipboardOk}},
        {"every flag",
         [](ShotEntry& e) {
             // All four flags at once fix their order among themselves. The kept name is set as
             // well, which keeps "Not kept" out of the row.
             e.isMovie = true;
             e.markedUp = true;
             e.textCopied = true;
             e.caughtWhileOff = true;
             e.recentName = "a.mov";
         },
         {{"Recording", true, "record.circle", ""},
          {"Marked up", true, "pencil.tip", ""},
          {"Text copied", true, "text.viewfinder", ""},
          {"Caught while Vantrel was off", true, "tray", ""},
          clipboardOk}},
        {"photos with an album, a folder's detail, failures",
         [](ShotEntry& e) {
             // Only Photos puts its detail, the album, into the text; the folder's detail goes to
             // the help alone. A failure shows its error as help, or nothing when it has none, as
             // Link does here.
             e.recentName = "a.png";
             e.deliveries = {Delivery(DestinationKind::photos, true, QStringLiteral("Mac Screenshots")),
                             Delivery(DestinationKind::folder, true, QStringLiteral("ok")),
                             Delivery(DestinationKind::dropbox, false, std::nullopt,
                                      QStringLiteral("The Dropbox folder is missing.")),
                             Delivery(DestinationKind::link, false)};
         },
         {{"Photos \u00B7 Mac Screenshots", true, "photo.on.rectangle.angled", "Mac Screenshots"},
          {"Folder", true, "folder", "ok"},
          {"Dropbox", false, "shippingbox", "The Dropbox folder is missing."},
          {"Link", false, "link", ""}}},
        {"a failed Photos that named an album",
         [](ShotEntry& e) {
             // A failed delivery put nothing into the album, so "Trips" appears neither in the
             // text nor in the help, which carries the error.
             e.recentName = "a.png";
             e.deliveries = {Delivery(DestinationKind::photos, false, QStringLiteral("Trips"),
                                      QStringLiteral("Photos did not answer."))};
         },
         {{"Photos", false, "photo.on.rectangle.angled", "Photos did not answer."}}},
        // The destinations in their own order on every row, whatever order they answered in.
        {"deliveries in the order they answered",
         [](ShotEntry& e) {
             // Answered as Link, Folder, Clipboard, Photos; shown as Clipboard, Photos, Folder,
             // Link.
             e.recentName = "a.png";
             e.deliveries = {Delivery(DestinationKind::link, true, QStringLiteral("https://x.example/a.png")),
                             Delivery(DestinationKind::folder, true, QStringLiteral("ok")),
                             Delivery(DestinationKind::clipboard, true),
                             Delivery(DestinationKind::photos, true, QStringLiteral("Mac Screenshots"))};
         },
         {clipboardOk,
          {"Photos \u00B7 Mac Screenshots", true, "photo.on.rectangle.angled", "Mac Screenshots"},
          {"Folder", true, "folder", "ok"},
          {"Link", true, "link", "https://x.example/a.png"}}},
        {"sent again to a destination before the first",
         [](ShotEntry& e) {
             e.recentName = "a.png";
             e.deliveries = {Delivery(DestinationKind::dropbox, true, QStringLiteral("ok")),
                             Delivery(DestinationKind::clipboard, true)};
         },
         {clipboardOk, {"Dropbox", true, "shippingbox", "ok"}}},
        // Sent again or retried: each destination once, as its latest delivery left it.
        {"a retry that worked",
         [](ShotEntry& e) {
             // The clipboard is in the list twice, first failed and then fine. Only the later one
             // makes a tag, and the old error is gone from its help.
             e.recentName = "a.png";
             e.deliveries = {Delivery(DestinationKind::clipboard, false, std::nullopt,
                                      QStringLiteral("The clipboard did not take it.")),
                             Delivery(DestinationKind::folder, true, QStringLiteral("ok")),
                             Delivery(DestinationKind::clipboard, true)};
         },
         {clipboardOk, {"Folder", true, "folder", "ok"}}},
        {"a send that worked, then failed",
         [](ShotEntry& e) {
             // The latest delivery counts even when it is the worse one: the album that took the
             // shot earlier is no longer named.
             e.recentName = "a.png";
             e.deliveries = {Delivery(DestinationKind::photos, true, QStringLiteral("Mac Screenshots")),
                             Delivery(DestinationKind::link, true, QStringLiteral("https://x.example/a.png")),
                             Delivery(DestinationKind::photos, false, QStringLiteral("Trips"),
                                      QStringLiteral("Photos did not answer."))};
         },
         {{"Photos", false, "photo.on.rectangle.angled", "Photos did not answer."},
          {"Link", true, "link", "https://x.example/a.png"}}},
        {"private, retried",
         [](ShotEntry& e) {
             // Two deliveries still give one tag, and the second decides that it went well.
             e.isPrivate = true;
             e.deliveries = {Delivery(DestinationKind::photos, false, std::nullopt, QStringLiteral("No access.")),
                             Delivery(DestinationKind::photos, true, QStringLiteral("Hidden"))};
         },
         {{"Private \u00B7 Photos' Hidden album", true, "eye.slash", ""}}},
        {"private",
         [](ShotEntry& e) {
             // A private shot shows this single tag and nothing else: neither the copied text nor
             // the missing kept copy adds one, and the album's name stays out of the help.
             e.isPrivate = true;
             e.textCopied = true;
             e.deliveries = {Delivery(DestinationKind::photos, true, QStringLiteral("Hidden"))};
         },
         {{"Private \u00B7 Photos' Hidden album", true, "eye.slash", ""}}},
        {"private, failed",
         [](ShotEntry& e) {
             // The text is the same as for a private shot that arrived; only the failed state and
             // the error in the help tell them apart.
             e.isPrivate = true;
             e.deliveries = {
                 Delivery(DestinationKind::photos, false, std::nullopt, QStringLiteral("No access."))};
         },
         {{"Private \u00B7 Photos' Hidden album", false, "eye.slash", "No access."}}},
    };
    // The entry is made anew for each case, so no flag is carried into the next one.
    for (const Case& c : cases) {
        ShotEntry e = shot("x", today(8));
        c.change(e);
        EXPECT_EQ(LogListModel::tags(e), c.tags) << c.name;
    }
}

// Folder is in the deliveries twice, failed and then delivered, so it separates "failed at some
// time" from "failed at last".
TEST(LogListMenu, RetryNamesTheFailedDestinationsAndRecordingsCannotBeRead) {
    ShotEntry e = shot("x", today(8),
                       {Delivery(DestinationKind::clipboard, true), Delivery(DestinationKind::dropbox, false),
                        Delivery(DestinationKind::link, false), Delivery(DestinationKind::folder, false),
                        Delivery(DestinationKind::folder, true)});
    const QList<Item> items = LogListModel::menu(e);
    QStringList titles;
    for (const Item& item : items)
        titles << (item.action == Action::divider ? QStringLiteral("-") : item.title);
    // The retry names Dropbox and Link only, since Folder's last delivery worked. Every
    // destination is offered below it, including those that already have the shot.
    EXPECT_EQ(titles, (QStringList{"Retry Failed: Dropbox, Link", "-", "Clipboard", "Photos", "Folder",
                                   "Dropbox", "iCloud Drive", "Link", "-", "Copy Text", "Show in Files",
                                   "Open", "-", "Delete Kept Copy"}));
    // Counted with the dividers: the retry is 0, a divider 1, then Clipboard, Photos, Folder, and
    // Dropbox at 5.
    EXPECT_EQ(items.at(5).kind, DestinationKind::dropbox);
    EXPECT_TRUE(items.last().destructive);
    // Each item has its symbol; the places reached, and only those, are marked (Folder failed once,
    // then took it).
    for (const Item& item : items)
        if (item.action != Action::divider) {
            EXPECT_FALSE(item.symbol.isEmpty()) << item.title.toStdString();
        }
    QStringList reached;
    for (const Item& item : items)
        if (item.reached) reached << item.title;
    EXPECT_EQ(reached, (QStringList{"Clipboard", "Folder"}));

    // With no failure left, the retry goes together with the divider under it; being a recording
    // takes "Copy Text" out of the menu.
    e.deliveries = {Delivery(DestinationKind::clipboard, true)};
    e.isMovie = true;
    titles.clear();
    for (const Item& item : LogListModel::menu(e))
        titles << (item.action == Action::divider ? QStringLiteral("-") : item.title);
    EXPECT_EQ(titles, (QStringList{"Clipboard", "Photos", "Folder", "Dropbox", "iCloud Drive", "Link", "-",
                                   "Show in Files", "Open", "-", "Delete Kept Copy"}));
}

TEST_F(LogListTest, TheRightColumnLooksAtTheKeptFileThroughItsPlainName) {
    using Right = LogListModel::RightColumn;
    // The one entry with a file on disk. Most of the others are copies of it with a single thing
    // changed, so each answer comes from that change.
    const ShotEntry keptOne = kept(shot("kept", today(8)));
    ShotEntry gone = keptOne;
    gone.recentName = QStringLiteral("gone.png");
    ShotEntry notKept = shot("none", today(8));
    ShotEntry sneaky = keptOne;
    sneaky.recentName = QStringLiteral("../Recent/kept.png"); // the same file, but not a plain name
    ShotEntry privateKept = keptOne;
    privateKept.isPrivate = true;
    ShotEntry privateGone = gone;
    privateGone.isPrivate = true;
    EXPECT_EQ(LogListModel::rightColumn(keptOne), Right::menu);
    EXPECT_EQ(LogListModel::rightColumn(gone), Right::noLongerKept);
    // No kept name at all leaves the column empty, while a name whose file is missing reads as no
    // longer kept.
    EXPECT_EQ(LogListModel::rightColumn(notKept), Right::empty);
    EXPECT_EQ(LogListModel::rightColumn(sneaky), Right::noLongerKept);
    // A private shot never offers the actions, so its kept copy reads as no longer kept.
    EXPECT_EQ(LogListModel::rightColumn(privateKept), Right::noLongerKept);
    EXPECT_EQ(LogListModel::rightColumn(privateGone), Right::noLongerKept);
    // The same entry gets another answer once its file is gone, so the disk is looked at on each
    // call rather than when the entry is read.
    QFile::remove(*keptOne.recentURL());
    EXPECT_EQ(LogListModel::rightColumn(keptOne), Right::noLongerKept);
}

// ---- Days and the window

TEST_F(LogListTest, DaysNewestFirstWithTodayYesterdayAndFullDates) {
    // Appended out of order on purpose, so the order of the rows cannot come from the order of the
    // lines. "old" lies nine days back, outside the window the list starts with.
    for (const ShotEntry& e : {shot("d", february(26, 10)), shot("c", february(28, 23)), shot("b", today(4)),
                               shot("old", february(20, 10)), shot("a", today(8))})
        log->append(e);
    makeList();
    ASSERT_TRUE(load());
    EXPECT_EQ(outline(),
              (QStringList{"#Today", "a", "b", "#Yesterday", "c", "#Thursday, February 26, 2026", "d"}));
    const QList<LogListModel::DayGroup> groups = list->groupedDays();
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups.at(0).day, QStringLiteral("Today"));
    EXPECT_EQ(groups.at(0).entries.size(), 2);
    // Marks the last entry of each day: "a" is followed by "b", and "d" is the only one of its
    // day.
    EXPECT_FALSE(data("a", LogListModel::EndsDayRole).toBool());
    EXPECT_TRUE(data("b", LogListModel::EndsDayRole).toBool());
    EXPECT_TRUE(data("d", LogListModel::EndsDayRole).toBool());
    // Only the two ends are compared, because the space before AM depends on the locale data Qt
    // uses.
    EXPECT_TRUE(data("a", LogListModel::TimeRole).toString().startsWith(QStringLiteral("8:00")));
    EXPECT_TRUE(data("a", LogListModel::TimeRole).toString().endsWith(QStringLiteral("AM")));
    EXPECT_EQ(data("a", LogListModel::CaptionRole).toString(), shot("a", today(8)).caption());
    // An entry's row knows the title of its day too, not just the day row above it.
    EXPECT_EQ(data("a", LogListModel::DayTitleRole).toString(), QStringLiteral("Today"));

    QStringList labels;
    for (const auto& choice : LogListModel::windowChoices())
        labels << choice.label + QLatin1Char(' ') + QString::number(choice.days);
    // "All" is a window of 3650 days like the others, so a shot older than that would fall outside
    // it.
    EXPECT_EQ(labels, (QStringList{"Today 1", "7 days 7", "30 days 30", "All 3650"}));

    list->setWindowDays(1);
    ASSERT_TRUE(until([&] { return list->loaded(); }));
    // The window counts calendar days, not hours: "c" was routed at 23:00, little more than ten
    // hours before the virtual now, and is still left out.
    EXPECT_EQ(outline(), (QStringList{"#Today", "a", "b"})) << "last night's shot is not today's";
    list->setWindowDays(3650);
    ASSERT_TRUE(until([&] { return list->loaded(); }));
    // The first seven rows are the ones checked above; the wider window only adds a day with "old"
    // at the end.
    EXPECT_EQ(outline().mid(7), (QStringList{"#Friday, February 20, 2026", "old"}));
}

TEST_F(LogListTest, AnEmptyLogHasNoRows) {
    makeList();
    ASSERT_TRUE(load());
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_TRUE(list->groupedDays().isEmpty());
    // With nothing kept the line is empty, not a size of zero.
    EXPECT_EQ(list->recentHolds(), QString());
}

// Good lines stand before and after the damaged ones, so the test shows that reading goes on past
// the damage and does not stop at it.
TEST_F(LogListTest, DamagedLinesAreSkippedAndNeverRewritten) {
    log->append(kept(shot("first", today(6))));
    QByteArray bytes = TestFiles::read(log->fileURL());
    // Cut off in the middle of the time, the way an unfinished write would leave it.
    bytes += QByteArray(R"({"id":"torn","routedAt":"2026-03-01T07:)") + '\n';
    // The byte \xff cannot occur in UTF-8, so the line is damaged although its brackets and quotes
    // are complete.
    bytes += QByteArray("{\"id\":\"\xff\",\"routedAt\":\"2026-03-01T07:00:00Z\"}\n");
    // Well-formed JSON with every field of an entry, but the deliveries are a string where a list
    // belongs.
    bytes +=
        QByteArray(R"({"id":"bad","capturedAt":"2026-03-01T07:00:00Z","routedAt":"2026-03-01T07:00:00Z",)"
                   R"("pixelWidth":1,"pixelHeight":1,"bytes":1,"deliveries":"no","dismissed":false})") +
        '\n';
    ASSERT_TRUE(TestFiles::write(log->fileURL(), bytes));
    log->append(kept(shot("second", today(8))));
    // Taken after the last append, so any difference at the end would come from the list's own
    // reading.
    const QByteArray before = TestFiles::read(log->fileURL());
    makeList();
    ASSERT_TRUE(load());
    EXPECT_EQ(outline(), (QStringList{"#Today", "second", "first"}));
    ASSERT_TRUE(reload());
    // A second way to read the log again, besides reload(); neither may tidy the file.
    list->setWindowDays(30);
    ASSERT_TRUE(until([&] { return list->loaded(); }));
    EXPECT_EQ(TestFiles::read(log->fileURL()), before);
    EXPECT_EQ(list->recentHolds(),
              QStringLiteral("Recent holds ") + RecentStore::sizeText(RecentStore::bytesUsed()));
}

// ---- Following the Shot Log

TEST_F(LogListTest, RowsFollowTheShotLogWithoutAReset) {
    log->append(kept(shot("older", february(28, 9))));
    log->append(kept(shot("old", today(6))));
    makeList();
    ASSERT_TRUE(load());
    ASSERT_EQ(outline(), (QStringList{"#Today", "old", "#Yesterday", "older"}));
    // The spies are attached after the first load, so the reset that load makes does not count.
    QSignalSpy resets(list.get(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(list.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(list.get(), &QAbstractItemModel::rowsRemoved);

    // A new shot: one row in its place.
    log->append(kept(shot("new", today(9))));
    ASSERT_TRUE(reload());
    EXPECT_EQ(outline(), (QStringList{"#Today", "new", "old", "#Yesterday", "older"}));
    ASSERT_EQ(inserted.size(), 1);
    // The signal carries the parent, the first and the last row. Both are 1: a single row, right
    // under the day title at 0.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 1);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 1);

    // Deleting a kept copy through the menu: the model rewrites the line, the row shows it.
    const int row = list->rowOf(QStringLiteral("old"));
    list->perform(row, Item{Action::deleteKept, QStringLiteral("Delete Kept Copy"), std::nullopt, true, {}, false});
    // The deletion is written to the log first and read back from there, so the row changes some
    // time after perform returns. The check for an empty list protects first().
    ASSERT_TRUE(until([&] {
        return list->loaded() && !tagsOf("old").isEmpty() && tagsOf("old").first().text == "Deleted";
    }));
    // A copy deleted on purpose leaves the column empty; "no longer kept" is for a file that went
    // missing.
    EXPECT_EQ(data("old", LogListModel::RightColumnRole).value<LogListModel::RightColumn>(),
              LogListModel::RightColumn::empty);
    EXPECT_FALSE(QFile::exists(Paths::recent() + QStringLiteral("/old.png")));

    // The older day swept away: its day row and entry go.
    const QByteArray bytes = TestFiles::read(log->fileURL());
    // Plays a sweep by writing the log without that one line. The quotes on both sides keep the
    // match to the id "older", so the line of "old" stays.
    QByteArray rest;
    for (const QByteArray& line : bytes.split('\n'))
        if (!line.isEmpty() && !line.contains("\"older\"")) rest += line + '\n';
    ASSERT_TRUE(TestFiles::write(log->fileURL(), rest));
    ASSERT_TRUE(reload());
    EXPECT_EQ(outline(), (QStringList{"#Today", "new", "old"}));
    // The day row and its only entry are neighbours and go in one removal.
    EXPECT_EQ(removed.size(), 1);
    // A reset would make a view throw away its scroll position and selection, so every change
    // above has to arrive as inserts, removals or changed data.
    EXPECT_EQ(resets.size(), 0);
}

TEST_F(LogListTest, AFirstLoadShowsTheNewestRowsFirstAndAddsTheRest) {
    QByteArray bytes;
    // Ten seconds apart from midnight, the last of the 600 falls at 01:39:50, so all belong to
    // Today and only one day row joins them: 601 rows.
    for (int i = 0; i < 600; ++i)
        bytes += *shot(QStringLiteral("e%1").arg(i), today(0).addSecs(i * 10)).toJson() + '\n';
    ASSERT_TRUE(TestFiles::write(log->fileURL(), bytes));
    makeList();
    QSignalSpy resets(list.get(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(list.get(), &QAbstractItemModel::rowsInserted);
    ASSERT_TRUE(load());
    EXPECT_EQ(list->rowCount(), 601);
    // The newest rows arrive with the one reset and the rest as inserts. How many inserts is left
    // open, as it depends on the size of the batches.
    EXPECT_EQ(resets.size(), 1);
    EXPECT_GE(inserted.size(), 1);
    // The newest entry stays on top after the older ones have joined.
    EXPECT_EQ(outline().mid(0, 2), (QStringList{"#Today", "e599"}));
}

// ---- Actions

TEST_F(LogListTest, MenuActionsGoThroughTheModelAndTheKeptFilesPlainName) {
    const QString folder = scratch() + QStringLiteral("/Shots");
    QDir().mkpath(folder);
    // The folder needs a path in the settings, or the Send To at the end of the test would have
    // nowhere to write.
    model->changeSettings(
        [&](AppSettings& s) { s.destinations[DestinationKind::folder].folderPath = folder; });
    ShotEntry e = kept(shot("one", today(8)));
    log->append(e);
    ShotEntry sneaky = shot("sneaky", today(7));
    log->append(sneaky);
    // Its name leads out of Recent: written by hand, the way a damaged file could hold it.
    QByteArray bytes = TestFiles::read(log->fileURL());
    // Matches only while the id is the first field of a line. The entry had no kept name, so the
    // one put in here is its only one, and it points at a file beside Recent.
    bytes.replace(QByteArray("{\"id\":\"sneaky\","),
                  QByteArray("{\"id\":\"sneaky\",\"recentName\":\"../one.png\","));
    ASSERT_TRUE(TestFiles::write(log->fileURL(), bytes));
    makeList();
    ASSERT_TRUE(load());
    const int row = list->rowOf(QStringLiteral("one"));
    ASSERT_GE(row, 0);
    ASSERT_EQ(list->index(row).data(LogListModel::RightColumnRole).value<LogListModel::RightColumn>(),
              LogListModel::RightColumn::menu);

    QSignalSpy nothing(list.get(), &LogListModel::nothingShowsIt);
    list->perform(row, Item{Action::showInFiles, {}, std::nullopt, false, {}, false});
    EXPECT_EQ(nothing.size(), 0);
    list->perform(row, Item{Action::open, {}, std::nullopt, false, {}, false});
    // Still one after both actions: Open goes to the workspace's open, not to reveal.
    EXPECT_EQ(files.revealed, QStringList{*e.recentURL()});
    // Nothing on the computer shows it: the list says so.
    files.shows = false;
    list->perform(row, Item{Action::showInFiles, {}, std::nullopt, false, {}, false});
    EXPECT_EQ(files.revealed.size(), 2);
    // The signal comes only from the attempt that failed; the first Show in Files left the spy at
    // 0.
    EXPECT_EQ(nothing.size(), 1);
    files.shows = true;
    // Takes the failed attempt out again, so that the counts after the "sneaky" row can be
    // compared with 1.
    files.revealed.removeLast();
    EXPECT_EQ(files.opened, QList<QUrl>{QUrl::fromLocalFile(*e.recentURL())});
    const int other = list->rowOf(QStringLiteral("sneaky"));
    list->perform(other, Item{Action::showInFiles, {}, std::nullopt, false, {}, false});
    list->perform(other, Item{Action::open, {}, std::nullopt, false, {}, false});
    // Neither action got as far as the workspace: a name that is not plain is turned down before
    // any file is shown or opened.
    EXPECT_EQ(files.revealed.size(), 1);
    EXPECT_EQ(files.opened.size(), 1);

    // Send To → Folder, for real: the copy lands and the row gains the delivery.
    list->perform(row, Item{Action::sendTo, QStringLiteral("Folder"), DestinationKind::folder, false, {}, false});
    time.advance(0); // the model starts the resend on its scheduler
    // From the clipboard tag alone to two tags, once the delivery is in the log and the row has
    // been read again.
    ASSERT_TRUE(until([&] { return tagsOf("one").size() == 2; }));
    EXPECT_EQ(tagsOf("one").last().text, QStringLiteral("Folder"));
    EXPECT_TRUE(tagsOf("one").last().ok) << tagsOf("one").last().help.toStdString();
    // Exactly one file, so the resend ran once.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
}

// A destination that is not set up says so in Send To…, and choosing it opens its set-up (the
// settings window at Destinations, at its section) instead of a delivery that could only fail;
// Link in a locked keyring says that.
TEST_F(LogListTest, SendToADestinationNotSetUpOpensItsSetUpInstead) {
    const QString folder = scratch() + QStringLiteral("/Shots");
    QDir().mkpath(folder);
    model->changeSettings(
        [&](AppSettings& s) { s.destinations[DestinationKind::folder].folderPath = folder; });
    log->append(kept(shot("one", today(8))));
    makeList();
    ASSERT_TRUE(load());
    const int row = list->rowOf(QStringLiteral("one"));
    ASSERT_GE(row, 0);
    // Taken from the row, not from the static menu(), so the items reflect the model's settings:
    // the folder has a path, Dropbox and Link have nothing.
    const QList<Item> items = list->index(row).data(LogListModel::MenuRole).value<QList<Item>>();
    QStringList notSetUp;
    for (const Item& item : items)
        if (item.notSetUp) notSetUp << item.title + QStringLiteral(": ") + *item.notSetUp;
    EXPECT_EQ(notSetUp, (QStringList{"Dropbox: Not set up", "iCloud Drive: Not set up", "Link: Not set up"}));
    QStringList keyring;
    // Here the destinations that are not set up, and whether the keyring is locked, are passed in
    // by hand. The lock changes the reason given for Link.
    for (const Item& item : LogListModel::menu(shot("x", today(8)), {DestinationKind::link}, true))
        if (item.notSetUp) keyring << item.title + QStringLiteral(": ") + *item.notSetUp;
    EXPECT_EQ(keyring, QStringList{"Link: Keyring locked"});

    // The answers are shared by the whole process, and the ones put in below write to a local
    // list, so the old ones are put back before the test ends.
    const WindowRequests::Answers before = WindowRequests::installed();
    WindowRequests::Answers answers = before;
    QStringList shown;
    answers.showSettings = [&shown](std::optional<SettingsPane> pane, const QString& section,
                                    std::optional<HelpTopic>) {
        shown << (pane ? rawValue(*pane) : QString()) + QLatin1Char('/') + section;
    };
    answers.destinationSection = [](DestinationKind kind) { return QStringLiteral("section-") + rawValue(kind); };
    WindowRequests::install(answers);
    // Performs the item the row itself offered, with its "not set up" mark, as a click in the menu
    // would.
    const auto sendTo = [&](DestinationKind kind) {
        for (const Item& item : items)
            if (item.action == Action::sendTo && item.kind == kind) list->perform(row, item);
    };
    sendTo(DestinationKind::dropbox);
    sendTo(DestinationKind::link);
    EXPECT_EQ(shown, (QStringList{"destinations/section-dropbox", "destinations/section-link"}));
    // Nothing was sent: no delivery joins the row.
    time.advance(0);
    // Several rounds of events, so that a delivery started by mistake would have time to show in
    // the row.
    for (int i = 0; i < 5; ++i)
        pump();
    EXPECT_EQ(tagsOf("one").size(), 1);
    // A destination that is set up is sent to, as before.
    sendTo(DestinationKind::folder);
    time.advance(0);
    ASSERT_TRUE(until([&] { return tagsOf("one").size() == 2; }));
    // The folder was sent to without another window being asked for; the two entries are still
    // those of Dropbox and Link.
    EXPECT_EQ(shown.size(), 2);
    WindowRequests::install(before);
}

// Send To → Link while the keyring is known to be locked ("Keyring locked") is the person asking for
// Link: the keyring is asked to unlock (its prompt, cancelled here), and no window opens.
TEST_F(LogListTest, SendToLinkInALockedKeyringAsksTheKeyringToUnlock) {
    auto store = std::make_shared<MemorySecretStore>();
    SecretStore::setCurrent(store);
    // Written while the store is still open; the lock comes afterwards, so there is a secret to
    // unlock.
    ASSERT_TRUE(Keychain::write(Keychain::linkSecret, QStringLiteral("secret")));
    model->changeSettings([](AppSettings& s) {
        // Link is filled in completely, so the locked keyring is the only thing that can mark it
        // in the menu.
        s.link = {"https://s3.example.com", "shots", "", "AKID", "https://shots.example.com", ""};
    });
    store->isLocked = true;
    // Setting the store's lock alone changes nothing the menu can see; the recheck renews what
    // Keychain knows, and its answer comes later, hence the wait.
    Keychain::recheck(Keychain::linkSecret);
    ASSERT_TRUE(until([&] { return Keychain::knownLocked(Keychain::linkSecret); }));
    log->append(kept(shot("one", today(8))));
    makeList();
    ASSERT_TRUE(load());
    const int row = list->rowOf(QStringLiteral("one"));
    ASSERT_GE(row, 0);
    std::optional<Item> link;
    for (const Item& item : list->index(row).data(LogListModel::MenuRole).value<QList<Item>>())
        if (item.action == Action::sendTo && item.kind == DestinationKind::link) link = item;
    ASSERT_TRUE(link);
    EXPECT_EQ(link->notSetUp, QStringLiteral("Keyring locked"));

    const WindowRequests::Answers before = WindowRequests::installed();
    WindowRequests::Answers answers = before;
    QStringList shown;
    answers.showSettings = [&shown](std::optional<SettingsPane> pane, const QString&, std::optional<HelpTopic>) {
        shown << (pane ? rawValue(*pane) : QString());
    };
    WindowRequests::install(answers);
    // Counted just before the click, because setting up may already have looked into the store.
    const int asked = store->read(store->finds);
    list->perform(row, *link);
    // One more search of the store shows that the keyring was really asked.
    ASSERT_TRUE(until([&] { return store->read(store->finds) == asked + 1; }));
    time.advance(0);
    for (int i = 0; i < 5; ++i)
        pump();
    EXPECT_TRUE(shown.isEmpty()) << "Link opened its set-up";
    // The one tag is the clipboard's; a delivery to Link, even a failed one, would have added a
    // second.
    EXPECT_EQ(tagsOf("one").size(), 1) << "sent while the keyring stayed locked";
    WindowRequests::install(before);
    // Removed while the memory store is still the current one, so the call reaches the store that
    // holds the secret.
    Keychain::remove(Keychain::linkSecret);
    SecretStore::setCurrent(nullptr);
}

// ---- The gate

TEST_F(LogListTest, NothingIsLoadedOrKeptBehindAClosedGate) {
    log->append(kept(shot("a", today(8))));
    FakeOwnerCheck check;
    // The settings live in this variable, and the gate reads and changes them only through the two
    // functions below.
    LogLockSettings settings{true, 60};
    LogLock::Services s;
    s.settings = [&] { return settings; };
    s.setAskToUnlock = [&](bool on) { settings.askToUnlock = on; };
    s.check = &check;
    s.scheduler = &time;
    s.record = [](const QString&, const FlightRecorder::Fields&) {};
    LogLock gate(std::move(s));
    makeList(&gate);
    // Two things that opening the page settles, a backlog count and a failure not yet seen. They
    // show whether the page counts as opened.
    model->setBacklogShots(3);
    model->setUnseenFailure(QStringLiteral("Dropbox failed"), QStringLiteral("a"));

    list->shown();
    pump();
    // Shown behind the closed gate, the page neither reads the log nor clears anything: the
    // backlog keeps its 3.
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_FALSE(list->loaded());
    EXPECT_EQ(model->backlogShots(), 3) << "the open page was not shown yet";

    gate.unlock();
    // The test gives the owner's answer itself; until this call the gate stays closed.
    check.pending(OwnerCheck::Outcome{OwnerCheck::Outcome::Kind::verified, {}});
    ASSERT_TRUE(until([&] { return list->loaded(); }));
    EXPECT_EQ(outline(), (QStringList{"#Today", "a"}));
    // Cleared only now that the rows can be seen, although shown() was called earlier.
    EXPECT_EQ(model->backlogShots(), 0);
    EXPECT_FALSE(model->unseenFailure());

    // Hidden, then shown again within the grace time: still open, no relock pending.
    list->hidden();
    // Hiding the page does not close the gate at once; it starts a wait that showing the page
    // again calls off.
    EXPECT_TRUE(gate.relockPending());
    time.advance(30'000);
    list->shown();
    EXPECT_FALSE(gate.relockPending());
    // Far longer than the step before, so a relock that had merely been put off would have come by
    // now.
    time.advance(120'000);
    EXPECT_TRUE(gate.open());

    // The screen locks: the rows go at once.
    gate.lock();
    EXPECT_EQ(list->rowCount(), 0);
    // Reading again must not bring the rows back past a closed gate.
    list->reload();
    pump();
    EXPECT_EQ(list->rowCount(), 0);
}

// ---- Thumbnails

TEST_F(LogListTest, ThumbnailsAreMadeOffTheMainThreadOnceAndCachedById) {
    ShotEntry big = shot("big", today(8));
    big.recentName = QStringLiteral("big.png");
    QDir().mkpath(Paths::recent());
    // Four by three, so the small picture shows that the proportions are kept: 800 by 600 becomes
    // 200 by 150.
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(Paths::recent() + QStringLiteral("/big.png")));
    log->append(big);
    ShotEntry broken = shot("broken", today(7));
    broken.recentName = QStringLiteral("broken.png");
    ASSERT_TRUE(TestFiles::write(Paths::recent() + QStringLiteral("/broken.png"), "not a picture"));
    log->append(broken);
    // Private and without a kept copy: there is no picture to make, and its row shows a symbol
    // instead.
    ShotEntry hidden = shot("hidden", today(6));
    hidden.isPrivate = true;
    log->append(hidden);
    // A PDF shot: its first page.
    ShotEntry page = shot("page", today(5));
    page.recentName = QStringLiteral("page.pdf");
    ASSERT_TRUE(Pictures::pdf(Paths::recent() + QStringLiteral("/page.pdf"), image));
    log->append(page);

    // Atomic because the maker below runs on another thread while the test reads them here.
    std::atomic<int> made{0};
    std::atomic<bool> onMain{false};
    // Wraps the real maker, so real pictures are made while their number and thread are noted.
    LogThumbnails thumbnails([&](const QString& path, int maxPixels) {
        ++made;
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) onMain = true;
        return LogThumbnails::make(path, maxPixels);
    });
    makeList(nullptr, &thumbnails);
    ASSERT_TRUE(load());
    QSignalSpy changed(list.get(), &QAbstractItemModel::dataChanged);
    // The first request for a picture answers with nothing and only starts the work; the row is
    // announced as changed when it is done.
    EXPECT_TRUE(data("big", Qt::DecorationRole).isNull());
    EXPECT_TRUE(data("broken", Qt::DecorationRole).isNull());
    EXPECT_TRUE(data("hidden", Qt::DecorationRole).isNull());
    // The PDF may end either way here, so a failed page shows up at the size check below and not
    // as a wait that runs out.
    ASSERT_TRUE(until([&] {
        return !data("big", Qt::DecorationRole).isNull() && thumbnails.failed("broken") &&
               (!data("page", Qt::DecorationRole).isNull() || thumbnails.failed("page"));
    }));
    EXPECT_EQ(data("big", Qt::DecorationRole).value<QImage>().size(), QSize(200, 150));
    const QImage first = data("page", Qt::DecorationRole).value<QImage>();
    EXPECT_EQ(first.size(), QSize(200, 150)) << "a PDF's first page, drawn small";
    if (!first.isNull()) {
        EXPECT_GT(first.pixelColor(100, 75).blue(), 200);
    }
    EXPECT_GE(changed.size(), 1);
    EXPECT_FALSE(onMain);
    // Asked again: from the cache; the broken one is not tried again.
    for (int i = 0; i < 3; ++i) {
        data("big", Qt::DecorationRole);
        data("broken", Qt::DecorationRole);
    }
    pump();
    // One each for "big", "broken" and "page". The private row never asks, and a failure is
    // remembered just like a picture.
    EXPECT_EQ(made.load(), 3);
    // A picture that could not be made and a private shot have different symbols in its place.
    EXPECT_EQ(data("broken", LogListModel::PlaceholderRole).toString(), QStringLiteral("photo"));
    EXPECT_EQ(data("hidden", LogListModel::PlaceholderRole).toString(), QStringLiteral("eye.slash"));
}

TEST(LogThumbnailsTest, TheRowsAskedForLastAreMadeFirstAndOldRequestsDrop) {
    // Guards `release` and `order`, which the maker's thread and the test both use. All of these
    // are declared before the thumbnails and so outlive them.
    std::mutex lock;
    std::condition_variable wake;
    bool release = false;
    QStringList order;
    std::atomic<bool> started{false};
    LogThumbnails thumbnails([&](const QString& path, int) -> std::optional<QImage> {
        started = true;
        std::unique_lock hold(lock);
        // Holds the worker inside its first picture until the test lets go, which gives the
        // requests time to pile up.
        wake.wait(hold, [&] { return release; });
        order << path;
        return QImage(4, 4, QImage::Format_RGB32);
    });
    // This one must have started before the others are asked for; otherwise it would wait among
    // them and be the first to be dropped.
    thumbnails.request(QStringLiteral("first"), QStringLiteral("first"));
    // The worker holds the first; 60 more wait, of which only the newest 48 stay.
    ASSERT_TRUE(processUntil([&] { return started.load(); }));
    // Sixty requests for 48 places: the twelve oldest, id0 to id11, drop out and id12 to id59
    // stay.
    for (int i = 0; i < 60; ++i)
        thumbnails.request(QStringLiteral("id%1").arg(i), QStringLiteral("p%1").arg(i));
    EXPECT_LE(thumbnails.waiting(), LogThumbnails::waitingLimit);
    {
        // The block gives the lock back before the worker is woken, so it can go on at once.
        std::lock_guard hold(lock);
        release = true;
    }
    wake.notify_all();
    // The newest go first, so id12, the oldest still waiting, is the last to be made; once it is
    // there, all the others are too.
    ASSERT_TRUE(processUntil([&] { return thumbnails.picture(QStringLiteral("id12")).has_value(); }));
    std::lock_guard hold(lock);
    // The 48 that waited and the one the worker already had.
    EXPECT_EQ(order.size(), LogThumbnails::waitingLimit + 1);
    // Right after "first" comes the request made last, not the next in line.
    EXPECT_EQ(order.value(1), QStringLiteral("p59"));
    EXPECT_FALSE(order.contains(QStringLiteral("p11")));
    EXPECT_FALSE(thumbnails.picture(QStringLiteral("id11")));
}

} // namespace
