/*
 * Collects the level and text of each log line in a list behind a mutex, and hands out copies so
 * that a test can read while other threads log.
 */
#pragma once

#include "platform/SystemLog.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <mutex>

// Takes what would go to the system log while it lives, from any thread.
class RecordingSystemLog {
public:
    QList<QPair<SystemLog::Level, QString>> lines() {
        const std::lock_guard hold(m_lock);
        return m_lines;
    }
    QStringList errors() {
        QStringList out;
        for (const auto& [level, text] : lines())
            if (level == SystemLog::Level::error) out << text;
        return out;
    }

private:
    std::mutex m_lock;
    QList<QPair<SystemLog::Level, QString>> m_lines;
    // Declared last, so the lock and the list exist before it and outlive it.
    SystemLog::Scope m_scope{[this](SystemLog::Level level, const QString& text) {
        const std::lock_guard hold(m_lock);
        m_lines << qMakePair(level, text);
    }};
};
