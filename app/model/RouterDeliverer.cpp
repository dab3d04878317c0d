/*
 * Passes deliveries on to Router and adds a report for each destination that answers. Both methods
 * give Router this object, the caller's completion and a runner from telling(), which wraps the
 * standard race so that `answered` hears a result before the race's own completion does.
 */
#include "model/RouterDeliverer.h"

#include "delivery/Router.h"

RouterDeliverer& RouterDeliverer::shared() {
    static RouterDeliverer* deliverer = new RouterDeliverer; // lives as long as the process
    return *deliverer;
}

namespace {

// The standard runner, telling `answered` of each destination's answer on the thread that has it.
Router::Runner telling(Deliverer::Answered answered) {
    Router::Runner runner = Router::Runner::standard();
    if (!answered) return runner;
    // The capture copies the standard race before the assignment replaces it; the wrapper
    // therefore calls the standard one and not itself.
    runner.race = [race = runner.race, answered](DestinationKind kind, double seconds,
                                                 Router::Runner::Operation operation,
                                                 std::function<void(std::optional<Delivery>)> done) {
        race(kind, seconds, std::move(operation),
             [answered, done = std::move(done)](std::optional<Delivery> result) {
                 // Reported before the move on the next line empties it. A race without a result
                 // still reaches `done`.
                 if (result) answered(*result);
                 done(std::move(result));
             });
    };
    return runner;
}

} // namespace

void RouterDeliverer::deliver(const Shot& shot, const QSet<DestinationKind>& kinds, const AppSettings& settings,
                              std::function<void(QList<Delivery>)> done, Answered answered) {
    Router::deliver(shot, kinds, settings, this, std::move(done), telling(std::move(answered)));
}

void RouterDeliverer::deliverPrivately(const Shot& shot, const AppSettings& settings,
                                       std::function<void(Delivery)> done, Answered answered) {
    Router::deliverPrivately(shot, settings, this, std::move(done), telling(std::move(answered)));
}
