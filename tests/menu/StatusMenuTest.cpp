// The status menu over the model: which rows show, what each row does, the kept shots' submenus,
// files dropped on the item, the menu's own keys, and memory over many changes.
#include "../app/ModelHarness.h"
#include "FakeHotKeyBackend.h"
#include "MemorySecretStore.h"

#include "menu/MarkDropView.h"
#include "deck/MenuRows.h"
#include "deck/DeckButton.h"
#include "deck/DeckQuestion.h"
#include "deck/FileReveal.h"
#include "menu/StatusMenu.h"
#include "records/Branding.h"
#include "records/Keychain.h"
#include "settings/SettingsWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QWidgetAction>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class StatusMenuTest : public ModelHarness {
protected:
    void TearDown() override {
        menu.reset();
        if (m_linkStore) {
            Keychain::remove(Keychain::linkSecret);
            SecretStore::setCurrent(nullptr);
        }
        ModelHarness::TearDown();
    }

    // A started menu over complete Link settings whose secret sits in an in-memory keyring, which
    // the test's end empties and puts away.
    std::shared_ptr<MemorySecretStore> startWithLink() {
        m_linkStore = std::make_shared<MemorySecretStore>();
        SecretStore::setCurrent(m_linkStore);
        EXPECT_TRUE(Keychain::write(Keychain::linkSecret, QStringLiteral("secret")));
        start();
        model->changeSettings([](AppSettings& s) {
            s.link = {"https://s3.example.com", "shots", "", "AKID", "https://shots.example.com", ""};
        });
        return m_linkStore;
    }

    StatusMenu& start(bool takesKeyboard = false) {
        AppServices s = services();
        if (adjust) adjust(s);
        s.later.deliverOne = [this](const Shot& shot, DestinationKind kind, const AppSettings&,
                                    std::function<void(Delivery)> done) {
            sent << qMakePair(shot.id, kind);
            done(Delivery(kind, true));
        };
        s.later.removeKept = [](const QString& name) { QFile::remove(Paths::recent() + "/" + name); };
        s.capture = [this](Capture::Mode mode, int, std::function<void(const Capture::Outcome&)>) {
            captured << mode.rawValue();
        };
        model = std::make_unique<AppModel>(s);
        StatusMenu::Services services;
        services.workspace = &workspace;
        services.sounds = &sounds;
        services.menuTakesKeyboard = takesKeyboard;
        menu = std::make_unique<StatusMenu>(*model, services);
        return *menu;
    }

    // The shown rows from top to bottom: titles, "—" for a rule, "header" for the header.
    static QStringList shown(QMenu* m) {
        QStringList out;
        for (QAction* action : m->actions()) {
            if (!action->isVisible()) continue;
            if (action->isSeparator())
                out << "—";
            else if (qobject_cast<QWidgetAction*>(action))
                out << "header";
            else
                out << MenuRows::title(action);
        }
        return out;
    }

    // A logged shot with a kept copy in "Recent".
    ShotEntry logged(const QString& id, int secondsAgo, QList<Delivery> deliveries = {}) {
        ShotEntry e;
        e.id = id;
        e.capturedAt = time.now().addSecs(-secondsAgo - 5);
        e.routedAt = time.now().addSecs(-secondsAgo);
        e.pixelWidth = 40;
        e.pixelHeight = 30;
        e.bytes = 1234;
        e.recentName = id + ".png";
        e.deliveries = std::move(deliveries);
        picture(id + ".png", Paths::recent());
        log->append(e);
        return e;
    }

    QMenu* shotMenu(int index) const {
        QAction* item = menu->recentRow()->menu()->actions().value(index);
        return item ? item->menu() : nullptr;
    }
    QAction* command(int shot, const QString& title) const {
        for (QAction* action : shotMenu(shot)->actions())
            if (MenuRows::title(action) == title) return action;
        return nullptr;
    }
    // The model looks for the kept copies again (the shots of logged() are not its own) and its
    // edits are back.
    void looked() {
        model->refreshKept();
        EXPECT_TRUE(until([&] { return !model->lookingForKept() && model->busy() == 0; }));
    }
    // The menu as it is built now, once the model has looked for the kept copies again.
    void refresh() {
        pump();
        looked();
        menu->refresh();
    }

    std::unique_ptr<StatusMenu> menu;
    std::function<void(AppServices&)> adjust; // changes start()'s services
    QList<QPair<QString, DestinationKind>> sent;
    QStringList captured; // the modes of the captures started, in order
    FakeHotKeyBackend keys; // the shortcuts' backend where a test has the model register them

private:
    std::shared_ptr<MemorySecretStore> m_linkStore;
};

TEST_F(StatusMenuTest, AQuietMenuReadsHeaderSettingsCapturesPauseWindowsAndQuit) {
    StatusMenu& m = start();
    EXPECT_EQ(
        shown(m.menu()),
        (QStringList{"header", "About Vantrel", "Settings\u2026", "—", "Capture Selection", "Capture Window",
                     "Capture Screen", "—", "Pause Catching", "—", "Shot Log\u2026", "Welcome Tour",
                     "Report a Problem\u2026", "Vantrel Website", "—", "Quit Vantrel"}));
    EXPECT_EQ(m.content().headerLine, "Every shot: Clipboard, Photos");
    ASSERT_TRUE(until([&] { return !events("status-menu-absent").isEmpty(); })) << "said once the bus answered";
    EXPECT_FALSE(m.hasIcon()) << "no item without a panel";
    pump();
    EXPECT_EQ(events("status-menu-absent").size(), 1);
}

