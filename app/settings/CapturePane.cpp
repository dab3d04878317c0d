/*
 * Builds the page that sets how the computer's screenshots are caught and which extra keys start a
 * capture. The constructor makes each row once, and clicks write to the settings through the
 * model. refresh() then works out the switches, sentences and visible rows from the model, the
 * system's shortcuts and the refused hot keys. It runs at the end of construction, on change
 * signals from the model and from KeyTakers, and whenever the page is shown, so a new row usually
 * needs code in both places.
 */
#include "settings/CapturePane.h"

#include "platform/DesktopHotKeys.h"

#include "deck/Card.h"
#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/DeckSwitch.h"
#include "deck/KeySentence.h"
#include "deck/Row.h"
#include "deck/Stack.h"
#include "intake/MacShortcuts.h"
#include "intake/ScreencaptureDefaults.h"
#include "intake/Pause.h"
#include "platform/DisplayPlatform.h"
#include "platform/KeyTakers.h"
#include "platform/PlatformWords.h"
#include "records/Branding.h"
#include "settings/MacKeys.h"
#include "settings/PaneRows.h"
#include "settings/ShortcutField.h"
#include "model/AppModel.h"

#include <QTimeZone>
#include <QVBoxLayout>

namespace {

// Returns a reference into s, so one function serves both reading and assigning a mode's keys; the
// reference is good only as long as s. The screen mode leaves the switch and shares the last
// return with any value not named there.
std::optional<KeyCombo>& keysOf(AppSettings& s, Capture::Mode mode) {
    switch (mode.value()) {
    case Capture::Mode::selection:
        return s.captureSelectionKeys;
    case Capture::Mode::window:
        return s.captureWindowKeys;
    case Capture::Mode::screen:
        break;
    }
    return s.captureScreenKeys;
}

} // namespace

// These words are both the row's title and the accessible description of its shortcut field, so
// the two stay the same.
QString CapturePane::modeTitle(Capture::Mode mode) {
    switch (mode.value()) {
    case Capture::Mode::selection:
        return QStringLiteral("Capture Selection");
    case Capture::Mode::window:
        return QStringLiteral("Capture Window");
    case Capture::Mode::screen:
        break;
    }
    return QStringLiteral("Capture Screen");
}

// The wording depends on whether the desktop captures through its own dialog. For a window that
// gives "Choose a window in the desktop's screenshot dialog." with the dialog and "Click a
// window." without it.
QString CapturePane::modeDetail(Capture::Mode mode, const DesktopTraits& desktop) {
    switch (mode.value()) {
    case Capture::Mode::selection:
        return desktop.captureInDialog() ? QStringLiteral("Choose an area in the desktop's screenshot dialog.")
                                         : QStringLiteral("Drag a rectangle, or click a window.");
    case Capture::Mode::window:
        return desktop.captureInDialog() ? QStringLiteral("Choose a window in the desktop's screenshot dialog.")
                                         : QStringLiteral("Click a window.");
    case Capture::Mode::screen:
        break;
    }
    // The desktop's portal gives every display in one picture.
    return desktop.captureInDialog() ? QStringLiteral("Every display, in one picture.")
                                     : QStringLiteral("Every display, one file each.");
}

QString CapturePane::routeOnDetail(const DesktopTraits& desktop) {
    using PlatformWords::say;
    // Tested first, so this sentence wins when both lists have entries. "Named above" points to
    // the note at the top of the card, which refresh() fills from the same desktop traits.
    if (!desktop.keysTakeNothing().isEmpty())
        return QStringLiteral("On. On this desktop no screenshot key named above is known to bring up the card; "
                              "the Extra Shortcuts below do.");
    if (!desktop.someKeysLost().isEmpty())
        return say(QStringLiteral("On. Each shot of the keys named above goes to the card instead of the computer's "
                                  "usual folder."));
    return say(QStringLiteral("On. Each shot goes to the card instead of the computer's usual folder."));
}

QString CapturePane::refusedLine(const QList<Capture::Mode>& refused) {
    // The short form gives neither a reason for each mode nor a desktop name; refresh() uses the
    // longer one with both.
    return refusedLine(refused, nullptr, QString());
}

