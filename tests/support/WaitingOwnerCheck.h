#pragma once

#include "platform/OwnerCheck.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <utility>

// An owner check that holds every call until the test answers all calls made so far.
class WaitingOwnerCheck : public OwnerCheck {
public:
    QStringList reasons;
    QList<std::function<void(Outcome)>> pending;

    void evaluate(const QString& reason, std::function<void(Outcome)> done) override {
        reasons << reason;
        pending << std::move(done);
    }
    void answer(Outcome::Kind kind, const QString& sentence = {}) {
        const auto calls = std::exchange(pending, {});
        for (const auto& done : calls)
            done(Outcome{kind, sentence});
    }
};