// The header counts Link only while the keyring is open to it: locked by the desktop, Link drops out
// of it at once, and comes back when it is unlocked again.
TEST_F(StatusMenuTest, TheHeaderLeavesLinkOutWhileItsKeyringIsLocked) {
    auto store = std::make_shared<MemorySecretStore>();
    SecretStore::setCurrent(store);
    ASSERT_TRUE(Keychain::write(Keychain::linkSecret, QStringLiteral("secret")));
    StatusMenu& m = start();
    model->changeSettings([](AppSettings& s) {
        s.link = {"https://s3.example.com", "shots", "", "AKID", "https://shots.example.com", ""};
        s.destinations[DestinationKind::link] = AppSettings::defaultDestinations().value(DestinationKind::link);
        s.destinations[DestinationKind::link].onByDefault = true;
    });
    ASSERT_TRUE(until([&] { return m.content().headerLine == "Every shot: Clipboard, Photos, Link"; }));
    store->isLocked = true;
    Keychain::recheck(Keychain::linkSecret);
    EXPECT_TRUE(until([&] { return m.content().headerLine == "Every shot: Clipboard, Photos"; }));
    store->isLocked = false;
    Keychain::recheck(Keychain::linkSecret);
    EXPECT_TRUE(until([&] { return m.content().headerLine == "Every shot: Clipboard, Photos, Link"; }));
    Keychain::remove(Keychain::linkSecret);
    SecretStore::setCurrent(nullptr);
}

TEST_F(StatusMenuTest, RowsFollowTheModelsChanges) {
    StatusMenu& m = start();
    model->pause(Pause::hour);
    model->setUnseenFailure(QString("A shot did not reach Link"), QString("S1"));
    pump();
    const QStringList rows = shown(m.menu());
    ASSERT_GE(rows.size(), 4);
    EXPECT_TRUE(rows[1].startsWith("Paused Until ")) << rows[1].toStdString();
    EXPECT_EQ(rows[2], "A shot did not reach Link");
    EXPECT_EQ(rows[3], "—");
    EXPECT_TRUE(rows.contains("Resume Catching"));
    EXPECT_FALSE(rows.contains("Pause Catching"));
    EXPECT_EQ(m.content().headerLine, "Paused: the computer saves screenshots where it did before");

    m.resumeRow()->trigger();
    pump();
    EXPECT_EQ(events("resume").size(), 1);
    EXPECT_FALSE(shown(m.menu()).contains("Resume Catching"));
    EXPECT_TRUE(shown(m.menu()).contains("Pause Catching"));
}

// Keys kept in the settings file that are not registered (Shift+S types text, so it is never
// handed over) show no caps on their capture row, while the problem row names them; keys that work
// keep theirs, and once working keys are chosen the row shows them.
TEST_F(StatusMenuTest, CaptureRowsShowOnlyKeysThatWork) {
    const KeyCombo shiftS(1, KeyCombo::shift), ctrlFour(21, KeyCombo::control), ctrlFive(23, KeyCombo::control);
    AppSettings stored;
    stored.captureScreenKeys = shiftS;
    stored.captureSelectionKeys = ctrlFour;
    store->save(stored);
    adjust = [this](AppServices& s) {
        s.applyHotKeys = nullptr; // the model's own shortcuts, registered for real
        s.hotKeyBackend = &keys;
    };
    StatusMenu& m = start();
    model->start();
    const auto caps = [&](Capture::Mode mode) {
        const std::optional<MenuRows::Row> row = MenuRows::rowOf(m.captureRow(mode));
        return row ? row->trailing : MenuRows::Trailing::label("no row");
    };
    ASSERT_TRUE(until([&] { return shown(m.menu()).contains("A Shortcut Types Text: Capture Screen"); }))
        << shown(m.menu()).join(" | ").toStdString();
    EXPECT_EQ(model->settings().captureScreenKeys, shiftS) << "the settings keep the keys";
    EXPECT_EQ(caps(Capture::Mode::screen), MenuRows::Trailing::nothing());
    EXPECT_EQ(caps(Capture::Mode::selection), MenuRows::Trailing::keys({"\u2303", "4"}));
    EXPECT_EQ(caps(Capture::Mode::window), MenuRows::Trailing::nothing());

    model->changeSettings([&](AppSettings& s) { s.captureScreenKeys = ctrlFive; });
    EXPECT_TRUE(until([&] { return caps(Capture::Mode::screen) == MenuRows::Trailing::keys({"\u2303", "5"}); }));
    EXPECT_FALSE(shown(m.menu()).contains("A Shortcut Types Text: Capture Screen"));
}

TEST_F(StatusMenuTest, PauseChoicesPauseForTheirSpan) {
    StatusMenu& m = start();
    const QList<QAction*> choices = m.pauseChoices();
    ASSERT_EQ(choices.size(), 4);
    choices[1]->trigger();
    ASSERT_EQ(events("pause").size(), 1);
    EXPECT_EQ(events("pause")[0]["span"].toString(), "hour");
    EXPECT_NE(events("pause")[0]["until"].toString(), "resumed");
    choices[3]->trigger();
    ASSERT_EQ(events("pause").size(), 2);
    EXPECT_EQ(events("pause")[1]["span"].toString(), "untilResumed");
    EXPECT_EQ(events("pause")[1]["until"].toString(), "resumed");
    EXPECT_EQ(choices[3]->data().toString(), "untilResumed");

    choices[0]->setData(QString("fortnight"));
    choices[0]->trigger();
    EXPECT_EQ(events("pause").size(), 2) << "an unknown span does nothing";
}

// While the inbox cannot be watched no shot arrives, whatever else holds: the header says so first,
// and says how shots are handled again once the inbox is watched, with no other start.
TEST_F(StatusMenuTest, TheHeaderSaysWhileTheInboxCannotBeWatched) {
    const QString unwatched = "Not catching shots: the inbox cannot be watched, trying again";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(inbox()).path()));
    ASSERT_TRUE(QDir(inbox()).removeRecursively());
    ASSERT_TRUE(TestFiles::write(inbox(), "in the way"));
    StatusMenu& m = start();
    model->start();
    ASSERT_TRUE(until([&] { return m.content().headerLine == unwatched; }))
        << m.content().headerLine.toStdString();
    model->pause(Pause::hour);
    pump();
    EXPECT_EQ(m.content().headerLine, unwatched);
    model->resume();

    ASSERT_TRUE(QFile::remove(inbox()));
    EXPECT_TRUE(until([&] { return m.content().headerLine == "Every shot: Clipboard, Photos"; }))
        << m.content().headerLine.toStdString();
    EXPECT_FALSE(model->inboxUnwatched());
}

