#pragma once

#include "welcome/WelcomeState.h"

#include "intake/MacShortcuts.h"
#include "platform/DesktopTraits.h"

#include <QWidget>

class AppModel;
class Card;
class CardSketch;
class DeckButton;
class KeySentence;
class StepHead;

// The tour's first step: nothing about taking screenshots changes; a drawing of the card with the
// destinations that start on; what the card's controls do; and a test shot through the capture
// program, whose card then appears in its corner like any other, the tour keeping out of its way.
class WelcomeStepOne : public QWidget {
    Q_OBJECT
public:
    WelcomeStepOne(AppModel& model, WelcomeState& state, QWidget* parent = nullptr);

    // The sentence under the test-shot button for a phase of the shot, in the kit's markup: a
    // crosshair to drag, or the desktop's own screenshot dialog where captures go through it (on
    // GNOME, one that asks what to grab and then to share it, the card coming in its corner); the
    // desktop's selection key named only where its shots are caught.
    static QString shotCaption(const WelcomeState::ShotPhase& phase, HUDCorner corner,
                               const MacShortcuts::Map& shortcuts,
                               const DesktopTraits& desktop = DesktopTraits::current());
    // The card's note naming the desktop's own screenshot shortcuts whose shots are caught and what
    // happens to the others on this display, or, where none takes a shot that is caught, saying so
    // and pointing to Vantrel's own keys on the Capture page.
    static QString cardNote(const MacShortcuts::Map& shortcuts, const std::optional<KeyCombo>& window,
                            const DesktopTraits& desktop = DesktopTraits::current());
    // The sentence about Copy Text, Mark Up and, where the desktop's recorder is caught, recordings.
    static QString recordingSentence(const MacShortcuts::Map& shortcuts,
                                     const DesktopTraits& desktop = DesktopTraits::current());
    // The step's title and its opening paragraph: catching every screenshot taken the usual way
    // where the desktop's keys are caught, the person's way with Vantrel's own shortcuts where none
    // is, and the keys that are caught beside those shortcuts where only some are.
    static QString title(const DesktopTraits& desktop = DesktopTraits::current());
    static QString ledeText(const DesktopTraits& desktop = DesktopTraits::current());
    // The sentence about the card's keys, and dropping a picture on the panel mark where the panel
    // takes drops.
    static QString keysSentence(const DesktopTraits& desktop = DesktopTraits::current());

    CardSketch* sketch() const { return m_sketch; }
    DeckButton* shotButton() const { return m_shot; }
    // The caption shown now: the muted one, or the warning one after a refusal.
    KeySentence* caption() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void follow();

    AppModel& m_model;
    WelcomeState& m_state;
    StepHead* m_head = nullptr;
    KeySentence* m_lede = nullptr;
    Card* m_card = nullptr;
    CardSketch* m_sketch = nullptr;
    KeySentence* m_recording = nullptr;
    DeckButton* m_shot = nullptr;
    KeySentence* m_caption = nullptr;
    KeySentence* m_refusal = nullptr;
};
