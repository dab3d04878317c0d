/*
 * Builds the General settings page as four cards of rows and keeps its controls in step with the
 * live settings. Data runs in a circle: a control's signal goes to the model or the Shot Log's
 * lock, the model's change signals call refresh(), and refresh() writes the current state back
 * into the controls. The pane keeps no copy of a setting, only pointers to its widgets. Switching
 * the lock's asking off and deleting the kept shots go through a question sheet first, and act
 * only from its callback.
 */
#include "settings/GeneralPane.h"

#include "deck/Card.h"
#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/DeckSegmented.h"
#include "deck/DeckSelect.h"
#include "deck/DeckSwitch.h"
#include "deck/Row.h"
#include "deck/SquarePopup.h"
#include "platform/PlatformWords.h"
#include "platform/Workspace.h"
#include "records/Branding.h"
#include "records/LoginItem.h"
#include "records/RecentStore.h"
#include "settings/LogLock.h"
#include "settings/PaneRows.h"
#include "model/AppModel.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

namespace {

// Stores each number as a qint64 in the QVariant, which the handlers read back with toLongLong()
// and refresh() matches with QVariant::fromValue().
DeckSelect::Options numbered(const QList<QPair<QString, qint64>>& items) {
    DeckSelect::Options options;
    for (const auto& [title, value] : items)
        options.append({title, QVariant::fromValue(value)});
    return options;
}

QString withCapital(QString text) {
    // The empty check matters: refresh() passes an empty text when there is no login item error,
    // and text[0] needs at least one character.
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

} // namespace

// Depends on the desktop only through its argument, so the text for another desktop can be had
// without running on it. The capital is set after say(), so it falls on whatever word say() leaves
// at the start.
QString GeneralPane::dockDetail(const DesktopTraits& desktop) {
    using PlatformWords::say;
    const QString both = QStringLiteral("The system treats these as one thing: an app is in both or in neither.");
    // GNOME shows no panel item at all.
    if (!desktop.panelItemShown()) return withCapital(say(both));
    return withCapital(say(both + QStringLiteral(" The panel item stays either way.")));
}

GeneralPane::GeneralPane(AppModel& model, LogLock* lock, QWidget* parent)
    : QWidget(parent), m_model(model), m_lock(lock) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    using PlatformWords::say;
    // Each handler below takes its own copy of this lambda, so it lives on after the constructor
    // returns. The edits passed to it capture the new value by reference and therefore rely on
    // changeSettings() running them before it returns.
    const auto change = [this](std::function<void(AppSettings&)> edit) { m_model.changeSettings(edit); };

    // Appearance
    auto* looks = new Card(QStringLiteral("Appearance"), std::nullopt, this);
    // The options carry the enum values as ints, and the handler casts them back. The starting
    // selection holds only until refresh() runs at the end of the constructor.
    m_appearance = new DeckSegmented(QStringLiteral("Appearance"),
                                     {{say(QStringLiteral("Match System")), int(Appearance::system)},
                                      {QStringLiteral("Light"), int(Appearance::light)},
                                      {QStringLiteral("Dark"), int(Appearance::dark)}},
                                     int(Appearance::system));
    connect(m_appearance, &DeckSegmented::chosen, this, [change](const QVariant& value) {
        change([&](AppSettings& s) { s.appearance = Appearance(value.toInt()); });
    });
    looks->addRow(new Row(QStringLiteral("Appearance"),
                          say("Every " + Branding::productName + " window, at once."), false, m_appearance));
    column->addWidget(looks);