TEST_F(StatusMenuTest, ResumeAfterThePauseEndedChangesNothing) {
    StatusMenu& m = start();
    model->start();
    model->pause(Pause::quarterHour);
    time.advance(16 * 60 * 1000);
    ASSERT_FALSE(model->isPaused());
    const qsizetype before = events("resume").size();
    m.resumeRow()->trigger();
    EXPECT_EQ(events("resume").size(), before);
}

TEST_F(StatusMenuTest, TheShotLogRowClearsTheBacklogAndTheUnseenFailure) {
    StatusMenu& m = start();
    model->backlogArrived({picture("old.png")});
    model->setUnseenFailure(QString("A shot did not reach Photos"), QString("E7"));
    pump();
    ASSERT_TRUE(m.problemRow(MenuProblem::backlog)->isVisible());
    ASSERT_TRUE(m.problemRow(MenuProblem::unseen)->isVisible());
    m.problemRow(MenuProblem::backlog)->trigger();
    EXPECT_EQ(model->backlogShots(), 0);
    EXPECT_FALSE(model->unseenFailure().has_value());
    EXPECT_EQ(model->unseenFailureID(), QString("E7")) << "the failed entry's id stays";
    EXPECT_EQ(events("settings-shown").last()["pane"].toString(), "log");
    pump();
    EXPECT_FALSE(m.problemRow(MenuProblem::backlog)->isVisible());
    EXPECT_FALSE(m.problemRow(MenuProblem::unseen)->isVisible());
    EXPECT_FALSE(shown(m.menu()).contains("—") && shown(m.menu())[1] == "—");
}

TEST_F(StatusMenuTest, WindowRowsOpenTheirPanes) {
    StatusMenu& m = start();
    struct Case {
        QAction* row;
        QString pane;
    };
    SettingsWindow::shared().show(SettingsPane::destinations);
    const QList<Case> cases{{m.settingsRow(), "destinations"},
                            {m.aboutRow(), "about"},
                            {m.updateRow(), "about"},
                            {m.problemRow(MenuProblem::dropbox), "capture"},
                            {m.problemRow(MenuProblem::keys), "capture"},
                            {m.problemRow(MenuProblem::capture), "capture"},
                            {m.problemRow(MenuProblem::save), "about"},
                            {m.logRow(), "log"}};
    for (const Case& c : cases) {
        c.row->trigger();
        EXPECT_EQ(events("settings-shown").last()["pane"].toString(), c.pane)
            << MenuRows::title(c.row).toStdString();
    }
    m.settingsRow()->trigger();
    EXPECT_EQ(events("settings-shown").last()["pane"].toString(), "log")
        << "Settings keeps the pane shown last";

    m.tourRow()->trigger();
    EXPECT_EQ(events("welcome-shown").size(), 1);
    m.websiteRow()->trigger();
    EXPECT_EQ(workspace.opened, QList<QUrl>{QUrl("https://vantrel.orvane.com")});
}

TEST_F(StatusMenuTest, RecentShotsListsTheFiveNewestKeptShotsWithTheirCommands) {
    StatusMenu& m = start();
    for (int i = 0; i < 7; ++i)
        logged(QString("K%1").arg(i), 60 * (i + 1), {Delivery(DestinationKind::clipboard, true)});
    refresh();
    ASSERT_TRUE(m.recentRow()->isVisible());
    EXPECT_TRUE(m.recentRow()->isEnabled());
    const QList<QAction*> items = m.recentRow()->menu()->actions();
    ASSERT_EQ(items.size(), 5);
    EXPECT_TRUE(m.content().recent->subtitle->startsWith("7 kept"));
    EXPECT_TRUE(MenuRows::title(items[0]).endsWith(" \u00B7 " + log->entries(30, time.now())[0].caption()));
    QStringList titles;
    for (QAction* action : shotMenu(0)->actions())
        titles << (action->isSeparator() ? QString("—") : MenuRows::title(action));
    EXPECT_EQ(titles, (QStringList{"Clipboard", "Photos", "Folder", "Dropbox", "iCloud Drive", "Link",
                                   "—", "Open", "Show in Files", "—", "Delete Kept Copy"}));
    // The plain titles are the caption and the label alone; screen readers hear the drawn rows.
    const QString caption = log->entries(30, time.now())[0].caption();
    EXPECT_EQ(items[0]->text(), caption);
    QAccessibleInterface* shot = QAccessible::queryAccessibleInterface(items[0]);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->text(QAccessible::Name), MenuRows::title(items[0]));
    QAction* clipboard = shotMenu(0)->actions().value(0);
    EXPECT_EQ(clipboard->text(), "Clipboard");
    QAccessibleInterface* resend = QAccessible::queryAccessibleInterface(clipboard);
    ASSERT_TRUE(resend);
    EXPECT_EQ(resend->text(QAccessible::Name), "Clipboard");
    EXPECT_EQ(resend->text(QAccessible::Value), "Sent");
    EXPECT_EQ(resend->role(), QAccessible::MenuItem);
}

// Screen readers hear each row's value: the About row's version, the key caps read as words.
TEST_F(StatusMenuTest, RowsSpeakTheirValue) {
    StatusMenu& m = start();
    struct Case {
        QAction* row;
        QString name, value;
    };
    const Case cases[] = {
        {m.aboutRow(), "About Vantrel", "v" + Branding::version()},
        {m.settingsRow(), "Settings\u2026", "Control Comma"},
        {m.quitRow(), "Quit Vantrel", "Control Q"},
        {m.logRow(), "Shot Log\u2026", ""},
        {m.pauseRow(), "Pause Catching. The computer saves screenshots where it did before, for a while", ""},
    };
    for (const Case& c : cases) {
        QAccessibleInterface* row = QAccessible::queryAccessibleInterface(c.row);
        ASSERT_TRUE(row) << c.name.toStdString();
        EXPECT_EQ(row->text(QAccessible::Name), c.name);
        EXPECT_EQ(row->text(QAccessible::Value), c.value) << c.name.toStdString();
        ASSERT_TRUE(row->textInterface()) << c.name.toStdString();
        EXPECT_EQ(row->textInterface()->text(0, -1), c.value) << c.name.toStdString();
    }
}

