#pragma once

#include "records/SettingsRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class CancelToken;
class HttpSession;

// Checks a set of Link settings end to end: uploads a one-pixel picture with the same signed
// upload that carries shots, then fetches its first byte from the public address. The test object
// stays in the bucket. Blocking; run it on a worker thread.
namespace LinkTest {

struct Outcome {
    enum class Kind { uploaded, failed };
    Kind kind = Kind::failed;
    QUrl url;          // uploaded: the public address of the test object
    QString message;   // failed: one sentence for the user

    static Outcome uploaded(QUrl url) { return {Kind::uploaded, std::move(url), {}}; }
    static Outcome failed(QString message) { return {Kind::failed, {}, std::move(message)}; }
    bool operator==(const Outcome& other) const {
        return kind == other.kind && (kind == Kind::uploaded ? url == other.url : message == other.message);
    }
};

// The test picture: a 70-byte PNG of one half-transparent blue pixel.
const QByteArray& pixel();

// The names of the empty required fields, in the order Endpoint, Bucket, Access key ID,
// Secret access key, Public address.
QStringList missing(const LinkSettings& settings, const QString& secret);

// The test object's key: the name S3Uploader::objectKey gives, with "test-" before its file name.
QString objectKey(const QString& prefix, const QDateTime& date);

// Fetches the first byte of `url`; a problem sentence, or nothing when the address serves it.
std::optional<QString> publicCheck(const QUrl& url, HttpSession& session, const CancelToken* cancel = nullptr);

// The whole test. Never throws: every problem becomes a failed outcome.
Outcome run(const LinkSettings& settings, const QString& secret, const QDateTime& date, HttpSession& session,
            const CancelToken* cancel = nullptr);

} // namespace LinkTest