QString CapturePane::refusedLine(const QList<Capture::Mode>& refused, const ShortcutRefusal::Why& why,
                                 const QString& desktop) {
    return ShortcutRefusal::pageLine(refused, why, desktop);
}

CapturePane::CapturePane(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    using PlatformWords::say;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    // Captures this by value and is itself copied into the click handlers, because they run long
    // after the constructor has returned. The edits passed to it refer to the handler's own
    // argument, so an edit is valid only until its handler returns.
    const auto change = [this](std::function<void(AppSettings&)> edit) { m_model.changeSettings(edit); };

    m_screenshots = new Card(QStringLiteral("Your Screenshots"), MacKeys::captureNote(), this);
    const QString routeTitle = say(QStringLiteral("Catch the computer's screenshots"));
    m_route = deckSwitch(routeTitle);
    // Connected to clicked, not toggled: setChecked() in refresh() emits toggled but never
    // clicked, so showing a stored setting does not write it back. The other switches rely on this
    // too.
    connect(m_route, &QAbstractButton::clicked, this,
            [change](bool on) { change([&](AppSettings& s) { s.routeMacShortcuts = on; }); });
    // The detail starts empty here and in the rows below that depend on settings; refresh() writes
    // it before the constructor ends.
    m_routeRow = new Row(routeTitle, QString(), false, m_route);
    m_screenshots->addRow(m_routeRow);

    m_resume = new DeckButton(QStringLiteral("Resume"), PrimaryButtonStyle{true, std::nullopt});
    m_resume->setAccessibleName(QStringLiteral("Resume"));
    connect(m_resume, &QAbstractButton::clicked, this, [this] { m_model.resume(); });
    m_pausedRow =
        new Row(QStringLiteral("Paused from the menu"),
                QStringLiteral("The menu's Pause Catching row did this. Resume brings every shot to the "
                               "card again."),
                false, m_resume);
    m_screenshots->addRow(m_pausedRow);

    const QString thumbnailTitle = say(QStringLiteral("Show the computer's own thumbnail too"));
    m_thumbnail = deckSwitch(thumbnailTitle);
    // The switch says "show" while the setting says "hide", so the value is turned round here and
    // again in refresh(): switched on, hideMacThumbnail becomes false.
    connect(m_thumbnail, &QAbstractButton::clicked, this,
            [change](bool on) { change([&](AppSettings& s) { s.hideMacThumbnail = !on; }); });
    m_thumbnailRow = new Row(thumbnailTitle, QString(), false, m_thumbnail);
    m_screenshots->addRow(m_thumbnailRow);
    // Only where the desktop's screenshot program floats a thumbnail is there one to show.
    m_thumbnailRow->setVisible(ScreencaptureDefaults::floatsThumbnail());

    m_recordings = deckSwitch(QStringLiteral("Catch screen recordings too"));
    connect(m_recordings, &QAbstractButton::clicked, this,
            [change](bool on) { change([&](AppSettings& s) { s.routeRecordings = on; }); });
    m_recordingsRow = new Row(QStringLiteral("Catch screen recordings too"), QString(), true, m_recordings);
    m_screenshots->addRow(m_recordingsRow);

    m_dropboxButton =
        new DeckButton(QStringLiteral("How to stop it"), OutlineButtonStyle{true, std::nullopt});
    m_dropboxButton->setAccessibleName(QStringLiteral("How to stop it"));
    // The page does not show the help itself; whoever listens to helpAsked does.
    connect(m_dropboxButton, &QAbstractButton::clicked, this,
            [this] { Q_EMIT helpAsked(HelpTopic::dropbox); });
    auto* dropboxContent = new QWidget;
    auto* dropboxRow = new QHBoxLayout(dropboxContent);
    dropboxRow->setContentsMargins(0, 0, 0, 0);
    dropboxRow->addWidget(m_dropboxButton);
    // Keeps the button at its own width on the left instead of across the row.
    dropboxRow->addStretch(1);
    m_dropbox = new Stack(QStringLiteral("Dropbox is taking your screenshots first"),
                          "Dropbox's own screenshot feature grabs each shot first; " + Branding::productName +
                              " picks it up from Dropbox's folder a beat later.",
                          false, dropboxContent);
    m_screenshots->addRow(m_dropbox);
    m_wayland = new Stack(DisplayPlatform::nativeWaylandTitle(), DisplayPlatform::nativeWaylandLimits(), false,
                          nullptr);
    // Decided once, when the page is built; refresh() does not look at it again.
    m_wayland->setVisible(DisplayPlatform::nativeWayland());
    m_screenshots->addRow(m_wayland);
    column->addWidget(m_screenshots);

    m_shortcuts =
        new Card(QStringLiteral("Extra Shortcuts"),
                 QStringLiteral("Optional. The same captures, on keys of your own, for a day when you "
                                "want them. Click a box, then press the keys."),
                 this);
    // The capture details below use these traits for the life of the page, while refresh() reads
    // the traits anew for its own sentences.
    const DesktopTraits desktop = DesktopTraits::current();
    // field() uses the mode's numeric value as an index into m_fields, so the order of this list
    // has to match those values. A new mode needs its place here and a case in keysOf().
    for (const Capture::Mode mode : {Capture::Mode(Capture::Mode::selection), Capture::Mode(Capture::Mode::window),
                                     Capture::Mode(Capture::Mode::screen)}) {
        const QString detail = modeDetail(mode, desktop);
        const Capture::Mode captured = mode;
        auto* field = new ShortcutField(
            [this, captured] {
                // keysOf() needs settings it may modify, so it gets a local copy. The lambda
                // returns by value, which copies the keys out before s is destroyed.
                AppSettings s = m_model.settings();
                return keysOf(s, captured);
            },
            [this, captured](std::optional<KeyCombo> combo) {
                // An empty combo is stored as it is, which leaves the mode without a shortcut.
                m_model.changeSettings([&](AppSettings& s) { keysOf(s, captured) = combo; });
            },
            ShortcutListener::servicesFor(m_model), m_model.settings().routeMacShortcuts);
        field->setAccessibleDescription(modeTitle(mode));
        m_fields << field;
        m_shortcuts->addRow(new Row(modeTitle(mode), detail, mode == Capture::Mode::selection, field));
    }
    m_refused = new Stack(std::nullopt, QString(), false, nullptr);
    m_shortcuts->addRow(m_refused);
    // The flag is true here and false for m_refused above, and refresh() looks for a KeySentence
    // in this Stack but for a DeckLabel in that one. Changing the flag means checking that lookup
    // as well.
    m_desktopRefused = new Stack(std::nullopt, QString(), true, nullptr);
    m_shortcuts->addRow(m_desktopRefused);
    column->addWidget(m_shortcuts);

    // All three connections lead to refresh(), which works everything out again, so two signals
    // for one change do no harm.
    connect(&m_model, &AppModel::changed, this, &CapturePane::refresh);
    connect(&m_model, &AppModel::settingsChanged, this, &CapturePane::refresh);
    connect(&KeyTakers::shared(), &KeyTakers::changed, this, &CapturePane::refresh);
    refresh();
}

