#pragma once

#include "records/AppSettings.h"
#include "records/Delivery.h"
#include "records/Shot.h"

#include <QList>
#include <QSet>

#include <functional>

// Sends shots to their destinations for the application model. The work runs off the main thread;
// every completion runs on the main thread, exactly once. `answered`, when set, hears each
// destination's Delivery as soon as that destination answered, on whichever thread it answered (a
// busy main thread does not hold it up), before `done`; a destination that did not answer within
// its time limit is not heard of there.
class Deliverer {
public:
    using Answered = std::function<void(const Delivery&)>;
    virtual ~Deliverer() = default;
    // One Delivery per kind of `kinds`, clipboard first, then in destination order.
    virtual void deliver(const Shot& shot, const QSet<DestinationKind>& kinds, const AppSettings& settings,
                         std::function<void(QList<Delivery>)> done, Answered answered) = 0;
    // The shot into the Hidden album of the photo library; one Delivery of kind photos.
    virtual void deliverPrivately(const Shot& shot, const AppSettings& settings,
                                  std::function<void(Delivery)> done, Answered answered) = 0;
};
