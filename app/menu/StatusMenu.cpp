/*
 * Builds the menu behind the panel item once, then updates its rows in place. A model change, or
 * the menu about to show, leads to derive(), which takes a snapshot, has deriveMenu() turn it into
 * content and applies that to the standing actions; the recent shots' submenus are remade when the
 * list differs. StatusItem reports clicks and dropped files. Rows about one shot carry its ID and
 * look the entry up again when chosen. build() must run before anything refreshes, since derive()
 * uses the rows without null checks.
 */
#include "menu/StatusMenu.h"

#include "menu/MarkDropView.h"
#include "menu/MenuHeader.h"
#include "menu/StatusItem.h"

#include "deck/FileReveal.h"
#include "deck/Links.h"
#include "deck/MenuRows.h"

#include "intake/Capture.h"
#include "platform/DisplayPlatform.h"
#include "platform/Sounds.h"
#include "platform/Workspace.h"
#include "records/Branding.h"
#include "records/FlightRecorder.h"
#include "model/AppModel.h"
#include "model/DestinationSetUp.h"
#include "model/WindowRequests.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QWidgetAction>

#include <limits>

using MenuRows::RowMenu;

namespace {

// Minimum widths in Qt's device-independent pixels, not fixed ones: a menu with longer rows may
// grow past them.
constexpr int mainWidth = 300;
constexpr int pauseWidth = 200;
constexpr int recentWidth = 220;
constexpr int shotWidth = 200;

QAction* separator(QMenu* menu) {
    return menu->addSeparator();
}

} // namespace

// The services of the running application. `snapshot` and `willOpen` are not set here; where they
// are empty, derive() reads the model directly and the model is refreshed before the menu shows.
StatusMenu::Services StatusMenu::Services::system() {
    Services services;
    services.workspace = &Workspace::system();
    services.sounds = &Sounds::system();
    services.makeItem = [] { return std::make_unique<StatusItem>(); };
    // Through XWayland an X popup gets no grab while a native window is active: its keys would go
    // to that window, and nothing would close it.
    services.menuTakesKeyboard =
        QGuiApplication::platformName() == QLatin1String("xcb") && DisplayPlatform::waylandSession();
    return services;
}

StatusMenu::StatusMenu(AppModel& model, QObject* parent) : StatusMenu(model, Services::system(), parent) {}

// The menu is built before the item is made, so a click or a drop from the item finds it complete.
// The item may be absent (no `makeItem`, or one that returns null), and later uses of it check for
// that.
StatusMenu::StatusMenu(AppModel& model, Services services, QObject* parent)
    : QObject(parent), m_model(model), m_services(std::move(services)) {
    m_menu = std::make_unique<RowMenu>();
    m_menu->setMinimumWidth(mainWidth);
    build();
    connect(&m_model, &AppModel::changed, this, &StatusMenu::followModel);
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] {
        if (m_services.willOpen) {
            m_services.willOpen();
        } else {
            // These come before refresh() so that the snapshot taken there can include whatever
            // they bring up to date at once; a later result arrives through AppModel::changed.
            m_model.refreshPhotosAccess();
            m_model.refreshLoginItem();
            m_model.refreshKept();
        }
        refresh();
    });

    if (m_services.makeItem) m_item = m_services.makeItem();
    if (m_item) {
        // The refresh at the end of build() ran while there was no item yet, so the pause state is
        // handed over here; from then on derive() does it.
        m_item->setPaused(m_model.isPaused());
        m_item->setDropHandler([this](const QList<QUrl>& urls) { return dropped(urls); });
        connect(m_item.get(), &StatusItem::activated, this, &StatusMenu::open);
        // StatusItem emits this on its first placement and on changes after it, so a panel that
        // goes away later is recorded too, not just one missing at the start.
        connect(m_item.get(), &StatusItem::kindChanged, this, [](StatusItem::Kind kind) {
            if (kind == StatusItem::Kind::none)
                FlightRecorder::shared().record(QStringLiteral("status-menu-absent"));
        });
    }
    // An item says where it went once the session bus has answered; "none" is recorded then.
    if (!m_item) FlightRecorder::shared().record(QStringLiteral("status-menu-absent"));
}

