/*
 * Forwards both kinds of delivery to Router, passing this object along with the shot, the settings
 * and the completion callback.
 */
#include "shell/RouterDeliverer.h"

#include "delivery/Router.h"

RouterDeliverer& RouterDeliverer::shared() {
    static RouterDeliverer* deliverer = new RouterDeliverer; // lives as long as the process
    return *deliverer;
}

void RouterDeliverer::deliver(const Shot& shot, const QSet<DestinationKind>& kinds,
                              const AppSettings& settings, std::function<void(QList<Delivery>)> done) {
    // Router receives a bare pointer to this object; the shared instance is never deleted, so that
    // pointer stays valid.
    Router::deliver(shot, kinds, settings, this, std::move(done));
}

void RouterDeliverer::deliverPrivately(const Shot& shot, const AppSettings& settings,
                                       std::function<void(Delivery)> done) {
    Router::deliverPrivately(shot, settings, this, std::move(done));
}