TEST_F(StatusMenuTest, KeptShotCommandsActOnTheEntryFoundWhenChosen) {
    StatusMenu& m = start();
    model->changeSettings([](AppSettings& s) {
        s.link = {"https://s3.example.com", "shots", "", "AKID", "https://shots.example.com", ""};
    });
    logged("R1", 30, {Delivery(DestinationKind::clipboard, true), Delivery(DestinationKind::link, false)});
    refresh();
    ASSERT_EQ(m.recentRow()->menu()->actions().size(), 1);

    command(0, "Photos")->trigger();
    time.advance(0);
    pump();
    EXPECT_EQ(sent, (QList<QPair<QString, DestinationKind>>{{"R1", DestinationKind::photos}}));

    command(0, "Retry Failed: Link")->trigger();
    time.advance(0);
    pump();
    ASSERT_EQ(events("retry-failed").size(), 1);
    EXPECT_EQ(events("retry-failed")[0]["kinds"].toString(), "link");

    // The submenu was built before the kept copy went away: its rows find nothing now.
    menu->refresh();
    QAction* open = command(0, "Open");
    QAction* remove = command(0, "Delete Kept Copy");
    ASSERT_TRUE(open && remove);
    ASSERT_TRUE(QFile::remove(Paths::recent() + "/R1.png"));
    EXPECT_FALSE(m.keptEntry(open).has_value());
    open->trigger();
    remove->trigger();
    EXPECT_TRUE(workspace.opened.isEmpty());
    EXPECT_TRUE(events("shot-deleted").isEmpty());
}

// A destination that is not set up is marked in a kept shot's submenu as in the Shot Log's Send To…,
// left out of the retry, and choosing it opens its set-up and sends nothing. Link in a keyring known
// to be locked is set up: choosing it asks the keyring to unlock, and opens nothing.
TEST_F(StatusMenuTest, ADestinationThatIsNotSetUpIsMarkedAndOpensItsSetUp) {
    const std::shared_ptr<MemorySecretStore> store = startWithLink();
    store->isLocked = true;
    Keychain::recheck(Keychain::linkSecret);
    ASSERT_TRUE(until([&] { return Keychain::knownLocked(Keychain::linkSecret); }));
    logged("N1", 30, {Delivery(DestinationKind::folder, false), Delivery(DestinationKind::link, false)});
    refresh();
    const qsizetype tried = log->entries(30, time.now())[0].deliveries.size();

    QStringList titles;
    for (QAction* action : shotMenu(0)->actions())
        titles << (action->isSeparator() ? QString("—") : MenuRows::title(action));
    EXPECT_EQ(titles, (QStringList{"Clipboard", "Photos", "Folder", "Dropbox", "iCloud Drive", "Link",
                                   "—", "Open", "Show in Files", "—", "Delete Kept Copy"}))
        << "no retry of places that are not set up";
    struct Case {
        QString title, mark;
    };
    for (const Case& c : {Case{"Folder", "Not set up"}, Case{"Dropbox", "Not set up"},
                          Case{"Link", "Keyring locked"}, Case{"Photos", ""}}) {
        QAccessibleInterface* row = QAccessible::queryAccessibleInterface(command(0, c.title));
        ASSERT_TRUE(row) << c.title.toStdString();
        EXPECT_EQ(row->text(QAccessible::Value), c.mark) << c.title.toStdString();
    }

    const int shown = int(events("settings-shown").size());
    command(0, "Folder")->trigger();
    time.advance(0);
    pump();
    ASSERT_EQ(events("settings-shown").size(), shown + 1);
    EXPECT_EQ(events("settings-shown").last()["pane"].toString(), "destinations");
    // Link: the keyring is asked to unlock (its prompt, cancelled here); no window opens.
    const int asked = store->read(store->finds);
    command(0, "Link")->trigger();
    ASSERT_TRUE(until([&] { return store->read(store->finds) == asked + 1; }));
    time.advance(0);
    for (int i = 0; i < 5; ++i)
        pump();
    EXPECT_EQ(events("settings-shown").size(), shown + 1) << "Link opened its set-up";
    EXPECT_TRUE(Keychain::knownLocked(Keychain::linkSecret));
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(log->entries(30, time.now())[0].deliveries.size(), tried) << "nothing was tried";

    // Open again, Link is set up and its row sends.
    store->isLocked = false;
    Keychain::recheck(Keychain::linkSecret);
    ASSERT_TRUE(until([&] { return !Keychain::knownLocked(Keychain::linkSecret); }));
    refresh();
    command(0, "Retry Failed: Link")->trigger();
    time.advance(0);
    pump();
    EXPECT_EQ(sent, (QList<QPair<QString, DestinationKind>>{{"N1", DestinationKind::link}}));
}

// Choosing Link is the person asking for it: a locked keyring not known to be so is asked to unlock
// (its prompt); cancelled, nothing is sent and Link is marked; open, the shot goes to Link.
TEST_F(StatusMenuTest, ChoosingLinkMayAskTheKeyringToUnlockAndSendsOnlyOnceItIsOpen) {
    const std::shared_ptr<MemorySecretStore> store = startWithLink();
    store->isLocked = true;
    logged("L1", 30);
    refresh();
    const int asked = store->read(store->finds);
    command(0, "Link")->trigger();
    ASSERT_TRUE(until([&] { return Keychain::knownLocked(Keychain::linkSecret); }));
    EXPECT_EQ(store->read(store->finds), asked + 1) << "the keyring was asked to unlock";
    time.advance(0);
    pump();
    EXPECT_TRUE(sent.isEmpty());
    refresh();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(command(0, "Link"))->text(QAccessible::Value),
              "Keyring locked");

    store->isLocked = false;
    Keychain::recheck(Keychain::linkSecret);
    ASSERT_TRUE(until([&] { return !Keychain::knownLocked(Keychain::linkSecret); }));
    refresh();
    command(0, "Link")->trigger();
    ASSERT_TRUE(until([&] {
        time.advance(0);
        return !sent.isEmpty();
    }));
    EXPECT_EQ(sent, (QList<QPair<QString, DestinationKind>>{{"L1", DestinationKind::link}}));
}