StatusMenu::~StatusMenu() {
    // The QPointers read null for submenus already deleted, and deleting null does nothing.
    for (const QPointer<QMenu>& menu : m_shotMenus)
        delete menu.data();
}

// False until the session bus has answered as well, since the item's kind starts as none.
bool StatusMenu::hasIcon() const {
    return m_item && m_item->kind() != StatusItem::Kind::none;
}

QMenu* StatusMenu::menu() const {
    return m_menu.get();
}

QAction* StatusMenu::header() const {
    return m_header;
}

// One action for each Pause, in the order of Pause::allCases().
QList<QAction*> StatusMenu::pauseChoices() const {
    return m_pauseMenu->actions();
}

// The text stays empty here because derive() fills it in. A null `action` leaves the row
// unconnected, for a caller that connects it itself, as the capture rows do.
QAction* StatusMenu::addRow(QMenu* menu, void (StatusMenu::*action)()) {
    QAction* row = menu->addAction(QString());
    if (action) connect(row, &QAction::triggered, this, action);
    return row;
}

void StatusMenu::build() {
    QMenu* menu = m_menu.get();
    m_header = new QWidgetAction(menu);
    m_headerView = new MenuHeader;
    m_header->setDefaultWidget(m_headerView);
    m_header->setEnabled(false); // read, never chosen: the keys pass it by
    menu->addAction(m_header);

    // The problem rows, in menu order.
    using P = MenuProblem;
    // The order of these calls sets the order in the menu, while the index is the MenuProblem
    // value by which derive() finds the row. A new problem needs its row here, since derive() uses
    // the slot unchecked.
    m_flags[size_t(P::paused)] = addRow(menu, &StatusMenu::resumeNow);
    m_flags[size_t(P::photos)] = addRow(menu, &StatusMenu::fixPhotos);
    m_flags[size_t(P::dropbox)] = addRow(menu, &StatusMenu::fixDropbox);
    m_flags[size_t(P::keys)] = addRow(menu, &StatusMenu::openKeys);
    m_flags[size_t(P::save)] = addRow(menu, &StatusMenu::openAbout);
    m_flags[size_t(P::storage)] = addRow(menu, &StatusMenu::openAbout);
    m_flags[size_t(P::unseen)] = addRow(menu, &StatusMenu::retryUnseen);
    m_flags[size_t(P::capture)] = addRow(menu, &StatusMenu::openKeys);
    m_flags[size_t(P::backlog)] = addRow(menu, &StatusMenu::openLog);
    m_flagRule = separator(menu);

    m_update = addRow(menu, &StatusMenu::openAbout);
    m_updateRule = separator(menu);

    m_about = addRow(menu, &StatusMenu::openAbout);
    m_settings = addRow(menu, &StatusMenu::openSettings);
    m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    separator(menu);

    for (Capture::Mode mode : Capture::Mode::allCases()) {
        QAction* row = addRow(menu, nullptr);
        connect(row, &QAction::triggered, this, [this, mode] {
            // The capture starts once the menu is off the screen: a picture of the screen never
            // shows it.
            m_menu->closeAll();
            m_menu->whenGone([this, mode] { m_model.capture(mode); });
        });
        // Stored under the mode's own value: derive() applies `captures[i]` of the content to slot
        // i, so both sides must number the modes alike.
        m_captures[size_t(mode.value())] = row;
    }
    separator(menu);

    m_pauseMenu = new RowMenu(menu);
    m_pauseMenu->setMinimumWidth(pauseWidth);
    for (Pause span : Pause::allCases()) {
        QAction* choice = m_pauseMenu->addAction(span.label());
        // The raw value is what pauseFor() turns back into a Pause; the label is only for show and
        // is replaced by derive().
        choice->setData(span.rawValue());
        connect(choice, &QAction::triggered, this, [this, choice] { pauseFor(choice); });
    }
    m_pause = m_pauseMenu->menuAction();
    menu->addAction(m_pause);
    m_resume = addRow(menu, &StatusMenu::resumeNow);
    separator(menu);

    m_recentMenu = new RowMenu(menu);
    m_recentMenu->setMinimumWidth(recentWidth);
    m_recent = m_recentMenu->menuAction();
    menu->addAction(m_recent);
    m_log = addRow(menu, &StatusMenu::openLog);
    m_tour = addRow(menu, &StatusMenu::openTour);
    m_report = addRow(menu, &StatusMenu::reportProblem);
    m_website = addRow(menu, &StatusMenu::openWebsite);
    separator(menu);
    m_quit = addRow(menu, &StatusMenu::quitApp);
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    // Has to come last: it gives the rows their first texts and touches nearly all the actions
    // made above.
    refresh();
}

