#pragma once

#include "model/Deliverer.h"

#include <QObject>

// The real deliveries: Router on its own threads, results back on the main thread.
class RouterDeliverer final : public QObject, public Deliverer {
    Q_OBJECT
public:
    static RouterDeliverer& shared();

    void deliver(const Shot& shot, const QSet<DestinationKind>& kinds, const AppSettings& settings,
                 std::function<void(QList<Delivery>)> done, Answered answered) override;
    void deliverPrivately(const Shot& shot, const AppSettings& settings, std::function<void(Delivery)> done,
                          Answered answered) override;
};
