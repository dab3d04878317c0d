// The Shot Log page over a few hundred real lines with kept copies, on a virtual X display: the rows
// come up by day with their pictures, damaged lines are skipped and left alone, and one row's menu,
// opened from its "Send To…" button and driven by the accessible names of its items, sends the shot
// to a folder through the real router and deletes the kept copy.
#include "LogPaneFixture.h"

#include "deck/DeckQuestion.h"
#include "deck/DeckSegmented.h"
#include "deck/FileReveal.h"
#include "deck/MenuRows.h"

#include <QDir>
#include <QMenu>
#include <QScreen>

namespace {

using Tag = LogListModel::Tag;
using RightColumn = LogListModel::RightColumn;

constexpr int shotCount = 300;

class LogPaneListTest : public LogPaneFixture {
protected:
    LogPaneListTest() { realRouter = true; }

    void SetUp() override {
        gateSettings.askToUnlock = false;
        LogPaneFixture::SetUp();
        const QDateTime now = time.now();
        for (int i = shotCount - 1; i >= 0; --i) {
            const QString id = QStringLiteral("shot-%1").arg(i);
            QList<Delivery> deliveries{Delivery(DestinationKind::clipboard, true)};
            if (i % 7 == 3)
                deliveries << Delivery(DestinationKind::dropbox, false, std::nullopt,
                                       QStringLiteral("No Dropbox."))
                           << Delivery(DestinationKind::link, false, std::nullopt,
                                       QStringLiteral("No bucket."));
            ShotEntry e = shot(id, now.addSecs(-qint64(i) * 25 * 60), deliveries);
            if (i % 11 == 5) e.markedUp = true;
            if (i % 3 == 0) e = kept(e);
            log->append(e);
            // Now and then a line that does not decode.
            if (i % 97 == 40) {
                QFile file(log->fileURL());
                ASSERT_TRUE(file.open(QIODevice::Append));
                file.write("{\"id\":\"torn\",\"routedAt\":\n");
            }
        }
        logBytes = TestFiles::read(log->fileURL());
        folder = scratch() + QStringLiteral("/Shots");
        QDir().mkpath(folder);
        model->changeSettings(
            [this](AppSettings& s) { s.destinations[DestinationKind::folder].folderPath = folder; });
    }

    QModelIndex rowOf(const QString& id) const { return page->list().index(page->list().rowOf(id)); }
    QList<Tag> tagsOf(const QString& id) const {
        return rowOf(id).data(LogListModel::TagsRole).value<QList<Tag>>();
    }
    bool hasTag(const QString& id, const QString& text) const {
        const QList<Tag> tags = tagsOf(id);
        return std::any_of(tags.cbegin(), tags.cend(), [&](const Tag& t) { return t.text == text; });
    }
    // Clicks the row's "Send To…" button and waits for its menu.
    QMenu* clickSendTo(const QString& id) {
        ShotList* list = page->rows();
        const QModelIndex at = rowOf(id);
        list->scrollTo(at, QAbstractItemView::PositionAtCenter);
        // Rows drawn for the first time are measured and may be laid out again: wait until the
        // row stays where it is.
        QRect last;
        if (!until([&] {
                pump();
                const QRect now = list->visualRect(at);
                return std::exchange(last, now) == now && list->viewport()->rect().contains(now.center());
            }))
            return nullptr;
        const ShotRow::Layout parts = list->rows()->layout(list->visualRect(at), at);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, parts.right.center().toPoint());
        if (!until([&] { return list->shownMenu() && list->shownMenu()->isVisible(); })) return nullptr;
        return list->shownMenu();
    }

    QByteArray logBytes;
    QString folder;
};