void StatusMenu::applyRow(QAction* action, const MenuRows::Row& row) {
    MenuRows::apply(row, action);
}

// Derives as for an open menu. While aboutToShow is being handled the menu is not visible yet, so
// followModel()'s test would wrongly take it for closed.
void StatusMenu::refresh() {
    derive(true);
}

// The recent submenu is tested as well as the main menu, and either one being visible counts as
// open.
void StatusMenu::followModel() {
    derive(m_menu->isVisible() || m_recentMenu->isVisible());
}

// Brings the standing rows in line with the present state. `open` becomes the snapshot's
// `withTimes`, overriding what the snapshot service set.
void StatusMenu::derive(bool open) {
    MenuSnapshot snapshot = m_services.snapshot ? m_services.snapshot() : MenuSnapshot::of(m_model);
    snapshot.withTimes = open;
    m_content = deriveMenu(snapshot);
    const MenuContent& c = m_content;

    if (m_item) m_item->setPaused(snapshot.paused);
    m_headerView->setStateLine(c.headerLine);

    // A problem without a row keeps its earlier text, but its visibility is set either way, so one
    // that has passed disappears.
    for (const MenuContent::Problem& problem : c.problems) {
        QAction* row = m_flags[size_t(problem.which)];
        if (problem.row) applyRow(row, *problem.row);
        row->setVisible(problem.shown);
    }
    m_flagRule->setVisible(c.problemRule);

    if (c.update) applyRow(m_update, *c.update);
    m_update->setVisible(c.update.has_value());
    m_updateRule->setVisible(c.update.has_value());

    applyRow(m_about, c.about);
    applyRow(m_settings, c.settings);
    for (size_t i = 0; i < m_captures.size(); ++i)
        applyRow(m_captures[i], c.captures[i]);

    applyRow(m_pause, c.pause);
    m_pause->setVisible(c.pauseShown);
    const QList<QAction*> choices = m_pauseMenu->actions();
    // Choices are matched by position, and the shorter list ends the loop: with five actions and
    // four rows, the fifth action keeps what it had.
    for (qsizetype i = 0; i < choices.size() && i < c.pauseChoices.size(); ++i)
        applyRow(choices[i], c.pauseChoices[i]);
    applyRow(m_resume, c.resume);
    m_resume->setVisible(c.resumeShown);

    if (c.recent) {
        m_recent->setVisible(true);
        m_recent->setEnabled(true);
        applyRow(m_recent, *c.recent);
        rebuildRecent(c.recentShots);
    } else {
        // The submenus are left standing while hidden; if the same shots come back,
        // rebuildRecent() finds them already built.
        m_recent->setVisible(false);
    }

    applyRow(m_log, c.log);
    applyRow(m_tour, c.tour);
    applyRow(m_report, c.report);
    applyRow(m_website, c.website);
    applyRow(m_quit, c.quit);
}

