#pragma once

#include "model/ShotCard.h"
#include "platform/Clock.h"

#include <functional>

// A card without a window: it holds the presented shot through its countdown and then sends it
// with the starting destinations and the starting Keep state, going through the phases choosing,
// sending and done like the full card, with the same records. It serves where there is no widget
// application to show a window in.
class MinimalCard final : public ShotCard {
public:
    enum class Phase { idle, choosing, sending, done };

    // `keepSource` gives the starting state of the Keep switch at each presentation.
    MinimalCard(Scheduler& scheduler, std::function<bool()> keepSource);
    ~MinimalCard() override;

    void present(const Shot& shot, const QSet<DestinationKind>& on, qint64 seconds, HUDCorner corner,
                 Completion completion) override;
    bool showOutcome(const QList<Delivery>& deliveries, const QString& shotID) override;
    std::optional<Shot> currentShot() const override;
    void send() override;
    void hide() override;

    // The user forgets the shot: the completion gets the forget result and the card hides.
    void dismiss();

    Phase phase() const { return m_phase; }
    bool visible() const { return m_visible; }
    // The choices the card would hand back now.
    Result& choices() { return m_result; }
    const QList<Delivery>& deliveries() const { return m_deliveries; }

    // How long the outcome stays up: longer after a failure.
    static constexpr qint64 outcomeMs = 1600;
    static constexpr qint64 failedOutcomeMs = 8000;

private:
    void stopCountdown();
    void cancelOutcomeHide();

    Scheduler& m_scheduler;
    std::function<bool()> m_keepSource;
    Phase m_phase = Phase::idle;
    bool m_visible = false;
    std::optional<Shot> m_shot;
    Result m_result;
    Completion m_completion;
    QList<Delivery> m_deliveries;
    Scheduler::Handle m_countdown = 0;
    Scheduler::Handle m_outcomeHide = 0;
};