TEST_F(LogPaneListTest, ARowsMenuSendsTheShotToAFolderAndDeletesTheKeptCopy) {
    show();
    ASSERT_TRUE(loaded());
    // Every sound line, under a row per day; the damaged lines are skipped, and left as they were.
    int entries = 0;
    for (int row = 0; row < page->list().rowCount(); ++row)
        entries += page->list().index(row).data(LogListModel::KindRole).value<LogListModel::RowKind>() ==
                   LogListModel::RowKind::entry;
    EXPECT_EQ(entries, shotCount);
    EXPECT_EQ(page->list().index(0).data(LogListModel::DayTitleRole).toString(), QStringLiteral("Today"));
    EXPECT_EQ(TestFiles::read(log->fileURL()), logBytes);

    // A screen reader reads each row: time, size line and tags.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(page->rows());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Shot Log"));

    // A failed row offers the retry of exactly its failed destinations first.
    QMenu* menu = clickSendTo(QStringLiteral("shot-24"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Retry Failed: Dropbox, Link"));
    menu->close();
    pump();

    const QString id = QStringLiteral("shot-150");
    const ShotEntry before = *page->list().entry(page->list().rowOf(id));
    const QString keptFile = *before.recentURL();
    ASSERT_TRUE(QFile::exists(keptFile));
    // Its picture is made once it is in sight.
    page->rows()->scrollTo(rowOf(id), QAbstractItemView::PositionAtCenter);
    ASSERT_TRUE(until([&] { return !rowOf(id).data(Qt::DecorationRole).value<QImage>().isNull(); }));

    menu = clickSendTo(id);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->accessibleName(), ShotRow::sendTo());
    EXPECT_EQ(named(menu, QStringLiteral("Copy Text")) != nullptr, true);
    // The kit's own menu: every item is one of its drawn rows.
    EXPECT_NE(qobject_cast<MenuRows::RowMenu*>(menu), nullptr);
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) {
            EXPECT_TRUE(MenuRows::rowOf(action).has_value()) << action->text().toStdString();
        }
    // Show in Files where nothing can show the file says so over the window.
    workspace.opens = false;
    ASSERT_TRUE(press(menu, QStringLiteral("Show in Files")));
    DeckQuestion* said = nullptr;
    ASSERT_TRUE(until([&] { return (said = window->findChild<DeckQuestion*>()) && said->isVisible(); }));
    EXPECT_EQ(said->text(), FileReveal::nothingShowsIt());
    said->reject();
    workspace.opens = true;
    pump();
    menu = clickSendTo(id);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(press(menu, QStringLiteral("Folder")));
    ASSERT_TRUE(until([&] {
        time.advance(0); // the model starts the resend on its scheduler
        return hasTag(id, QStringLiteral("Folder"));
    }));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
    // The Folder tag takes its place among the destinations (before the failed Dropbox and Link).
    const QList<Tag> tags = tagsOf(id);
    const auto sent = std::find_if(tags.cbegin(), tags.cend(), [](const Tag& t) { return t.text == "Folder"; });
    ASSERT_NE(sent, tags.cend());
    EXPECT_TRUE(sent->ok) << sent->help.toStdString();
    EXPECT_EQ(sent - tags.cbegin(), 1);

    menu = clickSendTo(id);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(press(menu, QStringLiteral("Delete Kept Copy")));
    ASSERT_TRUE(until([&] {
        time.advance(0);
        return hasTag(id, QStringLiteral("Deleted"));
    }));
    EXPECT_FALSE(QFile::exists(keptFile));
    EXPECT_EQ(rowOf(id).data(LogListModel::RightColumnRole).value<RightColumn>(), RightColumn::empty);
    // The rest of the log is untouched, its damaged lines among it.
    EXPECT_TRUE(TestFiles::read(log->fileURL()).contains("{\"id\":\"torn\",\"routedAt\":\n"));
    EXPECT_EQ(QDir(Paths::recent()).entryList(QDir::Files).size(), shotCount / 3 - 1);
}

