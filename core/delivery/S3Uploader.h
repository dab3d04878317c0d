#pragma once

#include "records/CoreError.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class CancelToken;
class HttpSession;
class ShotFile;

// Puts one object into the user's own S3-compatible bucket with a single PUT signed with AWS
// Signature Version 4 (service "s3", path style: the bucket is the first path segment), and makes
// the pieces around it: the object's name, its public address and one-line wordings of refusals.
// Stateless; every function may run on any thread.
namespace S3Uploader {

// What a PUT carries: bytes in memory, or a file that is hashed and then streamed from disk in
// chunks (never read whole into memory, never mapped). A file is opened at its path, or given
// already open (a shot's file, read through the very descriptor its other destinations use).
class Body {
public:
    Body() = default;
    Body(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    static Body file(QString path) {
        Body b;
        b.m_file = std::move(path);
        return b;
    }
    static Body file(std::shared_ptr<const ShotFile> opened);
    bool isFile() const { return !m_file.isEmpty(); }
    const QString& path() const { return m_file; }
    const QByteArray& bytes() const { return m_bytes; }
    const std::shared_ptr<const ShotFile>& opened() const { return m_opened; }

private:
    QByteArray m_bytes;
    QString m_file;
    std::shared_ptr<const ShotFile> m_opened;
};

struct Request {
    QUrl endpoint;            // scheme, host, port and path are used; query and fragment are not
    QString bucket;
    QString region;
    QString key;              // may contain "/"
    QString accessKeyID;
    QString secretAccessKey;
    QString contentType;
    Body body;
    QDateTime date;           // the signing moment
};

// The two time texts of one signature: "yyyyMMddTHHmmssZ" in UTC and its first 8 characters.
struct Stamp {
    QString time;
    QString day;
};

// A bucket refusal, or a request that cannot be made: a CoreError of the Bucket domain, number 1.
inline CoreError failure(const QString& description) {
    return CoreError(description, CoreError::Domain::Bucket, 1);
}

class BodySource;

// A request ready to send. The body source keeps the file open that was hashed, so the bytes sent
// come from the very file whose hash was signed.
struct SignedRequest {
    QByteArray url;                                  // scheme://host[:port] + canonical URI
    QByteArray host;                                 // the Host header value that was signed
    QList<QPair<QByteArray, QByteArray>> headers;    // to send, in order, Host excluded
    QByteArray canonicalRequest;
    QByteArray stringToSign;
    std::shared_ptr<BodySource> body;
    qint64 bodySize = 0;
};

// The one PUT. Throws a failure (refusal, bad endpoint), a Transport CoreError from the session
// unchanged (including cancellation), or a Posix CoreError when the file cannot be read or changes
// length while it is sent.
void upload(const Request& request, HttpSession& session, const CancelToken* cancel = nullptr);

// The second half of upload(): sends a request that sign() made from `request`, with the same
// failures as upload() except those of signing.
void send(const Request& request, const SignedRequest& signedRequest, HttpSession& session,
          const CancelToken* cancel = nullptr);

// Signs the request (hashing the body). Throws a failure when the endpoint does not make an
// address, or a Posix CoreError when the body's file cannot be read.
SignedRequest sign(const Request& request);

Stamp stamp(const QDateTime& date);
QByteArray signingKey(const QString& secret, const QString& day, const QString& region,
                      const QString& service = QStringLiteral("s3"));
QString sha256Hex(const QByteArray& bytes);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data);

// The signing steps, exposed for the signature tests.
// Percent-encodes with the path-character set (unreserved characters and "/" stay as they are).
QByteArray encodePath(const QString& text);
// Method, URI, query, "name:value" lines (each ending in a line feed) and one empty line, signed
// header names joined with ";", payload hash; joined with line feeds.
QByteArray canonicalRequest(const QByteArray& method, const QByteArray& uri, const QByteArray& query,
                            const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& payloadHash);
QByteArray stringToSign(const QString& time, const QString& scope, const QByteArray& canonicalRequest);
QString signature(const QByteArray& signingKey, const QByteArray& stringToSign);

// prefix/yyyy-MM-dd-HHmmss-<16 hex>.<ext>, the date in local time.
QString objectKey(const QString& prefix, const QDateTime& date, const QString& ext);
// The base address without surrounding blanks and slashes, "/" and the encoded key; nothing when
// that does not parse as an address.
std::optional<QUrl> publicURL(const QString& base, const QString& key);
// "The bucket answered <status>. <detail>"
QString refusal(int status, const QString& body);
// Whether a refusal's detail is one of our own sentences (for a code we know), rather than the
// bucket's own text.
bool isOwnDetail(const QString& detail);
// Any message as one short sentence.
QString oneLine(const QString& text);
// The text without spaces and tabs at either end (line breaks and other blanks are kept).
QString trimBlanks(const QString& text);

} // namespace S3Uploader
