#pragma once

#include "platform/MediaInfo.h"

#include <QMutex>

#include <atomic>

// A MediaInfo double: answers with fixed facts, counts the calls, and installs itself as the shared
// one for its lifetime.
class FakeMediaInfo final : public MediaInfo {
public:
    FakeMediaInfo() { MediaInfo::replaceShared(this); }
    ~FakeMediaInfo() override { MediaInfo::replaceShared(nullptr); }

    void setFacts(const Facts& facts) {
        QMutexLocker lock(&m_lock);
        m_facts = facts;
    }
    int measured() const { return m_measured.load(); }

    Facts measure(const QString&, qint64, const std::atomic<bool>*) override {
        ++m_measured;
        QMutexLocker lock(&m_lock);
        return m_facts;
    }
    std::optional<QImage> poster(const QString&, double, qint64, const std::atomic<bool>*) override {
        return std::nullopt;
    }

private:
    mutable QMutex m_lock;
    Facts m_facts;
    std::atomic<int> m_measured{0};
};