// A row's Send To… menu draws its items as the status menu's shot submenus do: a symbol each, the
// retry in bold, and the mark of each place the shot reached in the right-hand column, where a
// destination that is not set up says so. With the
// button near the screen's foot it opens above the button, never over it.
TEST_F(LogPaneListTest, ASendToMenuNearTheScreensFootOpensAboveItsButtonWithSymbolsAndMarks) {
    show();
    ASSERT_TRUE(loaded());
    const QRect screen = window->screen()->availableGeometry();
    window->move(screen.left() + 20, screen.bottom() + 1 - window->frameGeometry().height());
    ASSERT_TRUE(until([&] { return window->geometry().bottom() >= screen.bottom() - 40; }));
    ShotList* list = page->rows();
    const QString id = QStringLiteral("shot-3"); // kept; Clipboard reached, Dropbox and Link failed
    const QModelIndex at = rowOf(id);
    QRect last;
    ASSERT_TRUE(until([&] {
        list->scrollTo(at, QAbstractItemView::PositionAtBottom);
        pump();
        const QRect now = list->visualRect(at);
        return std::exchange(last, now) == now && list->viewport()->rect().contains(now);
    }));
    const ShotRow::Layout parts = list->rows()->layout(list->visualRect(at), at);
    const QRect button(list->viewport()->mapToGlobal(parts.right.topLeft().toPoint()),
                       parts.right.size().toSize());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, parts.right.center().toPoint());
    ASSERT_TRUE(until([&] { return list->shownMenu() && list->shownMenu()->isVisible(); }));
    QMenu* menu = list->shownMenu();
    ASSERT_GT(menu->height(), screen.bottom() - button.bottom()) << "the room below is short";
    EXPECT_FALSE(menu->geometry().intersects(button))
        << "menu " << menu->geometry().y() << "+" << menu->height() << ", button " << button.y();
    EXPECT_LE(menu->geometry().bottom(), button.top());

    QStringList marked, notSetUp;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        const std::optional<MenuRows::Row> row = MenuRows::rowOf(action);
        ASSERT_TRUE(row.has_value());
        EXPECT_FALSE(row->symbol.isEmpty()) << row->title.toStdString();
        if (row->trailing == MenuRows::Trailing::mark(QStringLiteral("\u2713"))) marked << row->title;
        if (row->trailing == MenuRows::Trailing::note(QStringLiteral("Not set up"))) notSetUp << row->title;
    }
    EXPECT_EQ(marked, QStringList{QStringLiteral("Clipboard")});
    // The destinations without a set-up say so (choosing one opens its set-up); Folder has its folder.
    EXPECT_EQ(notSetUp, (QStringList{QStringLiteral("Dropbox"), QStringLiteral("iCloud Drive"), QStringLiteral("Link")}));
    const std::optional<MenuRows::Row> retry = MenuRows::rowOf(menu->actions().first());
    ASSERT_TRUE(retry.has_value());
    EXPECT_EQ(retry->title, QStringLiteral("Retry Failed: Dropbox, Link"));
    EXPECT_TRUE(retry->bold);
    menu->close();
    pump();
}

TEST_F(LogPaneListTest, TheKeyboardOpensTheCurrentRowsMenuAndTheWindowOfDaysNarrowsTheList) {
    show();
    ASSERT_TRUE(loaded());
    ShotList* list = page->rows();
    list->setFocus();
    list->setCurrentIndex(rowOf(QStringLiteral("shot-3")));
    QTest::keyClick(list, Qt::Key_Space);
    ASSERT_TRUE(until([&] { return list->shownMenu() && list->shownMenu()->isVisible(); }));
    list->shownMenu()->close();
    pump();
    // A row without a kept copy has no menu.
    list->setCurrentIndex(rowOf(QStringLiteral("shot-4")));
    QTest::keyClick(list, Qt::Key_Space);
    pump();
    EXPECT_TRUE(!list->shownMenu() || !list->shownMenu()->isVisible());

    // "Today" alone.
    QWidget* today = nullptr;
    for (QWidget* segment : page->windowChoice()->segments())
        if (segment->accessibleName() == QStringLiteral("Today") ||
            segment->objectName() == QStringLiteral("Today"))
            today = segment;
    ASSERT_NE(today, nullptr);
    QTest::mouseClick(today, Qt::LeftButton);
    ASSERT_TRUE(until([&] { return page->list().loaded() && page->list().windowDays() == 1; }));
    for (int row = 0; row < page->list().rowCount(); ++row)
        EXPECT_EQ(page->list().index(row).data(LogListModel::DayTitleRole).toString(),
                  QStringLiteral("Today"));
    EXPECT_GT(page->list().rowCount(), 1);
}

} // namespace

namespace {

// Delete Kept Copy takes away the row's "Send To…" button, where the keyboard's focus showed: the
// focus goes on to the nearest row below that still has one, not nowhere.
TEST_F(LogPaneListTest, AfterDeleteKeptCopyTheFocusShowsOnTheNextRowsButton) {
    show();
    ASSERT_TRUE(loaded());
    ShotList* list = page->rows();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    list->setFocus();
    ASSERT_TRUE(until([&] { return list->hasFocus(); }));
    list->setCurrentIndex(rowOf(QStringLiteral("shot-3")));
    QTest::keyClick(list, Qt::Key_Space);
    ASSERT_TRUE(until([&] { return list->shownMenu() && list->shownMenu()->isVisible(); }));
    ASSERT_TRUE(press(list->shownMenu(), QStringLiteral("Delete Kept Copy")));
    ASSERT_TRUE(until([&] {
        time.advance(0);
        return rowOf(QStringLiteral("shot-3")).data(LogListModel::RightColumnRole).value<RightColumn>() !=
               RightColumn::menu;
    }));
    EXPECT_TRUE(until([&] { return list->currentIndex() == rowOf(QStringLiteral("shot-6")); }));
    EXPECT_TRUE(until([&] { return list->hasFocus(); }));
}

} // namespace
