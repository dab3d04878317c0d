/*
 * Tries the link settings for real: a tiny built-in body is uploaded as a PNG and then fetched
 * through its public address. The checks that need no network come first, and the first failure
 * ends the run with a sentence for the user. Upload and fetch share one session and one cancel
 * token, and whichever way they end, the flight recorder gets a "link-test" entry.
 */
#include "delivery/LinkTest.h"

#include "delivery/Router.h"
#include "delivery/S3Uploader.h"
#include "platform/HttpSession.h"
#include "records/FlightRecorder.h"

#include <QLocale>

#include <curl/curl.h>

namespace LinkTest {

namespace {

// Counts what arrives and stops the transfer once a little has come: the answer's status is all
// the check needs, and a server that ignores the range must not make it fetch a whole recording.
size_t skipBody(char*, size_t size, size_t count, void* received) {
    auto* total = static_cast<size_t*>(received);
    *total += size * count;
    // Returning less than was offered makes curl stop with CURLE_WRITE_ERROR, which publicCheck()
    // expects. A total of exactly 65536 bytes still passes; the next byte ends the transfer.
    return *total > 64 * 1024 ? 0 : size * count;
}

} // namespace

const QByteArray& pixel() {
    // Decoded once and kept for the life of the program, so the returned reference stays valid.
    static const QByteArray bytes = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
    return bytes;
}

// Names the empty required fields in a fixed order. Region and prefix are not among them: run()
// replaces an empty region with "auto". The secret is tested untrimmed, so one made of blanks
// counts as filled in.
QStringList missing(const LinkSettings& settings, const QString& secret) {
    QStringList names;
    if (S3Uploader::trimBlanks(settings.endpoint).isEmpty()) names << QStringLiteral("Endpoint");
    if (S3Uploader::trimBlanks(settings.bucket).isEmpty()) names << QStringLiteral("Bucket");
    if (S3Uploader::trimBlanks(settings.accessKeyID).isEmpty()) names << QStringLiteral("Access key ID");
    if (secret.isEmpty()) names << QStringLiteral("Secret access key");
    if (S3Uploader::trimBlanks(settings.publicBaseURL).isEmpty()) names << QStringLiteral("Public address");
    return names;
}

QString objectKey(const QString& prefix, const QDateTime& date) {
    const QString full = S3Uploader::objectKey(prefix, date, QStringLiteral("png"));
    const QStringList pieces = full.split(u'/', Qt::SkipEmptyParts);
    const QString name = pieces.isEmpty() ? full : pieces.last();
    // Only the last piece is marked, so the test object stays in the folder the prefix gives. With
    // "a/b.png" the name has 5 of 7 characters, left(2) keeps "a/", and the key becomes
    // "a/test-b.png".
    return full.left(full.size() - name.size()) + "test-" + name;
}

std::optional<QString> publicCheck(const QUrl& url, HttpSession& session, const CancelToken* cancel) {
    HttpSession::Handle handle = session.handle(10);
    CURL* c = handle.get();
    const QByteArray address = url.toEncoded();
    curl_easy_setopt(c, CURLOPT_URL, address.constData());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // Asks for the first byte only. A server that honours this answers 206, one that ignores it
    // answers 200 with the whole body, so both count as success below.
    curl_easy_setopt(c, CURLOPT_RANGE, "0-0");
    // Like a browser fetching the address: redirects are followed, but only to https.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    size_t received = 0;
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &skipBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);

    long status = 0;
    try {
        status = session.perform(c, cancel);
    } catch (const CoreError& error) {
        // This is skipBody() cutting off a long body, not a failed connection: the headers came
        // before the body, so the status can still be read from the handle.
        if (error.code() == CURLE_WRITE_ERROR) {
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        } else {
            return "Uploaded, but the Public address did not answer: " + Router::uploadWords(error, url) +
                   " Check the Public address.";
        }
    }
    if (status == 200 || status == 206) return std::nullopt;
    return "Uploaded, but the Public address does not serve it (" + QString::number(status) +
           "). Check the Public address, and that the bucket allows public reads.";
}

Outcome run(const LinkSettings& settings, const QString& secret, const QDateTime& date, HttpSession& session,
            const CancelToken* cancel) {
    const QStringList names = missing(settings, secret);
    if (!names.isEmpty()) return Outcome::failed("Fill in " + QLocale().createSeparatedList(names) + " first.");

    const std::optional<QUrl> endpoint = LinkSettings::webURL(S3Uploader::trimBlanks(settings.endpoint));
    if (!endpoint) return Outcome::failed(QStringLiteral("The Endpoint is not a web address. It starts with https://."));

    const QString key = objectKey(settings.prefix, date);
    const std::optional<QUrl> address = S3Uploader::publicURL(settings.publicBaseURL, key);
    // Checked before the upload, so a bad public address leaves no test object in the bucket.
    if (!address || !LinkSettings::webURL(address->toString(QUrl::FullyEncoded)))
        return Outcome::failed(QStringLiteral("The Public address is not a web address. It starts with https://."));

    S3Uploader::Request request;
    request.endpoint = *endpoint;
    request.bucket = settings.bucket;
    request.region = settings.region.isEmpty() ? QStringLiteral("auto") : settings.region;
    request.key = key;
    request.accessKeyID = settings.accessKeyID;
    request.secretAccessKey = secret;
    request.contentType = QStringLiteral("image/png");
    request.body = S3Uploader::Body(pixel());
    request.date = date;

    try {
        S3Uploader::upload(request, session, cancel);
    } catch (const std::exception& error) {
        const QString sentence = Router::uploadWords(error, *endpoint);
        FlightRecorder::shared().record(QStringLiteral("link-test"), {{"ok", "false"}, {"error", sentence}});
        return Outcome::failed(sentence);
    }

    // A finished upload shows only that the keys can write. The fetch sets no credentials, so it
    // tells whether the address serves the object to others.
    if (const std::optional<QString> problem = publicCheck(*address, session, cancel)) {
        FlightRecorder::shared().record(QStringLiteral("link-test"),
                                        {{"ok", "false"}, {"stage", "public"}, {"error", *problem}});
        return Outcome::failed(*problem);
    }
    FlightRecorder::shared().record(QStringLiteral("link-test"), {{"ok", "true"}, {"key", key}});
    return Outcome::uploaded(*address);
}

} // namespace LinkTest