// Remakes all the submenus when the list differs in content or order: going from shots A, B to A,
// B, C makes three new ones, not one.
void StatusMenu::rebuildRecent(const QList<RecentShot>& shots) {
    // The same shots keep their submenus (and an open one stays open).
    if (shots == m_builtShots) return;
    m_builtShots = shots;
    for (const QPointer<QMenu>& old : m_shotMenus) {
        if (!old) continue;
        // The row is taken out at once but its menu is deleted later, because this can run while a
        // command in that very submenu is still being handled, if the handler makes the model
        // report a change.
        m_recentMenu->removeAction(old->menuAction());
        old->deleteLater();
    }
    m_shotMenus.clear();
    m_recentMenu->clear();
    for (const RecentShot& shot : shots) {
        QMenu* submenu = shotMenu(shot);
        QAction* item = submenu->menuAction();
        item->setText(shot.caption);
        applyRow(item, shot.row);
        m_recentMenu->addAction(item);
        m_shotMenus << submenu;
    }
}

// Makes one shot's submenu, owned by the recent menu. Items hold the entry's ID rather than the
// entry, so a command works on the entry as it is when chosen.
QMenu* StatusMenu::shotMenu(const RecentShot& shot) {
    auto* menu = new RowMenu(m_recentMenu);
    menu->setMinimumWidth(shotWidth);
    for (qsizetype i = 0; i < shot.commands.size(); ++i) {
        const ShotCommand& command = shot.commands[i];
        if (ruleAbove(shot.commands, i)) menu->addSeparator();
        // The plain titles: "Retry Failed" and the destination's label; the drawn rows say more.
        QString plain = command.row.title;
        if (command.kind == ShotCommand::Kind::retry) plain = QStringLiteral("Retry Failed");
        if (command.kind == ShotCommand::Kind::resend && command.destination)
            plain = label(*command.destination);
        QAction* item = menu->addAction(plain);
        // The destination is empty for commands that have none; resendTo() does nothing without
        // it.
        item->setData(QVariant::fromValue(ShotAction{shot.entryID, command.destination}));
        applyRow(item, command.row);
        // Each kind in the switch must set this, since the lambda below calls through it without a
        // check.
        void (StatusMenu::*action)(const QAction*) = nullptr;
        switch (command.kind) {
        case ShotCommand::Kind::retry:
            action = &StatusMenu::retryFailed;
            break;
        case ShotCommand::Kind::resend:
            action = &StatusMenu::resendTo;
            break;
        case ShotCommand::Kind::open:
            action = &StatusMenu::openKept;
            break;
        case ShotCommand::Kind::reveal:
            action = &StatusMenu::revealKept;
            break;
        case ShotCommand::Kind::remove:
            action = &StatusMenu::deleteKept;
            break;
        }
        connect(item, &QAction::triggered, this, [this, item, action] { (this->*action)(item); });
    }
    return menu;
}

// A click while the menu is open closes it. Otherwise, with `menuTakesKeyboard` set, a notifier
// icon's click opens it as a window and an embedded icon's click as a popup; without it, both get
// a popup.
void StatusMenu::open(const QPoint& globalPos) {
    if (m_menu->isVisible()) {
        m_menu->hide();
        return;
    }
    // A click on our own window in an X system tray came through the X server, where the popup's
    // grab holds; the panel's StatusNotifierItem host only names the point.
    const bool fromPanel = !m_item || m_item->kind() == StatusItem::Kind::notifier;
    if (m_services.menuTakesKeyboard && fromPanel)
        m_menu->popupAsWindow(globalPos);
    else
        m_menu->popup(globalPos);
}

// Answers whether at least one file was taken: with one of three adopted the answer is true and no
// sound plays. The highlight is cleared either way, where there is an embedded view.
bool StatusMenu::dropped(const QList<QUrl>& urls) {
    const QList<QUrl> taken = Capture::adopt(urls);
    if (taken.isEmpty() && m_services.sounds) m_services.sounds->play(QStringLiteral("Basso"));
    if (m_item && m_item->view()) m_item->view()->setHighlighted(false);
    return !taken.isEmpty();
}

