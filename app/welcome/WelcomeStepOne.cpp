#include "welcome/WelcomeStepOne.h"

#include "platform/KeyTakers.h"
#include "platform/PlatformWords.h"

#include "welcome/CardSketch.h"
#include "welcome/StepHead.h"

#include "deck/Card.h"
#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/KeySentence.h"
#include "deck/Stack.h"
#include "model/AppModel.h"
#include "model/ShotCard.h"

#include "records/Branding.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// The key caps of the desktop's selection shortcut, or words for it when it is turned off.
QString selectionKeys(const MacShortcuts::Map& shortcuts) {
    return MacShortcuts::caps(MacShortcuts::Capture::selection, shortcuts)
        .value_or(QStringLiteral("the computer's own screenshot shortcut"));
}

// Whether the desktop's selection shortcut takes a shot that is caught, so that the test shot can be
// compared with it: not where its keys take nothing, nor where this display sends that key elsewhere.
bool selectionCaught(const MacShortcuts::Map& shortcuts, const DesktopTraits& desktop) {
    using MacShortcuts::Capture;
    if (!desktop.keysTakeNothing().isEmpty()) return false;
    return !MacShortcuts::caps(Capture::selection, shortcuts) ||
           MacShortcuts::caps(Capture::selection, MacShortcuts::caught(shortcuts, desktop));
}

// Where the test shot's card comes: in the corner the settings name, the tour window moving out of
// its way when it stands there (WelcomeWindow::standBeside).
QString cardComes(const QString& cornerWords) {
    return QStringLiteral("the card appears in the ") + cornerWords +
           QStringLiteral(" corner of the screen; this window keeps out of its way.");
}

bool gnomeDialog(const DesktopTraits& desktop) {
    return desktop.captureInDialog() && desktop.desktop == QLatin1String("gnome");
}

} // namespace

QString WelcomeStepOne::shotCaption(const WelcomeState::ShotPhase& phase, HUDCorner corner,
                                    const MacShortcuts::Map& shortcuts, const DesktopTraits& desktop) {
    using Kind = WelcomeState::ShotPhase::Kind;
    const QString cornerWords = label(corner).toLower();
    switch (phase.kind) {
    case Kind::idle:
        // GNOME's dialog is not the one its own key opens: it asks what to grab first, then shows the
        // picture to share, and the card comes in the corner the settings name.
        if (gnomeDialog(desktop))
            return QStringLiteral("GNOME's screenshot dialog opens and asks first: choose what to grab, then Take "
                                  "Screenshot and Share. The card appears in the ") +
                   cornerWords + QStringLiteral(" corner of the screen.");
        // Without a key whose shot is caught there is nothing to compare with.
        if (!selectionCaught(shortcuts, desktop))
            return desktop.captureInDialog()
                       ? QStringLiteral("The desktop's screenshot dialog opens. Take the shot there, and ") +
                             cardComes(cornerWords)
                       : QStringLiteral("The computer's crosshair appears. Drag over anything, and ") +
                             cardComes(cornerWords);
        if (desktop.captureInDialog())
            return QStringLiteral("The desktop's screenshot dialog opens, the way ") + selectionKeys(shortcuts) +
                   QStringLiteral(" does. Take the shot there, and ") + cardComes(cornerWords);
        return QStringLiteral("The computer's crosshair appears, the way ") + selectionKeys(shortcuts) +
               QStringLiteral(" does. Drag over anything, and ") + cardComes(cornerWords);
    case Kind::choosing:
        if (gnomeDialog(desktop))
            return QStringLiteral("Choose what to grab in GNOME's dialog, then Take Screenshot and Share; Cancel "
                                  "takes nothing.");
        if (desktop.captureInDialog())
            return QStringLiteral("Take the shot in the desktop's dialog; closing it cancels.");
        return QStringLiteral("Drag over anything on the screen. [[Esc]] cancels.");
    case Kind::taken:
        return QStringLiteral("The card is in the ") + cornerWords +
               QStringLiteral(" corner of the screen the mouse is on; this window keeps out of its way.");
    case Kind::refused:
        if (phase.message.contains(QStringLiteral("could not create image")))
            return QStringLiteral("The system did not let ") + Branding::productName +
                   QStringLiteral(" take the picture (screen capture is not allowed for it). Press ") +
                   selectionKeys(shortcuts) +
                   QStringLiteral(
                       " instead: the computer takes that one, and the card appears all the same.");
        return QStringLiteral("The system did not take the picture: ") + phase.message + QStringLiteral(".");
    }
    return {};
}

