#include "shell/RouterDeliverer.h"

#include "delivery/Router.h"

#include <QCoreApplication>
#include <QPointer>

#include <thread>

RouterDeliverer& RouterDeliverer::shared() {
    static RouterDeliverer* deliverer = new RouterDeliverer; // lives as long as the process
    return *deliverer;
}

void RouterDeliverer::deliver(const Shot& shot, const QSet<DestinationKind>& kinds,
                              const AppSettings& settings, std::function<void(QList<Delivery>)> done) {
    Router::deliver(shot, kinds, settings, this, std::move(done));
}

void RouterDeliverer::deliverPrivately(const Shot& shot, const AppSettings& settings,
                                       std::function<void(Delivery)> done) {
    QPointer<QObject> receiver(this);
    // Its own thread: the Hidden-album add runs under a time limit that waits on the caller.
    std::thread([shot, settings, receiver, done = std::move(done)] {
        const Delivery delivery = Router::deliverPrivately(shot, settings);
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [receiver, done, delivery] {
                if (receiver) done(delivery);
            },
            Qt::QueuedConnection);
    }).detach();
}
