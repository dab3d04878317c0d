#pragma once

#include "welcome/WelcomeState.h"

#include "deck/Deck.h"

#include <QUrl>
#include <QWidget>

class AppModel;
class DeckButton;
class DeckLabel;
class QProgressBar;
class QVBoxLayout;

// The tour's fourth step: Link, an upload of each shot to a bucket the user owns with its public
// address on the clipboard. What a bucket is, where to make one, the settings window's own Link
// fields, a test upload, and whether Link is ready for the card, with its "On the card by default"
// switch.
class WelcomeLink : public QWidget {
    Q_OBJECT
public:
    WelcomeLink(AppModel& model, WelcomeState& state, QWidget* parent = nullptr);

    // A storage service whose buckets work with Link.
    struct Service {
        QString name;
        QString line;
        QUrl url;
    };
    static const QList<Service>& services();

    // The sentence under "Try it" and its colour, for a phase of the test.
    static QString testDetail(const WelcomeState::LinkTestPhase& phase);
    static Deck::Token testColor(const WelcomeState::LinkTestPhase& phase);

    DeckButton* testButton() const { return m_test; }
    DeckLabel* testSentence() const { return m_detail; }

private:
    QWidget* testRow();
    void follow();

    AppModel& m_model;
    WelcomeState& m_state;
    DeckLabel* m_detail = nullptr;
    QProgressBar* m_busy = nullptr;
    DeckButton* m_test = nullptr;
    QWidget* m_readiness = nullptr;
    std::optional<bool> m_readyShown;
};