TEST_F(StatusMenuTest, ShowInFilesThatShowsNothingSaysSoInAWindowOfItsOwn) {
    start();
    logged("S1", 30);
    refresh();
    const auto said = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* q = qobject_cast<DeckQuestion*>(top); q && q->isVisible()) return q;
        return static_cast<DeckQuestion*>(nullptr);
    };
    // The folder opens: nothing to say.
    command(0, "Show in Files")->trigger();
    pump();
    EXPECT_EQ(workspace.opened, QList<QUrl>{QUrl::fromLocalFile(Paths::recent())});
    EXPECT_EQ(said(), nullptr);
    // No file manager and nothing opens folders: the one sentence, with OK.
    workspace.opens = false;
    command(0, "Show in Files")->trigger();
    pump();
    DeckQuestion* question = said();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), FileReveal::nothingShowsIt());
    ASSERT_EQ(question->buttons().size(), 1);
    EXPECT_EQ(question->buttons().first()->text(), "OK");
    question->buttons().first()->click();
    pump();
    EXPECT_EQ(said(), nullptr);
}

// The files opened in a folder (not its sub-folders) from the moment it is made: the names, as the
// kernel tells them, read without waiting.
class FileOpens {
public:
    explicit FileOpens(const QString& folder) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0) m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN);
    }
    ~FileOpens() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool watching() const { return m_fd >= 0 && m_watch >= 0; }
    QStringList names() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                m_names << (event->len ? QFile::decodeName(event->name) : QStringLiteral("."));
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_names;
    }

private:
    int m_fd = -1;
    int m_watch = -1;
    QStringList m_names;
};

// The menu is built from what the model knows of the kept copies: while the model's own thread is
// held up, building it opens neither the Shot Log nor a kept copy, and a copy removed by hand since
// the model looked still has its row, which refuses when chosen; once the thread is free again the
// model looks, and the row goes.
TEST_F(StatusMenuTest, TheMenuIsBuiltFromWhatTheModelKnowsWhileItsFilesThreadIsHeld) {
    const HeldSweep held;
    adjust = [held](AppServices& s) { held.install(s); };
    StatusMenu& m = start();
    for (int i = 0; i < 3; ++i)
        logged(QString("H%1").arg(i), 60 * (i + 1));
    refresh();
    ASSERT_EQ(m.recentRow()->menu()->actions().size(), 3);

    model->sweepRecent();
    ASSERT_TRUE(until([&] { return held.entered->isOpen(); }));
    ASSERT_TRUE(QFile::remove(Paths::recent() + "/H0.png")); // removed by hand
    logged("H3", 10);                                         // and a line the model never wrote
    FileOpens support(Paths::support());
    FileOpens recent(Paths::recent());
    ASSERT_TRUE(support.watching() && recent.watching());
    m.menu()->popup(QPoint(10, 10));
    menu->refresh();
    ASSERT_TRUE(m.menu()->isVisible());
    EXPECT_EQ(m.recentRow()->menu()->actions().size(), 3);
    EXPECT_TRUE(m.content().recent->subtitle->startsWith("3 kept"));
    const auto opened = [&] {
        QStringList files = recent.names();
        for (const QString& name : support.names())
            if (name == QFileInfo(Paths::shotLog()).fileName()) files << name;
        return files;
    };
    EXPECT_EQ(opened(), QStringList()) << "nothing read on the main thread";

    command(0, "Open")->trigger();
    command(0, "Delete Kept Copy")->trigger();
    EXPECT_TRUE(workspace.opened.isEmpty());
    EXPECT_EQ(model->busy(), 0) << "nothing was asked of the held thread";
    m.menu()->hide();

    held.release->open();
    ASSERT_TRUE(until([&] { return !model->sweeping() && !model->lookingForKept(); }));
    pump();
    EXPECT_EQ(m.recentRow()->menu()->actions().size(), 3);
    EXPECT_EQ(*m.content().recent->subtitle, "3 kept");
    QStringList ids;
    for (const ShotEntry& e : model->keptEntries(10))
        ids << e.id;
    EXPECT_EQ(ids, (QStringList{"H3", "H1", "H2"}));
}

TEST_F(StatusMenuTest, DeleteKeptCopyRemovesTheFileAndTheShotLeavesTheMenu) {
    StatusMenu& m = start();
    logged("D1", 30);
    refresh();
    command(0, "Open")->trigger();
    EXPECT_EQ(workspace.opened, QList<QUrl>{QUrl::fromLocalFile(Paths::recent() + "/D1.png")});
    command(0, "Delete Kept Copy")->trigger();
    EXPECT_TRUE(until([&] { return model->busy() == 0; }));
    EXPECT_FALSE(QFileInfo::exists(Paths::recent() + "/D1.png"));
    ASSERT_EQ(events("shot-deleted").size(), 1);
    EXPECT_EQ(events("shot-deleted")[0]["id"].toString(), "D1");
    pump();
    EXPECT_FALSE(m.recentRow()->isVisible());
}

TEST_F(StatusMenuTest, DroppedPicturesGoToTheInboxAndOtherFilesAreRefused) {
    StatusMenu& m = start();
    const QString png = picture("Dropped.png", scratch());
    TestFiles::write(scratch() + "/notes.txt", "words");
    EXPECT_TRUE(m.dropped({QUrl::fromLocalFile(png), QUrl::fromLocalFile(scratch() + "/notes.txt")}));
    EXPECT_TRUE(QFileInfo(inbox() + "/Dropped.png").isFile());
    EXPECT_FALSE(QFileInfo::exists(inbox() + "/notes.txt"));
    EXPECT_TRUE(QFileInfo::exists(png)) << "a copy, the dropped file stays";
    ASSERT_EQ(events("dropped").size(), 1);
    EXPECT_TRUE(sounds.played.isEmpty());

    EXPECT_FALSE(m.dropped({QUrl::fromLocalFile(scratch() + "/notes.txt")}));
    EXPECT_EQ(sounds.played, QStringList{"Basso"});
}

