#pragma once

#include "platform/SerialQueue.h"

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The pictures of the Shot Log's rows: made from the kept files on a worker thread of its own, at a
// longest side of `maxPixels`, and kept by entry id in a cache of bounded size. The rows asked for
// last are made first; the oldest requests beyond `waitingLimit` are dropped (a row asks again when
// it is shown again). A file that cannot be read is not tried again. Main thread only, apart from
// the maker, which runs on the worker.
class LogThumbnails : public QObject {
    Q_OBJECT
public:
    using Maker = std::function<std::optional<QImage>(const QString& path, int maxPixels)>;
    static constexpr int maxPixels = 200;
    static constexpr int waitingLimit = 48;
    static constexpr qint64 cacheBytes = 24 * 1024 * 1024;

    explicit LogThumbnails(Maker maker = make, QObject* parent = nullptr);
    ~LogThumbnails() override;

    // The picture made for `id`; nothing while it is not made, or when it could not be.
    std::optional<QImage> picture(const QString& id) const;
    // Whether the picture of `id` could not be made.
    bool failed(const QString& id) const { return m_failed.contains(id); }
    // Asks for the picture of `path` for `id`, unless it is made, failed or already asked for.
    void request(const QString& id, const QString& path);
    // How many requests wait.
    int waiting() const;

    // A picture of the file whose longest side is at most `maxPixels`: a recording's poster frame,
    // else the image scaled while it is read, turned as the file says. Nothing when it cannot be read.
    static std::optional<QImage> make(const QString& path, int maxPixels);

Q_SIGNALS:
    // The picture of `id` was made (or could not be: then failed(id) is true).
    void ready(const QString& id);

private:
    struct Waiting;
    void done(const QString& id, const std::optional<QImage>& picture);

    Maker m_maker;
    std::shared_ptr<Waiting> m_waiting;
    QSet<QString> m_asked;
    QSet<QString> m_failed;
    QCache<QString, QImage> m_cache;
    SerialQueue m_worker; // last: joined first
};
