#pragma once

#include "card/CardFooter.h"
#include "card/CardModel.h"

#include <QWidget>

class CardCountdown;
class CardTick;
class DeckButton;
class DeckLabel;
class Scheduler;

// The footer of the card, below the chips: while choosing, the countdown bar, the ticks, the send,
// open and forget buttons, Copy Text and Mark Up and the note; while sending, a progress row; when
// done, the outcome sentence or the failures with a way to the settings. It keeps no state: refresh()
// lays it out again from the model.
class CardFooterView : public QWidget {
    Q_OBJECT
public:
    // `scheduler` turns the sending row's progress wheel.
    CardFooterView(CardModel& model, Scheduler& scheduler, QWidget* parent = nullptr);
    ~CardFooterView() override;

    // Takes the model's state again (called on every change of the model).
    void refresh();
    // The picture editor that Mark Up opens, named in its help.
    void setEditorName(const QString& name);

    // The controls, for the card's tests.
    CardTick* tick(CardFooter::Tick which) const;
    DeckButton* sendButton() const { return m_send; }
    DeckButton* openButton() const { return m_open; }
    DeckButton* forgetButton() const { return m_forget; }
    DeckButton* copyTextButton() const { return m_copyText; }
    DeckButton* markUpButton() const { return m_markUp; }
    DeckButton* settingsButton() const { return m_settings; }

private:
    void buildChoosing();
    void buildSending(Scheduler& scheduler);
    void buildDone();

    CardModel& m_model;
    QString m_editor = QStringLiteral("the picture editor");

    QWidget* m_choosing = nullptr;
    CardCountdown* m_countdown = nullptr;
    CardTick* m_keep = nullptr;
    CardTick* m_makeDefault = nullptr;
    CardTick* m_private = nullptr;
    DeckLabel* m_privateLine = nullptr;
    DeckButton* m_send = nullptr;
    DeckButton* m_open = nullptr;
    DeckButton* m_forget = nullptr;
    QWidget* m_textRow = nullptr;
    DeckButton* m_copyText = nullptr;
    DeckButton* m_markUp = nullptr;
    DeckLabel* m_note = nullptr;

    QWidget* m_sending = nullptr;

    QWidget* m_done = nullptr;
    DeckLabel* m_summary = nullptr;
    DeckLabel* m_failures = nullptr;
    DeckButton* m_settings = nullptr;
};