    // Startup
    auto* startup = new Card(QStringLiteral("Startup"), std::nullopt, this);
    auto* launchControl = new QWidget;
    auto* launchRow = new QHBoxLayout(launchControl);
    launchRow->setContentsMargins(0, 0, 0, 0);
    launchRow->setSpacing(10);
    // Made here once and shown by refresh() only while the system blocks the login item.
    m_openLoginItems = new DeckButton(QStringLiteral("Open Login Items"),
                                      OutlineButtonStyle{true, std::nullopt}, launchControl);
    m_openLoginItems->setAccessibleName(QStringLiteral("Open Login Items"));
    connect(m_openLoginItems, &QAbstractButton::clicked, this,
            [] { Workspace::system().open(LoginItem::systemSettingsURL()); });
    launchRow->addWidget(m_openLoginItems);
    m_launch = deckSwitch(QStringLiteral("Launch at login"), launchControl);
    // Launching at login does not go through change(): it is not read from AppSettings but from
    // the model's loginItem(), and the outcome comes back through loginItemChanged or
    // loginItemErrorChanged. The switches listen to clicked rather than toggled because
    // setChecked() does not emit clicked, so refresh() can set them without writing the value
    // back.
    connect(m_launch, &QAbstractButton::clicked, this, [this](bool on) { m_model.setLaunchAtLogin(on); });
    launchRow->addWidget(m_launch);
    m_launchRow = new Row(QStringLiteral("Launch at login"), QString(), false, launchControl);
    startup->addRow(m_launchRow);
    const QString dockTitle = say(QStringLiteral("Show in the taskbar and the app switcher"));
    m_dock = deckSwitch(dockTitle);
    connect(m_dock, &QAbstractButton::clicked, this,
            [change](bool on) { change([&](AppSettings& s) { s.showInDock = on; }); });
    // The detail is worked out once, for the desktop at construction; refresh() does not touch it.
    startup->addRow(
        new Row(dockTitle, dockDetail(DesktopTraits::current()), false, m_dock));
    column->addWidget(startup);

    // The Card
    auto* cardRows = new Card(QStringLiteral("The Card"), std::nullopt, this);
    // The row's text is fixed and it has no control; refresh() only shows or hides it.
    m_inboxRow =
        new Row(QStringLiteral("Not watching the inbox"),
                QStringLiteral("Vantrel cannot watch its inbox folder right now, so no card comes up "
                               "for a new shot. It tries again every few seconds; shots saved "
                               "meanwhile are picked up then."),
                false);
    cardRows->addRow(m_inboxRow);
    DeckSelect::Options seconds;
    // The list holds ints, and the loop variable widens each to qint64, so these options hold the
    // same type as those from numbered(). The first becomes the title "3 seconds" with the value
    // 3.
    for (const qint64 n : {3, 4, 6, 8, 10, 15, 30})
        seconds.append({QString::number(n) + QStringLiteral(" seconds"), QVariant::fromValue(n)});
    // An empty QVariant means nothing is selected yet; this select and those below get their
    // selection from refresh().
    m_seconds = new DeckSelect(seconds, QVariant());
    m_seconds->setAccessibleName(QStringLiteral("Wait before sending"));
    connect(m_seconds, &DeckSelect::chosen, this, [change](const QVariant& value) {
        change([&](AppSettings& s) { s.cardSeconds = value.toLongLong(); });
    });
    cardRows->addRow(
        new Row(QStringLiteral("Wait before sending"),
                QStringLiteral("Moving the mouse over the card holds it. Clicking the picture pins it."),
                false, m_seconds));
    // Each label carries its own enum value, so the order of the list can change without changing
    // what is stored.
    m_corner = new DeckSelect({{QStringLiteral("Bottom right"), int(HUDCorner::bottomRight)},
                               {QStringLiteral("Bottom left"), int(HUDCorner::bottomLeft)},
                               {QStringLiteral("Top right"), int(HUDCorner::topRight)},
                               {QStringLiteral("Top left"), int(HUDCorner::topLeft)}},
                              QVariant());
    m_corner->setAccessibleName(QStringLiteral("Corner"));
    connect(m_corner, &DeckSelect::chosen, this, [change](const QVariant& value) {
        change([&](AppSettings& s) { s.cardCorner = HUDCorner(value.toInt()); });
    });
    cardRows->addRow(
        new Row(QStringLiteral("Corner"), QStringLiteral("On the screen the mouse is on."), false, m_corner));
    m_sound = deckSwitch(QStringLiteral("Sound when a shot is sent"));
    connect(m_sound, &QAbstractButton::clicked, this,
            [change](bool on) { change([&](AppSettings& s) { s.playSound = on; }); });
    cardRows->addRow(new Row(QStringLiteral("Sound when a shot is sent"), std::nullopt, false, m_sound));
    column->addWidget(cardRows);