TEST_F(StatusMenuTest, NothingOutsideTheInboxIsTouchedAndNothingIsHalfCopied) {
    StatusMenu& m = start();
    const QString fifo = scratch() + "/pipe.png";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = scratch() + "/folder.png";
    QDir().mkpath(folder);
    const QString outside = picture("outside.png", scratch() + "/elsewhere");
    const QString link = scratch() + "/link.png";
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData()), 0);
    const QString tricky = scratch() + "/sub/../sub/./../trick.png";
    picture("trick.png", scratch());
    // A file whose contents change while they are read (one of /proc, through a link).
    const QString changing = scratch() + "/changing.png";
    ASSERT_EQ(::symlink("/proc/self/status", QFile::encodeName(changing).constData()), 0);

    EXPECT_TRUE(m.dropped({QUrl::fromLocalFile(fifo), QUrl::fromLocalFile(folder), QUrl::fromLocalFile(link),
                           QUrl::fromLocalFile(tricky), QUrl::fromLocalFile(changing)}));
    QStringList inInbox = QDir(inbox()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    inInbox.sort();
    EXPECT_EQ(inInbox, (QStringList{"link.png", "trick.png"})) << "no temporary or half file is left";
    EXPECT_FALSE(QFileInfo(inbox() + "/link.png").isSymLink());
    EXPECT_TRUE(QFileInfo(outside).isFile());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    QStringList failed;
    for (const QJsonObject& e : events("drop-failed"))
        failed << e["name"].toString();
    EXPECT_EQ(failed, (QStringList{"pipe.png", "folder.png", "changing.png"}));
}

struct DragCase {
    const char* name;
    QStringList files; // made in the scratch folder; a name ending in "/" is a folder
    bool wanted;
};

class DragTargets : public TempFolders, public ::testing::WithParamInterface<DragCase> {};

TEST_P(DragTargets, OnlyPicturesAndRecordingsThatAreFilesLightTheMarkUp) {
    QList<QUrl> urls;
    for (const QString& name : GetParam().files) {
        const QString path = scratch() + "/" + name;
        if (name.endsWith('/'))
            QDir().mkpath(path);
        else
            TestFiles::write(path, "bytes");
        urls << QUrl::fromLocalFile(path);
    }
    QMimeData data;
    data.setUrls(urls);
    EXPECT_EQ(MarkDropView::wanted(MarkDropView::urls(&data)), GetParam().wanted);

    MarkDropView view;
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    EXPECT_EQ(enter.isAccepted(), GetParam().wanted);
    EXPECT_EQ(view.highlighted(), GetParam().wanted);
    if (GetParam().wanted) {
        EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    }
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&view, &leave);
    EXPECT_FALSE(view.highlighted());
}

INSTANTIATE_TEST_SUITE_P(Table, DragTargets,
                         ::testing::Values(DragCase{"upperCasePicture", {"Screen.PNG"}, true},
                                           DragCase{"folderNamedLikeAPicture", {"shots.png/"}, false},
                                           DragCase{"text", {"notes.txt"}, false},
                                           DragCase{"hidden", {".hidden.png"}, false},
                                           DragCase{"partial", {"clip.mov.part"}, false},
                                           DragCase{"temporary", {"shot.png.tmp"}, false},
                                           DragCase{"pdfAndRecording", {"report.pdf", "movie.m4v"}, true},
                                           DragCase{"textWithAPicture", {"notes.txt", "a.jpeg"}, true}),
                         [](const ::testing::TestParamInfo<DragCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DragTarget, AViewWithoutAHandlerRefusesTheDrop) {
    QTemporaryDir dir;
    TestFiles::write(dir.path() + "/a.png", "png");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dir.path() + "/a.png"), QUrl("https://example.com/b.png")});
    EXPECT_EQ(MarkDropView::urls(&data), QList<QUrl>{QUrl::fromLocalFile(dir.path() + "/a.png")});
    MarkDropView view;
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    ASSERT_TRUE(view.highlighted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_FALSE(view.highlighted());

    QList<QUrl> handed;
    view.onDrop = [&handed](const QList<QUrl>& urls) {
        handed = urls;
        return true;
    };
    QDragEnterEvent again(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &again);
    QDropEvent taken(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &taken);
    EXPECT_TRUE(taken.isAccepted());
    EXPECT_EQ(handed, QList<QUrl>{QUrl::fromLocalFile(dir.path() + "/a.png")});
}

