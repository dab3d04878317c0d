#pragma once

#include "platform/MediaInfo.h"

#include <QMutex>
#include <QWaitCondition>

#include <atomic>

// A MediaInfo double: answers with fixed facts, counts the calls, can hold measuring callers until
// released (or until their stop flag rises), and installs itself as the shared one for its lifetime.
class FakeMediaInfo final : public MediaInfo {
public:
    FakeMediaInfo() { MediaInfo::replaceShared(this); }
    ~FakeMediaInfo() override {
        release();
        MediaInfo::replaceShared(nullptr);
    }

    void setFacts(const Facts& facts) {
        QMutexLocker lock(&m_lock);
        m_facts = facts;
    }
    void hold() {
        QMutexLocker lock(&m_lock);
        m_held = true;
    }
    void release() {
        QMutexLocker lock(&m_lock);
        m_held = false;
        m_changed.wakeAll();
    }
    int measured() const { return m_measured.load(); }
    int waiting() const { return m_waiting.load(); }

    Facts measure(const QString&, qint64, const std::atomic<bool>* stop) override {
        ++m_measured;
        QMutexLocker lock(&m_lock);
        ++m_waiting;
        while (m_held && !(stop && stop->load()))
            m_changed.wait(&m_lock, 20);
        --m_waiting;
        return (stop && stop->load()) ? Facts{} : m_facts;
    }
    std::optional<QImage> poster(const QString&, double, qint64, const std::atomic<bool>*) override {
        return std::nullopt;
    }

private:
    mutable QMutex m_lock;
    QWaitCondition m_changed;
    Facts m_facts;
    bool m_held = false;
    std::atomic<int> m_measured{0};
    std::atomic<int> m_waiting{0};
};
