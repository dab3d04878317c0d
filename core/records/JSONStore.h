#pragma once

#include "records/CoreError.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include <functional>
#include <optional>

// The parts of JSONStore that do not depend on the stored type.
namespace JSONStoreFiles {
// Reads the store's file: nothing when it does not exist (nothing recorded); nothing after recording
// "settings-read-failed" when it exists but cannot be read.
std::optional<QByteArray> read(const QString& path, bool* existed);
// Moves an undecodable file aside under "<name>.broken-<stamp>.json" (never over an existing copy),
// records "settings-unreadable" and keeps only the newest `brokenKept` set-aside copies.
void setAside(const QString& path, const QString& error);
// The set-aside name of `path` for the current second: "<name>.broken-<stamp>.json" beside it.
QString brokenPath(const QString& path);
// Deletes the set-aside copies of `path` but the newest `brokenKept`.
void pruneBroken(const QString& path);
// Creates the folders, then writes the bytes atomically into a file private to the user (0600).
// Throws CoreError.
void write(const QString& path, const QByteArray& bytes);
} // namespace JSONStoreFiles

// A typed store of one value in one JSON file whose loading never fails.
// T provides `static std::optional<T> fromJson(const QJsonDocument&, QString* error)` (nothing when
// the document cannot be decoded) and `QJsonDocument toJson() const`.
template <class T> class JSONStore {
public:
    static constexpr int brokenKept = 5;

    JSONStore(QString url, std::function<T()> fallback)
        : m_url(std::move(url)), m_fallback(std::move(fallback)) {}

    const QString& url() const { return m_url; }

    // A missing file gives the fallback; an unreadable one is left alone and gives the fallback; an
    // undecodable one is set aside and gives the fallback.
    T load() const {
        bool existed = false;
        const std::optional<QByteArray> bytes = JSONStoreFiles::read(m_url, &existed);
        if (!bytes) return m_fallback();
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
        QString error;
        std::optional<T> value;
        if (parseError.error != QJsonParseError::NoError) {
            error = parseError.errorString();
        } else {
            value = T::fromJson(document, &error);
        }
        if (!value) {
            JSONStoreFiles::setAside(m_url,
                                     error.isEmpty() ? QStringLiteral("The data is not valid JSON.") : error);
            return m_fallback();
        }
        return *value;
    }

    // Writes the value pretty-printed with sorted keys; throws CoreError when the folders cannot be
    // made or the file cannot be written (the old file is then unchanged).
    void save(const T& value) const {
        JSONStoreFiles::write(m_url, value.toJson().toJson(QJsonDocument::Indented));
    }

private:
    QString m_url;
    std::function<T()> m_fallback;
};
