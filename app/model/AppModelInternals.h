#pragma once

// What the files of the application model share: small texts, the busy count's token and what a
// shot carries from its arrival to its finishing. Only the model's own files include it.
#include "model/AppModel.h"
#include "records/CoreError.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <deque>
#include <functional>
#include <mutex>

namespace AppModelDetail {

inline const QString kTrue = QStringLiteral("true");
inline const QString kFalse = QStringLiteral("false");

inline QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

inline QString describe(const std::exception& error) {
    if (const auto* core = dynamic_cast<const CoreError*>(&error)) return core->sentence();
    return QString::fromLocal8Bit(error.what());
}

// A path with the home folder written as "~".
inline QString abbreviatingHome(const QString& path) {
    const QString home = QDir::homePath();
    if (path == home) return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/'))) return QLatin1Char('~') + path.mid(home.size());
    return path;
}

} // namespace AppModelDetail

using namespace AppModelDetail;

// One unit of the model's busy count: raised when made, lowered exactly once, by release() or
// when the last holder lets go of it, whichever comes first.
class BusyToken {
public:
    explicit BusyToken(AppModel* model) : m_model(model) { m_model->raiseBusy(); }
    ~BusyToken() { release(); }
    BusyToken(const BusyToken&) = delete;
    BusyToken& operator=(const BusyToken&) = delete;

    void release() {
        if (m_released) return;
        m_released = true;
        if (m_model) m_model->lowerBusy();
    }

private:
    QPointer<AppModel> m_model;
    bool m_released = false;
};

// What one shot's finishing carries from the card's result to its Shot Log line.
struct AppModel::FinishRun {
    Shot shot;
    ShotCard::Result result;
    bool preCopied = false;
    std::optional<Clipboard::Saved> saved;
    std::optional<qint64> change;            // the change count right after our own copy
    std::optional<ClipboardForm> copiedForm; // the form that copy used
    QSet<DestinationKind> on;
    QList<Delivery> deliveries;
    bool inDropbox = false;
    std::shared_ptr<BusyToken> busy;
};

// The clipboard hand-off from a shot's arrival to its finishing.
struct AppModel::Handoff {
    bool preCopied = false;
    std::optional<Clipboard::Saved> saved;
    std::optional<qint64> change;
    std::optional<ClipboardForm> form;
};

// The Shot Log's edits waiting for the files thread, oldest first. Each is taken out before it runs,
// so that every edit runs once, on whichever thread takes it, and one thread runs them at a time, so
// that they are done in their order.
struct AppModel::Edits {
    std::mutex lock;
    std::mutex order; // held by the thread running edits
    std::deque<std::function<void()>> waiting;

    void add(std::function<void()> edit) {
        const std::lock_guard hold(lock);
        waiting.push_back(std::move(edit));
    }
    bool pending() {
        const std::lock_guard hold(lock);
        return !waiting.empty();
    }
    // Runs the edits waiting now and those added meanwhile, in their order, after the edit another
    // thread runs now.
    void run() {
        const std::lock_guard running(order);
        for (;;) {
            std::function<void()> next;
            {
                const std::lock_guard hold(lock);
                if (waiting.empty()) return;
                next = std::move(waiting.front());
                waiting.pop_front();
            }
            next();
        }
    }
};