QString WelcomeStepOne::cardNote(const MacShortcuts::Map& shortcuts, const std::optional<KeyCombo>& window,
                                 const DesktopTraits& desktop) {
    // Where the desktop's keys take nothing that is caught, the shots come from Vantrel's own keys.
    if (const QString nothing = desktop.keysTakeNothing(); !nothing.isEmpty())
        return nothing + QStringLiteral(" Take shots with ") + Branding::productName +
               QStringLiteral("'s own Extra Shortcuts, set on the [Capture](") + Branding::urlScheme() +
               QStringLiteral("://settings/capture) page; each one brings up this card:");
    const QString lost = desktop.someKeysLost();
    // GNOME's folder cannot be changed: its shots are moved out of it instead.
    const QString where = desktop.desktop == QLatin1String("gnome")
                              ? QStringLiteral(" moves each new shot out of GNOME's Screenshots folder. ")
                              : QStringLiteral(" only changes where the computer saves the file. ");
    return QStringLiteral("Your shortcuts (") +
           MacShortcuts::trio(MacShortcuts::caught(shortcuts, desktop), MacShortcuts::caught(window, desktop)) +
           QStringLiteral(") stay as they are; ") + Branding::productName + where +
           (lost.isEmpty() ? QString() : lost + QLatin1Char(' ')) + QStringLiteral("Each shot brings up this card:");
}

QString WelcomeStepOne::recordingSentence(const MacShortcuts::Map& shortcuts, const DesktopTraits& desktop) {
    const QString copyAndMarkUp = QStringLiteral(
        "Copy Text copies the words in the shot instead of the picture. Mark Up opens it in your drawing "
        "program to draw on.");
    if (!MacShortcuts::recordingsCaught(shortcuts, desktop)) return copyAndMarkUp;
    return PlatformWords::say(copyAndMarkUp + QStringLiteral(" A recording from the ") +
                              MacShortcuts::caps(MacShortcuts::Capture::toolbar, shortcuts)
                                  .value_or(QStringLiteral("screenshot")) +
                              QStringLiteral(" toolbar gets a card too."));
}

QString WelcomeStepOne::title(const DesktopTraits& desktop) {
    if (!desktop.keysTakeNothing().isEmpty())
        return QStringLiteral("Take Shots with ") + Branding::productName + QStringLiteral("'s Own Shortcuts");
    if (!desktop.someKeysLost().isEmpty())
        return Branding::productName + QStringLiteral(" Catches the Screenshots of the Keys Below");
    return Branding::productName + QStringLiteral(" Catches Every Screenshot");
}

QString WelcomeStepOne::ledeText(const DesktopTraits& desktop) {
    const QString card = QStringLiteral(
        " A card appears in a corner for a few seconds with the places the shot can go; flip any of them, or let "
        "it send on its own.");
    const QString own = Branding::productName + QStringLiteral("'s own shortcuts, set on the [Capture](") +
                        Branding::urlScheme() + QStringLiteral("://settings/capture) page");
    if (!desktop.keysTakeNothing().isEmpty()) return QStringLiteral("Take shots with ") + own + QLatin1Char('.') + card;
    if (!desktop.someKeysLost().isEmpty())
        return QStringLiteral("Take a screenshot with the keys named below, or with ") + own + QLatin1Char('.') +
               card;
    return QStringLiteral("Take a screenshot the way you always have.") + card;
}

QString WelcomeStepOne::keysSentence(const DesktopTraits& desktop) {
    const QString keys = QStringLiteral(
        "After a click on the card, [[1]] to [[6]] flip the chips, [[Return]] sends and [[Esc]] closes the "
        "card with nothing sent.");
    if (!desktop.panelMarkTakesDrops()) return keys;
    return keys + QStringLiteral(" Drop any picture on the panel mark to send it the same way.");
}