    // Keeping Shots
    auto* keeping =
        new Card(QStringLiteral("Keeping Shots"),
                 QStringLiteral("A kept copy waits in Recent so the Shot Log can send it again. The "
                                "tick on each card overrides this for one shot."),
                 this);
    // Choosing KeepMode::never also makes refresh() hide the two limit rows that follow, since no
    // new copies are kept for them to limit.
    m_keep = new DeckSelect({{QStringLiteral("Keep"), int(KeepMode::keep)},
                             {QStringLiteral("Discard"), int(KeepMode::discard)},
                             {QStringLiteral("Whatever I chose last shot"), int(KeepMode::last)},
                             {QStringLiteral("Never: no checkbox on the card"), int(KeepMode::never)}},
                            QVariant());
    m_keep->setAccessibleName(QStringLiteral("Keep a copy of each shot"));
    connect(m_keep, &DeckSelect::chosen, this, [change](const QVariant& value) {
        change([&](AppSettings& s) { s.keepMode = KeepMode(value.toInt()); });
    });
    keeping->addRow(new Row(QStringLiteral("Keep a copy of each shot"), std::nullopt, false, m_keep));
    m_days = new DeckSelect(numbered({{QStringLiteral("1 day"), 1},
                                      {QStringLiteral("3 days"), 3},
                                      {QStringLiteral("7 days"), 7},
                                      {QStringLiteral("14 days"), 14},
                                      {QStringLiteral("30 days"), 30}}),
                            QVariant());
    m_days->setAccessibleName(QStringLiteral("For"));
    connect(m_days, &DeckSelect::chosen, this, [change](const QVariant& value) {
        change([&](AppSettings& s) { s.keepRecentDays = value.toLongLong(); });
    });
    m_daysRow = new Row(QStringLiteral("For"), std::nullopt, false, m_days);
    keeping->addRow(m_daysRow);
    // The value 0 stands for no limit, not for keeping none, so code that compares a number of
    // shots with keepRecentCount has to treat 0 apart.
    m_count = new DeckSelect(numbered({{QStringLiteral("25 shots"), 25},
                                       {QStringLiteral("50 shots"), 50},
                                       {QStringLiteral("100 shots"), 100},
                                       {QStringLiteral("200 shots"), 200},
                                       {QStringLiteral("No limit"), 0}}),
                             QVariant());
    m_count->setAccessibleName(QStringLiteral("At most"));
    connect(m_count, &DeckSelect::chosen, this, [change](const QVariant& value) {
        change([&](AppSettings& s) { s.keepRecentCount = value.toLongLong(); });
    });
    m_countRow = new Row(QStringLiteral("At most"), std::nullopt, false, m_count);
    keeping->addRow(m_countRow);
    auto* deleteAll =
        new DeckButton(QStringLiteral("Delete All Kept Shots\u2026"), OutlineButtonStyle{true, std::nullopt});
    deleteAll->setAccessibleName(QStringLiteral("Delete All Kept Shots\u2026"));
    connect(deleteAll, &QAbstractButton::clicked, this, [this] { confirmDeleteAll(); });
    // The title is only a beginning: refresh() replaces it with one that ends in the size, and
    // hides the row, together with its delete button, while nothing is kept.
    m_recentRow = new Row(QStringLiteral("Recent holds"),
                          say(QStringLiteral("Every kept picture on this computer, from the Shot Log.")),
                          false, deleteAll);
    keeping->addRow(m_recentRow);
    // The values are days whatever the label says: 1 week is 7 and 1 year is 365.
    m_logDays = new DeckSelect(numbered({{QStringLiteral("1 week"), 7},
                                         {QStringLiteral("30 days"), 30},
                                         {QStringLiteral("90 days"), 90},
                                         {QStringLiteral("1 year"), 365}}),
                               QVariant());
    m_logDays->setAccessibleName(QStringLiteral("Keep the Shot Log for"));
    connect(m_logDays, &DeckSelect::chosen, this, [change](const QVariant& value) {
        change([&](AppSettings& s) { s.keepLogDays = value.toLongLong(); });
    });
    keeping->addRow(new Row(QStringLiteral("Keep the Shot Log for"), std::nullopt, false, m_logDays));
    m_ask = deckSwitch(QStringLiteral("Ask to unlock the Shot Log"));
    // Goes to askSwitched() and not through change(), because switching off has to pass the lock
    // and a question before the setting may change.
    connect(m_ask, &QAbstractButton::clicked, this, &GeneralPane::askSwitched);
    keeping->addRow(new Row(QStringLiteral("Ask to unlock the Shot Log"),
                            QStringLiteral("Your password. A gate, not encryption."), false, m_ask));
    // The values are seconds, so 5 minutes is 300 and 1 hour is 3600; 0 locks as soon as the log
    // is closed.
    m_grace = new DeckSelect(numbered({{QStringLiteral("Lock at once"), 0},
                                       {QStringLiteral("1 minute"), 60},
                                       {QStringLiteral("5 minutes"), 300},
                                       {QStringLiteral("15 minutes"), 900},
                                       {QStringLiteral("1 hour"), 3600}}),
                             QVariant());
    m_grace->setAccessibleName(QStringLiteral("Stay unlocked after closing it"));
    connect(m_grace, &DeckSelect::chosen, this, [change](const QVariant& value) {
        change([&](AppSettings& s) { s.logLock.graceSeconds = value.toLongLong(); });
    });
    m_graceRow = new Row(QStringLiteral("Stay unlocked after closing it"), std::nullopt, false, m_grace);
    keeping->addRow(m_graceRow);
    m_journalRow = new Row(QStringLiteral("Delivery journal in memory only"),
                           QStringLiteral("The delivery journal could not be kept on disk for this run. If "
                                          "Vantrel ends while a shot is being sent (a crash), the next start "
                                          "may send that shot again."),
                           false);
    keeping->addRow(m_journalRow);
    column->addWidget(keeping);