// Finds the entry an item stands for as the model has it now, or nothing if the item carries no
// shot, the entry has left the list or its kept file is gone.
std::optional<ShotEntry> StatusMenu::keptEntry(const QAction* action) const {
    if (!action || !action->data().canConvert<ShotAction>()) return std::nullopt;
    const ShotAction shot = action->data().value<ShotAction>();
    // The largest int asks for the entries without a practical limit, so an older shot in a menu
    // left open can still be found.
    for (const ShotEntry& entry : m_model.keptEntries(std::numeric_limits<int>::max())) {
        if (entry.id != shot.entryID) continue;
        // The person chose it: its one copy is looked at now. Gone since, the row is refused and
        // the model looks for the kept copies again.
        if (AppModel::keptFile(entry)) return entry;
        m_model.refreshKept();
        return std::nullopt;
    }
    return std::nullopt;
}

// ---- The rows' actions

void StatusMenu::resumeNow() {
    m_model.resume();
}

void StatusMenu::fixPhotos() {
    m_model.askForPhotos();
}

void StatusMenu::fixDropbox() {
    WindowRequests::showSettings(SettingsPane::capture, {}, HelpTopic::dropbox);
}

void StatusMenu::openKeys() {
    WindowRequests::showSettings(SettingsPane::capture);
}

void StatusMenu::openAbout() {
    WindowRequests::showSettings(SettingsPane::about);
}

void StatusMenu::retryUnseen() {
    m_model.retryUnseen();
}

void StatusMenu::openLog() {
    // Opening the log clears the backlog and the unseen failure, whether it was reached from the
    // backlog row or the plain log row. The failure's ID is handed back unchanged.
    m_model.clearBacklog();
    m_model.setUnseenFailure(std::nullopt, m_model.unseenFailureID());
    WindowRequests::showSettings(SettingsPane::log);
}

void StatusMenu::openSettings() {
    WindowRequests::showSettings();
}

void StatusMenu::pauseFor(const QAction* item) {
    if (!item) return;
    const QVariant data = item->data();
    // Anything but a string, or a string that names no Pause, is ignored and nothing is paused.
    if (data.typeId() != QMetaType::QString) return;
    if (const std::optional<Pause> span = Pause::fromRawValue(data.toString())) m_model.pause(*span);
}

void StatusMenu::openTour() {
    WindowRequests::showWelcome();
}

void StatusMenu::reportProblem() {
    WindowRequests::reportProblem();
}

void StatusMenu::openWebsite() {
    if (m_services.workspace) Links::openOrSay(*m_services.workspace, QUrl(Branding::publicSiteURL()), nullptr);
}

void StatusMenu::quitApp() {
    QCoreApplication::quit();
}

void StatusMenu::resendTo(const QAction* item) {
    if (!item || !item->data().canConvert<ShotAction>()) return;
    // The destination is checked before keptEntry(), which may make the model look for the kept
    // copies again.
    const std::optional<DestinationKind> kind = item->data().value<ShotAction>().kind;
    if (!kind) return;
    if (const std::optional<ShotEntry> entry = keptEntry(item)) DestinationSetUp::choose(m_model, *entry, *kind);
}

void StatusMenu::retryFailed(const QAction* item) {
    if (const std::optional<ShotEntry> entry = keptEntry(item))
        m_model.retryFailed(*entry, DestinationSetUp::missing(m_model.settings()));
}

void StatusMenu::openKept(const QAction* item) {
    const std::optional<ShotEntry> entry = keptEntry(item);
    if (!entry || !m_services.workspace) return;
    // `recentURL` is optional, and its text is used as a local path, hence fromLocalFile().
    // Without one nothing opens.
    if (const std::optional<QString> file = entry->recentURL())
        m_services.workspace->open(QUrl::fromLocalFile(*file));
}

void StatusMenu::revealKept(const QAction* item) {
    const std::optional<ShotEntry> entry = keptEntry(item);
    if (!entry || !m_services.workspace) return;
    // The menu is closed by now: a reveal that shows nothing says so in a window of its own.
    if (const std::optional<QString> file = entry->recentURL())
        FileReveal::revealOrSay(*m_services.workspace, *file, nullptr);
}

void StatusMenu::deleteKept(const QAction* item) {
    // If the kept file has gone already, keptEntry() yields nothing and has the model refresh
    // instead, so there is no deletion to ask for.
    if (const std::optional<ShotEntry> entry = keptEntry(item)) m_model.deleteKept(*entry);
}