ShortcutField* CapturePane::field(Capture::Mode mode) const {
    // value() gives a null pointer for an index outside the list, where operator[] would not be
    // allowed.
    return m_fields.value(int(mode.value()));
}

void CapturePane::refresh() {
    using PlatformWords::say;
    const AppSettings& s = m_model.settings();
    // Read again on every refresh, because these keys belong to the system and can change without
    // the model knowing.
    const MacShortcuts::Shortcuts shortcuts = MacShortcuts::readWithWindow();
    const MacShortcuts::Map& keys = shortcuts.map;
    const DesktopTraits desktop = DesktopTraits::current();
    PaneRows::setNote(m_screenshots, MacKeys::captureNote(keys, shortcuts.window, desktop));

    m_route->setChecked(s.routeMacShortcuts);
    QString routeDetail;
    // The order decides which sentence wins: off comes before paused, and paused before on. With
    // catching off and pausedUntil still set, the detail therefore begins with "Off."
    if (!s.routeMacShortcuts)
        routeDetail = say("Off. The computer saves screenshots to " + m_model.previousLocationLabel() +
                          " as before, and " + Branding::productName + " only sees its own captures.");
    else if (s.pausedUntil)
        routeDetail = Pause::detail(*s.pausedUntil, m_model.now(), QTimeZone::systemTimeZone());
    else
        routeDetail = routeOnDetail(desktop);
    PaneRows::setDetail(m_routeRow, routeDetail);

    m_pausedRow->setVisible(m_model.isPaused());

    // Shared by the thumbnail and recordings rows, which do nothing while catching is off; it
    // tells the user what to turn on first.
    const QString first = say(QStringLiteral("Turn on Catch the computer's screenshots first."));
    m_thumbnail->setChecked(!s.hideMacThumbnail);
    // Disabling leaves the stored choice alone: the switch still shows it, and it counts again
    // once catching is on.
    m_thumbnail->setEnabled(s.routeMacShortcuts);
    PaneRows::setDetail(
        m_thumbnailRow,
        s.routeMacShortcuts
            ? say(QStringLiteral("The small picture the system floats in the corner. Off, the card is "
                                 "the only thing that appears."))
            : first);

    m_recordings->setChecked(s.routeRecordings);
    m_recordings->setEnabled(s.routeMacShortcuts);
    QString recordingsDetail;
    // Checked in the same order as the enabled state: without catching, the hint replaces both
    // other sentences. When no toolbar keys are known, value_or fills in, and the text reads "A
    // recording from the screenshot toolbar gets a card like a shot".
    if (!s.routeMacShortcuts)
        recordingsDetail = first;
    else if (s.routeRecordings)
        recordingsDetail = say(
            QStringLiteral("On. A recording from the ") +
            MacShortcuts::caps(MacShortcuts::Capture::toolbar, keys).value_or(QStringLiteral("screenshot")) +
            QStringLiteral(" toolbar gets a card like a shot, and goes where you tick."));
    else
        recordingsDetail = say("Off. The computer saves recordings to " +
                               m_model.previousRecordingLocationLabel() + " as before.");
    PaneRows::setDetail(m_recordingsRow, recordingsDetail);
    // Where the desktop's recorder saves nothing the inbox catches, or nothing caught answers its
    // key on this display, the row would promise a card that never comes.
    m_recordingsRow->setVisible(MacShortcuts::recordingsCaught(keys, desktop));

    m_dropbox->setVisible(m_model.dropboxTakingShots());

    for (ShortcutField* field : m_fields) {
        // Set before the field's own refresh(), so that it works with the new routing state.
        field->setMacKeysRouted(s.routeMacShortcuts);
        field->refresh();
    }
    const HotKeys& hotKeys = m_model.hotKeys();
    // Asks the hot keys for the reason behind each refused mode. The lambda holds hotKeys by
    // reference, which is enough for use during this call.
    QString refused = refusedLine(
        hotKeys.refused(), [&hotKeys](Capture::Mode mode) { return hotKeys.refusal(mode); },
        DesktopHotKeys::sessionDesktop());
    // Adds a second sentence, with a blank only when there is a first: "A" and "B" give "A B", and
    // "B" alone gets no leading blank. The brackets are needed because + binds tighter than the
    // conditional.
    if (hotKeys.onlyXWindows())
        refused = (refused.isEmpty() ? QString() : refused + QLatin1Char(' ')) + ShortcutRefusal::onlyXWindows();
    // The Stack offers no setter used here, so its text label is looked up; the last DeckLabel
    // found takes the text, and nothing is written if there is none.
    if (const QList<DeckLabel*> labels = m_refused->findChildren<DeckLabel*>(); !labels.isEmpty())
        labels.last()->setText(refused);
    // Hidden when nothing was refused, so no empty row stays in the card.
    m_refused->setVisible(!refused.isEmpty());
    // Several refusals become one line with blanks between them. An empty list joins to an empty
    // string, which hides the row below.
    const QString desktopRefused = hotKeys.desktopRefusals().join(QLatin1Char(' '));
    if (KeySentence* line = m_desktopRefused->findChild<KeySentence*>()) line->setMarkup(desktopRefused);
    m_desktopRefused->setVisible(!desktopRefused.isEmpty());
}

void CapturePane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // What answers the desktop's keys may have changed since the page last showed.
    MacShortcuts::lookWhoAnswers();
    // Called directly and after the lookup was asked for, so the page also picks up system changes
    // that came without any signal while it was hidden.
    refresh();
}
