/*
 * Turns thumbnail requests into cached images. Requests enter a mutex-guarded queue shared with
 * the worker, each started job makes at most one picture, and the result is posted back to the
 * main thread, which alone touches the cache and the asked and failed sets. An id stays in the
 * asked set from its request until its result arrives or it is dropped.
 */
#include "settings/LogThumbnails.h"

#include "platform/MainThread.h"
#include "platform/PictureReader.h"
#include "records/Movie.h"
#include "records/Settle.h"

#include <QFile>
#include <QImageReader>
#include <QPointer>

struct LogThumbnails::Waiting {
    std::mutex lock;
    std::deque<std::pair<QString, QString>> requests; // id and path, oldest first
};

LogThumbnails::LogThumbnails(Maker maker, QObject* parent)
    : QObject(parent), m_maker(std::move(maker)), m_waiting(std::make_shared<Waiting>()) {
    // Costs are counted in KiB, so the limit is 24576; a 200 by 200 image at four bytes a pixel
    // costs 156.
    m_cache.setMaxCost(qsizetype(cacheBytes / 1024));
}

// With the queue emptied, jobs that have not yet taken a request return at once, which shortens
// the wait for the worker.
LogThumbnails::~LogThumbnails() {
    std::lock_guard hold(m_waiting->lock);
    m_waiting->requests.clear();
}

std::optional<QImage> LogThumbnails::picture(const QString& id) const {
    if (const QImage* image = m_cache.object(id)) return *image;
    return std::nullopt;
}

int LogThumbnails::waiting() const {
    std::lock_guard hold(m_waiting->lock);
    return int(m_waiting->requests.size());
}

void LogThumbnails::request(const QString& id, const QString& path) {
    if (m_cache.contains(id) || m_failed.contains(id) || m_asked.contains(id)) return;
    m_asked.insert(id);
    {
        std::lock_guard hold(m_waiting->lock);
        m_waiting->requests.emplace_back(id, path);
        while (m_waiting->requests.size() > size_t(waitingLimit)) {
            // Without this the dropped id would count as asked for ever, and a later request for
            // it would be ignored.
            m_asked.remove(m_waiting->requests.front().first);
            m_waiting->requests.pop_front();
        }
    }
    QPointer<LogThumbnails> self(this);
    const std::shared_ptr<Waiting> waiting = m_waiting;
    const Maker maker = m_maker;
    // The job takes whichever request is newest when it runs, not necessarily the one that started
    // it.
    m_worker.start([self, waiting, maker] {
        std::pair<QString, QString> next;
        {
            std::lock_guard hold(waiting->lock);
            if (waiting->requests.empty()) return; // dropped meanwhile
            next = std::move(waiting->requests.back());
            waiting->requests.pop_back();
        }
        const std::optional<QImage> picture = maker(next.second, maxPixels);
        MainThread::post([self, id = next.first, picture] {
            if (self) self->done(id, picture);
        });
    });
}

void LogThumbnails::done(const QString& id, const std::optional<QImage>& picture) {
    m_asked.remove(id);
    if (picture && !picture->isNull())
        m_cache.insert(id, new QImage(*picture), std::max<qsizetype>(1, picture->sizeInBytes() / 1024));
    else
        m_failed.insert(id);
    Q_EMIT ready(id);
}

std::optional<QImage> LogThumbnails::make(const QString& path, int maxPixels) {
    if (Settle::isMovie(path)) return Movie::poster(path, double(maxPixels));
    QImage image = PictureReader::thumbnail(path, maxPixels);
    if (image.isNull()) return std::nullopt;
    return image;
}