TEST_F(StatusMenuTest, TheMenusOwnKeysWorkWhileItIsOpen) {
    StatusMenu& m = start();
    m.menu()->popup(QPoint(10, 10));
    pump();
    ASSERT_TRUE(m.menu()->isVisible());
    const qsizetype before = events("settings-shown").size();
    QTest::keyClick(m.menu(), Qt::Key_Comma, Qt::ControlModifier);
    pump();
    EXPECT_EQ(events("settings-shown").size(), before + 1);
    EXPECT_FALSE(m.menu()->isVisible());
    EXPECT_EQ(m.settingsRow()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));

    // Typed letters highlight the first row whose title begins with them; a letter that no row goes
    // on with starts a new word.
    m.menu()->popup(QPoint(10, 10));
    pump();
    QTest::keyClicks(m.menu(), "sho");
    EXPECT_EQ(m.menu()->activeAction(), m.logRow());
    QTest::keyClicks(m.menu(), "w");
    EXPECT_EQ(m.menu()->activeAction(), m.tourRow());
    m.menu()->hide();
    EXPECT_EQ(m.quitRow()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

// Where a popup gets no grab (an X program on a Wayland desktop while a native window is active), the
// menu the panel opens is a window the window manager activates: the keys go to it as a person's keys
// go to the window with the focus, into its submenus too, and it closes on Escape, when the panel's
// click comes again, and when the focus goes to another window.
TEST_F(StatusMenuTest, OpenedByThePanelTheMenuTakesTheKeyboardAndClosesAsAPopupDoes) {
    StatusMenu& m = start(true);
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    const auto opened = [&] {
        m.open(QPoint(40, 40));
        return QTest::qWaitFor([&] {
            return m.menu()->isVisible() && QGuiApplication::focusWindow() == m.menu()->windowHandle();
        });
    };
    // A key as the window system sends it: to the window with the focus.
    const auto key = [](Qt::Key k) {
        if (QWindow* focus = QGuiApplication::focusWindow()) QTest::keyClick(focus, k);
    };

    ASSERT_TRUE(opened()) << "the menu has the focus";
    EXPECT_NE(m.menu()->windowType(), Qt::Popup);
    key(Qt::Key_Down);
    EXPECT_NE(m.menu()->activeAction(), nullptr) << "arrow keys move in the menu";
    for (const Qt::Key letter : {Qt::Key_S, Qt::Key_H, Qt::Key_O})
        key(letter);
    EXPECT_EQ(m.menu()->activeAction(), m.logRow()) << "letters choose a row";
    key(Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m.menu()->isVisible(); })) << "Escape closes it";

    ASSERT_TRUE(opened());
    m.open(QPoint(40, 40));
    EXPECT_FALSE(m.menu()->isVisible()) << "the panel's click again closes it";

    ASSERT_TRUE(opened());
    other.activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m.menu()->isVisible(); })) << "another window's focus closes it";

    // Into a submenu and out of it by the keys: the menu stays open while its submenu has them,
    // and Return chooses the row there.
    ASSERT_TRUE(opened());
    key(Qt::Key_P);
    key(Qt::Key_A);
    ASSERT_EQ(m.menu()->activeAction(), m.pauseRow());
    key(Qt::Key_Right);
    QMenu* pause = m.pauseRow()->menu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pause->isVisible(); }));
    EXPECT_TRUE(m.menu()->isVisible());
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m.menu()->isVisible(); }));
    EXPECT_TRUE(model->isPaused());
    EXPECT_EQ(m.quitRow()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

// Letters typed one after another choose the row whose title begins with all of them, also when an
// earlier letter passed a row with a submenu: the submenu stays closed and the keys stay here.
TEST_F(StatusMenuTest, TypeAheadFollowsTheWholeTypedPrefix) {
    StatusMenu& m = start();
    logged("T1", 30);
    refresh();
    ASSERT_TRUE(m.recentRow()->isVisible());
    struct Case {
        const char* typed;
        QAction* row;
    };
    const Case cases[] = {
        {"Rep", m.reportRow()},  {"rec", m.recentRow()}, {"R", m.recentRow()},
        {"Re", m.recentRow()},   {"Qu", m.quitRow()},    {"cap", m.captureRow(Capture::Mode::selection)},
        {"Sh", m.logRow()},      {"W", m.tourRow()},     {"pa", m.pauseRow()},
        {"Van", m.websiteRow()},
    };
    for (const Case& c : cases) {
        m.menu()->popup(QPoint(10, 10));
        pump();
        ASSERT_TRUE(m.menu()->isVisible());
        // Each key goes where a person's key goes: to the menu on top.
        for (const char* key = c.typed; *key; ++key)
            QTest::keyClick(QApplication::activePopupWidget(), *key);
        EXPECT_EQ(MenuRows::title(m.menu()->activeAction()), MenuRows::title(c.row)) << c.typed;
        EXPECT_FALSE(m.recentRow()->menu()->isVisible()) << c.typed;
        EXPECT_EQ(QApplication::activePopupWidget(), m.menu()) << c.typed;
        m.menu()->hide();
    }
}

// Once typing has begun a space is typed too, as in the desktop's menus: "capture sc" lights Capture
// Screen and Return takes that capture, typed key by key at a person's pace and at machine pace.
TEST_F(StatusMenuTest, ASpaceTypedAfterLettersIsPartOfWhatIsTyped) {
    StatusMenu& m = start();
    refresh();
    struct Case {
        const char* typed;
        int pauseMs; // between two keys
        QAction* row;
        const char* mode;
    };
    const Case cases[] = {
        {"capture sc", 0, m.captureRow(Capture::Mode::screen), "screen"},
        {"capture sc", 100, m.captureRow(Capture::Mode::screen), "screen"},
        {"capture w", 0, m.captureRow(Capture::Mode::window), "window"},
        {"capture s", 100, m.captureRow(Capture::Mode::selection), "selection"},
        {"capt ", 0, m.captureRow(Capture::Mode::selection), "selection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " every " + std::to_string(c.pauseMs) + " ms");
        captured.clear();
        m.menu()->popup(QPoint(10, 10));
        pump();
        ASSERT_TRUE(m.menu()->isVisible());
        for (const char* key = c.typed; *key; ++key) {
            QTest::keyClick(QApplication::activePopupWidget(), *key);
            if (c.pauseMs) QTest::qWait(c.pauseMs);
        }
        EXPECT_TRUE(m.menu()->isVisible());
        EXPECT_EQ(MenuRows::title(m.menu()->activeAction()), MenuRows::title(c.row));
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !captured.isEmpty(); }, 10000));
        EXPECT_EQ(captured, QStringList{c.mode});
        EXPECT_FALSE(m.menu()->isVisible());
    }
}

// A submenu opens beside its parent, never over it: with the menu at the screen's right edge, the
// Recent Shots submenu opens to its left, and a shot's own submenu beside Recent Shots.
TEST_F(StatusMenuTest, NestedSubmenusOpenBesideTheirParents) {
    StatusMenu& m = start();
    logged("N1", 30);
    refresh();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    m.menu()->popup(QPoint(screen.right() - m.menu()->sizeHint().width(), screen.top() + 10));
    pump();
    m.menu()->setActiveAction(m.recentRow());
    QMenu* recent = m.recentRow()->menu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recent->isVisible(); }));
    recent->setActiveAction(recent->actions().value(0));
    QMenu* shot = shotMenu(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shot->isVisible(); }));
    const QRect main = m.menu()->geometry();
    const QRect parent = recent->geometry();
    const QRect own = shot->geometry();
    EXPECT_FALSE(parent.intersects(main));
    EXPECT_EQ(parent.right() + 1, main.left());
    EXPECT_FALSE(own.intersects(parent));
    EXPECT_TRUE(own.right() + 1 == parent.left() || own.left() == parent.right() + 1);
    EXPECT_TRUE(screen.contains(own));
    m.menu()->hide();
}

