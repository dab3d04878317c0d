/*
 * Holds one presented shot until its choices are handed back, at most once per presentation.
 * present() stores the completion and starts the countdown; the timer, send() or dismiss() then
 * takes the completion away before calling it, so a set m_completion means an answer is still
 * owed. After send(), showOutcome() accepts the deliveries of that same shot and starts a second
 * timer that hides the card. Both timers capture `this`, so the destructor cancels them.
 */
#include "model/MinimalCard.h"

#include "records/FlightRecorder.h"

#include <algorithm>

MinimalCard::MinimalCard(Scheduler& scheduler, std::function<bool()> keepSource)
    : m_scheduler(scheduler), m_keepSource(std::move(keepSource)) {}

MinimalCard::~MinimalCard() {
    stopCountdown();
    cancelOutcomeHide();
}

void MinimalCard::present(const Shot& shot, const QSet<DestinationKind>& on, qint64 seconds, HUDCorner,
                          Completion completion) {
    // A shot still owed an answer goes out with its current choices first; overwriting
    // m_completion would leave its caller waiting.
    if (m_completion) send();
    // The hide timer of an earlier outcome would otherwise take down the new card.
    cancelOutcomeHide();
    m_completion = std::move(completion);
    m_shot = shot;
    m_result = Result{};
    m_result.on = on;
    m_result.keep = m_keepSource ? m_keepSource() : false;
    m_deliveries.clear();
    m_phase = Phase::choosing;
    m_visible = true;
    stopCountdown();
    // The countdown lasts at least two seconds: 0 gives 2000 ms, 7 gives 7000 ms.
    m_countdown = m_scheduler.after(std::max<qint64>(seconds, 2) * 1000, [this] {
        // The fired timer's handle is spent, so it is zeroed before send() reaches
        // stopCountdown().
        m_countdown = 0;
        send();
    });
    FlightRecorder::shared().record(QStringLiteral("card-shown"), {{QStringLiteral("on"), onField(on)}});
}

void MinimalCard::send() {
    if (!m_completion) return;
    // Emptied before the call, so a completion that calls back into send() or dismiss() finds
    // nothing owed.
    Completion completion = std::move(m_completion);
    m_completion = nullptr;
    stopCountdown();
    Result result = m_result;
    // A private shot drops its other choices, but in the copy: m_result stays as chosen.
    if (result.isPrivate) {
        result.on.clear();
        result.keep = result.makeDefault = result.textCopied = result.markedUp = false;
    }
    const auto yes = [](bool b) { return b ? QStringLiteral("yes") : QStringLiteral("no"); };
    FlightRecorder::shared().record(QStringLiteral("card-send"),
                                    {{QStringLiteral("on"), onField(result.on)},
                                     {QStringLiteral("keep"), yes(result.keep)},
                                     {QStringLiteral("make-default"), yes(result.makeDefault)},
                                     {QStringLiteral("private"), yes(result.isPrivate)}});
    // Set before the completion runs, because showOutcome() refuses deliveries in any other phase.
    m_phase = Phase::sending;
    completion(result);
}

void MinimalCard::dismiss() {
    if (!m_completion) return;
    Completion completion = std::move(m_completion);
    m_completion = nullptr;
    stopCountdown();
    FlightRecorder::shared().record(QStringLiteral("card-dismissed"));
    Result result;
    result.dismissed = true;
    completion(result);
    hide();
}

bool MinimalCard::showOutcome(const QList<Delivery>& deliveries, const QString& shotID) {
    // An empty list counts as success, since any_of() over nothing is false.
    const bool failed =
        std::any_of(deliveries.begin(), deliveries.end(), [](const Delivery& d) { return !d.ok; });
    // Late deliveries of a replaced shot, or a second outcome for the same one, are recorded but
    // not shown.
    if (m_phase != Phase::sending || !m_shot || m_shot->id != shotID) {
        FlightRecorder::shared().record(
            QStringLiteral("outcome-not-shown"),
            {{QStringLiteral("ok"), failed ? QStringLiteral("false") : QStringLiteral("true")}});
        return false;
    }
    m_deliveries = deliveries;
    m_phase = Phase::done;
    cancelOutcomeHide();
    m_outcomeHide = m_scheduler.after(failed ? failedOutcomeMs : outcomeMs, [this] {
        m_outcomeHide = 0;
        hide();
    });
    return true;
}

std::optional<Shot> MinimalCard::currentShot() const {
    if (m_phase != Phase::choosing) return std::nullopt;
    return m_shot;
}

void MinimalCard::hide() {
    m_visible = false;
    stopCountdown();
}

void MinimalCard::stopCountdown() {
    if (m_countdown) m_scheduler.cancel(m_countdown);
    m_countdown = 0;
}

void MinimalCard::cancelOutcomeHide() {
    if (m_outcomeHide) m_scheduler.cancel(m_outcomeHide);
    m_outcomeHide = 0;
}