    // All of these lead to the same full refresh. It only reads the state and sets the controls,
    // so several signals for one change do no harm beyond the repeated work, which includes asking
    // RecentStore for its size each time.
    connect(&m_model, &AppModel::settingsChanged, this, &GeneralPane::refresh);
    connect(&m_model, &AppModel::loginItemChanged, this, &GeneralPane::refresh);
    connect(&m_model, &AppModel::loginItemErrorChanged, this, &GeneralPane::refresh);
    connect(&m_model, &AppModel::shotsChanged, this, &GeneralPane::refresh);
    connect(&m_model, &AppModel::journalInMemoryChanged, this, &GeneralPane::refresh);
    connect(&m_model, &AppModel::inboxUnwatchedChanged, this, &GeneralPane::refresh);
    // Has to stay last: refresh() uses the controls and rows made above without checking for null.
    refresh();
}

QString GeneralPane::recentSize(qint64 bytes) {
    return RecentStore::sizeText(bytes);
}

LogLock& GeneralPane::lock() {
    // A lock passed to the constructor is not owned or deleted here, so it must stay alive for as
    // long as the pane may use it. The shared one is asked for at each call and not kept.
    return m_lock ? *m_lock : LogLock::shared();
}

void GeneralPane::refresh() {
    const AppSettings& s = m_model.settings();
    m_appearance->setSelection(int(s.appearance));
    // The switch is on only for Enabled. BlockedBySystem shows it off, with the button and a fixed
    // explanation; any other status shows the last login item error, or an empty detail when there
    // is none.
    const LoginItem::Status login = m_model.loginItem();
    m_launch->setChecked(login == LoginItem::Status::Enabled);
    m_openLoginItems->setVisible(login == LoginItem::Status::BlockedBySystem);
    if (login == LoginItem::Status::BlockedBySystem)
        PaneRows::setDetail(m_launchRow, QStringLiteral("Turned off in the desktop's autostart settings."));
    else
        PaneRows::setDetail(m_launchRow,
                            withCapital(PlatformWords::say(m_model.loginItemError().value_or(QString()))));
    m_dock->setChecked(s.showInDock);
    m_seconds->setSelection(QVariant::fromValue(s.cardSeconds));
    m_corner->setSelection(int(s.cardCorner));
    m_sound->setChecked(s.playSound);
    m_keep->setSelection(int(s.keepMode));
    // The limits are still set below while their rows are hidden, so they are right as soon as
    // another keep mode brings the rows back.
    m_daysRow->setVisible(s.keepMode != KeepMode::never);
    m_countRow->setVisible(s.keepMode != KeepMode::never);
    m_days->setSelection(QVariant::fromValue(s.keepRecentDays));
    m_count->setSelection(QVariant::fromValue(s.keepRecentCount));
    // Measured afresh at each refresh. With 0 bytes the row disappears, so Delete All is offered
    // only when there is something to delete.
    const qint64 bytes = RecentStore::bytesUsed();
    m_recentRow->setVisible(bytes >= 1);
    m_recentRow->titleLabel()->setText(QStringLiteral("Recent holds ") + recentSize(bytes));
    m_logDays->setSelection(QVariant::fromValue(s.keepLogDays));
    m_ask->setChecked(s.logLock.askToUnlock);
    // The grace time has a meaning only while the log asks to be unlocked, so its row follows that
    // switch.
    m_graceRow->setVisible(s.logLock.askToUnlock);
    m_grace->setSelection(QVariant::fromValue(s.logLock.graceSeconds));
    m_journalRow->setVisible(m_model.journalInMemory());
    m_inboxRow->setVisible(m_model.inboxUnwatched());
}

void GeneralPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Reads everything again as the page comes up, so it also picks up what changed without one of
    // the connected signals, such as the size of the kept copies on disk.
    refresh();
}

void GeneralPane::askSwitched(bool on) {
    if (on) {
        lock().turnAskingOn();
        // Takes the switch from the setting as the lock left it, and brings up the grace row once
        // asking is on.
        refresh();
        return;
    }
    // The switch stays on until the owner is known and the user confirmed.
    m_ask->setChecked(true);
    QPointer<GeneralPane> self(this);
    // The answer may come after the pane is gone, hence the QPointer. On success the path goes on
    // to confirmUnlockOff(), whose callback is the one place here that turns asking off.
    lock().requestTurningAskingOff([self] {
        if (self) self->confirmUnlockOff();
    });
}

DeckQuestion* GeneralPane::confirmDeleteAll() {
    return PaneRows::confirm(
        this, QStringLiteral("Delete every kept shot?"),
        PlatformWords::say(QStringLiteral(
            "The pictures in Recent are removed from this computer. The Shot Log keeps its lines, marked "
            "Deleted. "
            "Anything already sent to Photos, a folder, Dropbox, iCloud Drive or a link stays where it "
            "went.")),
        QStringLiteral("Delete All"),
        [this] {
            // Runs only when the question is answered with Delete All. The refresh that follows
            // updates the size in the title, or hides the row when nothing is left.
            m_model.deleteAllKept();
            refresh();
        },
        DeckQuestion::Role::destroy);
}

DeckQuestion* GeneralPane::confirmUnlockOff() {
    QPointer<GeneralPane> self(this);
    return PaneRows::confirm(
        this, QStringLiteral("Open the Shot Log without asking?"),
        PlatformWords::say(QStringLiteral(
            "Anyone at this computer could then read which screenshots were taken and where they went.")),
        QStringLiteral("Stop Asking"), [self] {
            if (!self) return;
            // The gate refuses while it is locked (it locked again while the sheet was up).
            self->lock().turnAskingOff();
            // The switch is set from the stored setting and not from the answer, so when the lock
            // refused, it stays on and the grace row stays visible.
            self->refresh();
        });
}