// A menu opened from a button (a Shot Log row's Send To…) goes below it, or above it where the room
// below is short; it never covers the button.
TEST(ButtonMenuPlace, BelowTheButtonOrAboveItWhereBelowIsShort) {
    const QRect screen(0, 0, 1280, 800);
    struct Case {
        const char* name;
        QRect button;
        QSize size;
        QPoint place;
    };
    const Case cases[] = {
        {"room below", {1000, 300, 116, 28}, {220, 300}, {1000, 330}},
        {"short below", {1000, 600, 116, 28}, {220, 300}, {1000, 298}},
        {"at the screen's foot", {400, 770, 116, 28}, {220, 300}, {400, 468}},
        {"at the right edge", {1200, 100, 116, 28}, {220, 300}, {1060, 130}},
        {"short both ways, more below", {100, 300, 116, 28}, {220, 700}, {100, 330}},
        {"short both ways, more above", {100, 500, 116, 28}, {220, 700}, {100, -202}},
    };
    for (const Case& c : cases) {
        const QPoint place = MenuRows::RowMenu::besideButton(c.button, c.size, screen, 2);
        EXPECT_EQ(place, c.place) << c.name;
        if (c.size.height() < 400) {
            EXPECT_FALSE(QRect(place, c.size).intersects(c.button)) << c.name;
        }
    }
}

TEST(SubmenuPlace, BesideTheParentOnTheSideWithRoom) {
    const QRect screen(0, 0, 1280, 800);
    struct Case {
        const char* name;
        QRect parent;
        QPoint proposed;
        bool leftFirst;
        QPoint place;
    };
    const Case cases[] = {
        {"room on the right", {100, 100, 300, 400}, {380, 150}, false, {400, 150}},
        {"no room on the right", {1000, 100, 260, 400}, {1000, 150}, false, {800, 150}},
        {"going on to the left", {500, 100, 260, 400}, {740, 150}, true, {300, 150}},
        {"no room on the left", {100, 100, 260, 400}, {0, 150}, true, {360, 150}},
        {"too low", {100, 100, 260, 400}, {360, 700}, false, {360, 500}},
        {"no room on either side", {100, 100, 1000, 400}, {1000, 150}, false, {1080, 150}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MenuRows::RowMenu::besideParent(c.parent, c.proposed, QSize(200, 300), screen, c.leftFirst),
                  c.place)
            << c.name;
}

// Every change of the model rebuilds the rows; the menu, open all the while, keeps as many objects
// and about as much memory after a thousand changes as after the first few.
TEST_F(StatusMenuTest, MemoryStaysFlatOverAThousandChangesWithTheMenuOpen) {
    StatusMenu& m = start();
    for (int i = 0; i < 5; ++i)
        logged(QString("M%1").arg(i), 60 * (i + 1));
    m.menu()->popup(QPoint(0, 0));
    pump();
    auto objects = [&] { return m.menu()->findChildren<QObject*>().size(); };
    auto residentKiB = [] {
        QFile statm("/proc/self/statm");
        if (!statm.open(QIODevice::ReadOnly)) return -1L;
        return statm.readAll().split(' ').value(1).toLong() * (::sysconf(_SC_PAGESIZE) / 1024);
    };
    auto change = [&](int i) {
        model->setUnseenFailure(QString("A shot did not reach Link (%1)").arg(i), QString("U"));
        if (i % 2) {
            logged(QString("N%1").arg(i), 1); // a new newest kept shot: Recent Shots is rebuilt
        } else if (const QList<ShotEntry> kept = model->keptEntries(1); !kept.isEmpty()) {
            model->deleteKept(kept.first());
        }
        looked();
        pump();
    };
    for (int i = 0; i < 50; ++i)
        change(i);
    const qsizetype objectsBefore = objects();
    const long before = residentKiB();
    for (int i = 50; i < 1050; ++i)
        change(i);
    EXPECT_TRUE(m.menu()->isVisible());
    EXPECT_LE(objects(), objectsBefore + 2);
    EXPECT_LT(residentKiB() - before, 2048) << "KiB grown over 1,000 changes";
    EXPECT_EQ(m.recentRow()->menu()->actions().size(), 5);
}

} // namespace

// While the menu is closed its rows follow the model, but the Recent Shots leave out when their shots
// came (the times are written in the locale's words, which costs its date data); they say it once
// the menu opens, and follow every change while it is open.
TEST_F(StatusMenuTest, RecentShotsSayWhenTheirShotsCameOnceTheMenuOpens) {
    StatusMenu& m = start();
    logged("W1", 30);
    looked();
    model->pause(Pause::hour);
    pump();
    EXPECT_TRUE(shown(m.menu()).contains("Resume Catching"));
    ASSERT_TRUE(m.recentRow()->isVisible());
    EXPECT_EQ(*m.content().recent->subtitle, "1 kept");
    const QString caption = log->entries(30, time.now())[0].caption();
    EXPECT_EQ(MenuRows::title(m.recentRow()->menu()->actions().value(0)), caption);

    m.menu()->popup(QPoint(10, 10));
    ASSERT_TRUE(m.menu()->isVisible());
    EXPECT_TRUE(m.content().recent->subtitle->startsWith("1 kept \u00B7 newest "));
    EXPECT_TRUE(MenuRows::title(m.recentRow()->menu()->actions().value(0)).endsWith(" \u00B7 " + caption));
    logged("W2", 20);
    looked();
    model->resume();
    pump();
    EXPECT_TRUE(m.content().recent->subtitle->startsWith("2 kept \u00B7 newest "));
    m.menu()->hide();
}