WelcomeStepOne::WelcomeStepOne(AppModel& model, WelcomeState& state, QWidget* parent)
    : QWidget(parent), m_model(model), m_state(state) {
    setObjectName(QStringLiteral("welcome-step-1"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The title and the paragraph depend on the desktop's keys: follow() writes them.
    m_head = new StepHead(QStringLiteral("Welcome"), QString());
    layout->addWidget(m_head);
    m_lede = lede(QString());
    layout->addWidget(m_lede);

    auto* inside = new QWidget;
    auto* row = new QHBoxLayout(inside);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    m_sketch = new CardSketch(ShotCard::startsWith(model.settings()), ShotCard::keptOff(model.settings()));
    m_sketch->setFixedWidth(330 + 2 * int(CardSketch::shadowMargin));
    row->addWidget(m_sketch, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(10);
    words->addWidget(
        new KeySentence(QStringLiteral("Each chip is a place. Purple is on; the bar is the time left. "
                                       "Moving the mouse over the card holds it, and Send Now sends at "
                                       "once."),
                        Deck::small(), Deck::Token::ink));
    words->addWidget(new KeySentence(keysSentence(), Deck::small(), Deck::Token::ink));
    // The sentences that name the desktop's keys are written by follow(), which reads them once.
    m_recording = new KeySentence(QString(), Deck::small(), Deck::Token::ink);
    words->addWidget(m_recording);
    m_shot = new DeckButton(QStringLiteral("Take a Shot"), PrimaryButtonStyle{true, {}});
    connect(m_shot, &QAbstractButton::clicked, &m_state, &WelcomeState::takeShot);
    words->addWidget(m_shot, 0, Qt::AlignLeft);
    m_caption = new KeySentence(QString(), Deck::caption(), Deck::Token::muted);
    m_caption->setObjectName(QStringLiteral("shot-caption"));
    words->addWidget(m_caption);
    m_refusal = new KeySentence(QString(), Deck::caption(), Deck::Token::warn);
    m_refusal->setObjectName(QStringLiteral("shot-refusal"));
    words->addWidget(m_refusal);
    words->addStretch(1);
    row->addLayout(words, 1);

    m_card = new Card(QStringLiteral("The Card"), QString());
    m_card->addRow(new Stack(std::nullopt, std::nullopt, false, inside));
    layout->addWidget(m_card);
    layout->addStretch(1);

    connect(&m_model, &AppModel::changed, this, &WelcomeStepOne::follow);
    connect(&m_state, &WelcomeState::shotChanged, this, &WelcomeStepOne::follow);
    connect(&KeyTakers::shared(), &KeyTakers::changed, this, &WelcomeStepOne::follow);
    follow();
}

void WelcomeStepOne::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // What answers the desktop's keys may have changed since the step last showed.
    MacShortcuts::lookWhoAnswers();
}

void WelcomeStepOne::follow() {
    // The desktop's shortcuts are read at every redraw, so a change made there shows here.
    const MacShortcuts::Shortcuts keys = MacShortcuts::readWithWindow();
    const MacShortcuts::Map& shortcuts = keys.map;
    // The drawing ticks what the card would: a destination not set up stays off, its chip dashed.
    m_sketch->setOn(ShotCard::startsWith(m_model.settings()), ShotCard::keptOff(m_model.settings()));
    const DesktopTraits desktop = DesktopTraits::current();
    m_head->titleLabel()->setText(title(desktop));
    m_lede->setMarkup(ledeText(desktop));
    if (auto* note = m_card->header() ? m_card->header()->findChild<KeySentence*>() : nullptr)
        note->setMarkup(cardNote(shortcuts, keys.window));
    m_recording->setMarkup(recordingSentence(shortcuts));
    const WelcomeState::ShotPhase& phase = m_state.shot();
    m_shot->setEnabled(phase.kind != WelcomeState::ShotPhase::Kind::choosing);
    // A refusal is told in the warning colour, everything else in the muted one.
    const bool refused = phase.kind == WelcomeState::ShotPhase::Kind::refused;
    const QString caption = shotCaption(phase, m_model.settings().cardCorner, shortcuts);
    m_caption->setMarkup(refused ? QString() : caption);
    m_caption->setVisible(!refused);
    m_refusal->setMarkup(refused ? caption : QString());
    m_refusal->setVisible(refused);
}

KeySentence* WelcomeStepOne::caption() const {
    return m_refusal->isHidden() ? m_caption : m_refusal;
}
