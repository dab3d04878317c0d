#include "delivery/S3Uploader.h"

#include "platform/HttpSession.h"
#include "platform/PlatformWords.h"
#include "records/PosixFile.h"
#include "records/Race.h"
#include "records/ShotFile.h"

#include <QStringDecoder>
#include <QUuid>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace S3Uploader {

Body Body::file(std::shared_ptr<const ShotFile> opened) {
    Body b;
    b.m_file = opened->path();
    b.m_opened = std::move(opened);
    return b;
}

// The bytes of a request body: a buffer, or a file kept open from hashing to sending and read with
// pread, so a file that is replaced meanwhile does not matter and one that shrinks is noticed.
class BodySource {
public:
    explicit BodySource(QByteArray bytes) : m_bytes(std::move(bytes)), m_size(m_bytes.size()) {}
    BodySource(int fd, qint64 size) : m_fd(fd), m_size(size) {}
    ~BodySource() {
        if (m_fd >= 0) ::close(m_fd);
    }
    BodySource(const BodySource&) = delete;
    BodySource& operator=(const BodySource&) = delete;

    qint64 size() const { return m_size; }
    void rewind() {
        m_offset = 0;
        m_error = 0;
    }
    bool seek(qint64 offset) {
        if (offset < 0 || offset > m_size) return false;
        m_offset = offset;
        return true;
    }
    int error() const { return m_error; }

    // Fills up to `room` bytes; 0 at the end; -1 when the file cannot give what it promised.
    qint64 read(char* into, size_t room) {
        const qint64 want = std::min<qint64>(qint64(room), m_size - m_offset);
        if (want <= 0) return 0;
        if (m_fd < 0) {
            std::memcpy(into, m_bytes.constData() + m_offset, size_t(want));
            m_offset += want;
            return want;
        }
        for (;;) {
            const ssize_t got = ::pread(m_fd, into, size_t(want), off_t(m_offset));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                m_error = errno;
                return -1;
            }
            if (got == 0) {
                m_error = ENODATA; // the file got shorter since it was hashed
                return -1;
            }
            m_offset += got;
            return got;
        }
    }

private:
    QByteArray m_bytes;
    int m_fd = -1;
    qint64 m_size = 0;
    qint64 m_offset = 0;
    int m_error = 0;
};

namespace {

const QByteArray pathCharacters = QByteArrayLiteral("/"); // added to the unreserved characters

QString hexOf(const unsigned char* data, unsigned length) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(data), int(length)).toHex());
}

CoreError fileError(int err, const QString& path) {
    if (err == ENODATA)
        return CoreError(QStringLiteral("The file got shorter while it was being uploaded."),
                         CoreError::Domain::Posix, EIO);
    return CoreError::posix(err, path);
}

// Hashes the file through the open descriptor in large chunks; returns the hex digest.
QString hashFile(int fd, qint64 size, const QString& path) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    constexpr size_t chunk = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[chunk]);
    qint64 offset = 0;
    int err = 0;
    while (offset < size) {
        const ssize_t got =
            ::pread(fd, buffer.get(), size_t(std::min<qint64>(chunk, size - offset)), off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            err = got < 0 ? errno : ENODATA;
            break;
        }
        EVP_DigestUpdate(context, buffer.get(), size_t(got));
        offset += got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    if (err) throw fileError(err, path);
    return hexOf(digest, length);
}

// The line-break characters that split a text into lines.
bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QStringList lines(const QString& text) {
    QStringList out;
    QString current;
    for (QChar c : text) {
        if (isLineBreak(c)) {
            if (!current.isEmpty()) out.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty()) out.append(current);
    return out;
}

// The first `count` characters (whole code points, never half of a surrogate pair).
QString firstCharacters(const QString& text, qsizetype count, bool* cut = nullptr) {
    qsizetype units = 0, taken = 0;
    while (units < text.size() && taken < count) {
        units += (text[units].isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
        ++taken;
    }
    if (cut) *cut = units < text.size();
    return text.left(units);
}

// Where the terminal control sequence that starts with the ESC at `at` ends: CSI "ESC [ params
// intermediates final", the string controls (OSC, DCS, SOS, PM, APC: ESC ] P X ^ _) up to BEL or
// their terminator (ESC \) and, lacking one, to the end of the text, and the two- or
// three-character escapes "ESC intermediates final". A lone ESC is one character.
qsizetype controlSequenceEnd(const QString& text, qsizetype at) {
    const qsizetype size = text.size();
    qsizetype i = at + 1;
    if (i >= size) return i;
    const char16_t kind = text[i].unicode();
    const auto within = [&text](qsizetype j, char16_t low, char16_t high) {
        return text[j].unicode() >= low && text[j].unicode() <= high;
    };
    if (kind == u'[') {
        ++i;
        while (i < size && within(i, 0x30, 0x3F))
            ++i;
        while (i < size && within(i, 0x20, 0x2F))
            ++i;
        if (i < size && within(i, 0x40, 0x7E)) ++i;
        return i;
    }
    if (kind == u']' || kind == u'P' || kind == u'X' || kind == u'^' || kind == u'_') {
        for (++i; i < size; ++i) {
            if (text[i].unicode() == 0x07) return i + 1;
            if (text[i].unicode() == 0x1B && i + 1 < size && text[i + 1] == u'\\') return i + 2;
        }
        return i;
    }
    while (i < size && within(i, 0x20, 0x2F))
        ++i;
    if (i < size && within(i, 0x30, 0x7E)) ++i;
    return i;
}

// The bucket's text with nothing in it that could hide or disguise what a person reads: terminal
// control sequences are removed whole (ESC [31m and its like, not only their ESC), other control
// characters (NUL, BEL, ...) are dropped, a tab becomes a space, and so are the marks that change
// the direction of the text around them (a right-to-left override and the like). Line breaks stay,
// for the lines that are looked at.
QString withoutControls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (u == 0x1B) {
            i = controlSequenceEnd(text, i);
            continue;
        }
        ++i;
        if (isLineBreak(c)) {
            out.append(c);
        } else if (u == u'\t') {
            out.append(u' ');
        } else if (c.category() == QChar::Other_Control || u == 0x061C || u == 0x200E || u == 0x200F ||
                   (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)) {
            continue;
        } else {
            out.append(c);
        }
    }
    return out;
}

std::optional<QString> tag(const QString& name, const QString& body) {
    const QString open = "<" + name + ">";
    const QString close = "</" + name + ">";
    const qsizetype start = body.indexOf(open);
    if (start < 0) return std::nullopt;
    const qsizetype from = start + open.size();
    const qsizetype end = body.indexOf(close, from);
    if (end < 0) return std::nullopt;
    const QString text = body.mid(from, end - from).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

QString trimSlashes(const QString& text) {
    qsizetype from = 0, to = text.size();
    while (from < to && text[from] == u'/')
        ++from;
    while (to > from && text[to - 1] == u'/')
        --to;
    return text.mid(from, to - from);
}

bool hasDotSegment(const QString& path) {
    for (const QString& segment : path.split(u'/'))
        if (segment == u"." || segment == u"..") return true;
    return false;
}

// The failure of a request that got no usable answer at all.
CoreError noAnswer(const QUrl& endpoint) {
    const QString bare = endpoint.host();
    return failure(bare.isEmpty() ? QStringLiteral("No answer from the bucket.")
                                  : "No answer from " + bare + ".");
}

size_t readBody(char* into, size_t size, size_t count, void* source) {
    const qint64 got = static_cast<BodySource*>(source)->read(into, size * count);
    return got < 0 ? size_t(CURL_READFUNC_ABORT) : size_t(got);
}

int seekBody(void* source, curl_off_t offset, int origin) {
    if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    return static_cast<BodySource*>(source)->seek(qint64(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// Keeps the start of a refusal's body; the answer to a successful PUT is not kept at all. The body
// is read only up to its bound: past it the transfer stops (`full`), so a bucket that answers at
// once and then sends without end is reported by its status, not by the time limit.
struct Answer {
    QByteArray body;
    qint64 read = 0;
    bool full = false;
    static constexpr qsizetype limit = 64 * 1024;
};

// The bytes without a last UTF-8 character that the bound cut in two.
QByteArray wholeCharacters(const QByteArray& bytes) {
    qsizetype start = bytes.size();
    for (int back = 1; back <= 4 && back <= bytes.size(); ++back) {
        const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((b & 0xC0) != 0x80) {
            start = bytes.size() - back;
            const int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            return length > back ? bytes.left(start) : bytes;
        }
    }
    return bytes;
}

size_t takeAnswer(char* data, size_t size, size_t count, void* answer) {
    auto* a = static_cast<Answer*>(answer);
    const size_t n = size * count;
    if (a->body.size() < Answer::limit)
        a->body.append(data, qsizetype(std::min<size_t>(n, size_t(Answer::limit - a->body.size()))));
    a->read += qint64(n);
    if (a->read >= Answer::limit) {
        a->full = true;
        return 0; // any other count than n makes curl stop the transfer
    }
    return n;
}

} // namespace

Stamp stamp(const QDateTime& date) {
    const QString time = date.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    return {time, time.left(8)};
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(EVP_sha256(), key.constData(), key.size(), reinterpret_cast<const unsigned char*>(data.constData()),
         size_t(data.size()), out, &length);
    return QByteArray(reinterpret_cast<const char*>(out), int(length));
}

QByteArray signingKey(const QString& secret, const QString& day, const QString& region,
                      const QString& service) {
    QByteArray key = hmacSha256("AWS4" + secret.toUtf8(), day.toUtf8());
    key = hmacSha256(key, region.toUtf8());
    key = hmacSha256(key, service.toUtf8());
    return hmacSha256(key, QByteArrayLiteral("aws4_request"));
}

QString sha256Hex(const QByteArray& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr);
    return hexOf(digest, length);
}

QByteArray encodePath(const QString& text) {
    return QUrl::toPercentEncoding(text, pathCharacters);
}

QByteArray canonicalRequest(const QByteArray& method, const QByteArray& uri, const QByteArray& query,
                            const QList<QPair<QByteArray, QByteArray>>& headers,
                            const QByteArray& payloadHash) {
    QByteArray names;
    QByteArray out = method + '\n' + uri + '\n' + query + '\n';
    for (const auto& [name, value] : headers) {
        out += name + ':' + value + '\n';
        if (!names.isEmpty()) names += ';';
        names += name;
    }
    out += '\n' + names + '\n' + payloadHash;
    return out;
}

QByteArray stringToSign(const QString& time, const QString& scope, const QByteArray& canonical) {
    return "AWS4-HMAC-SHA256\n" + time.toUtf8() + '\n' + scope.toUtf8() + '\n' +
           sha256Hex(canonical).toLatin1();
}

QString signature(const QByteArray& key, const QByteArray& toSign) {
    return QString::fromLatin1(hmacSha256(key, toSign).toHex());
}

SignedRequest sign(const Request& request) {
    const QUrl& endpoint = request.endpoint;
    QString host = endpoint.host(QUrl::FullyEncoded);
    if (host.isEmpty()) throw failure(QStringLiteral("The Endpoint has no host. It starts with https://."));
    if (host.contains(u':') && !host.startsWith(u'[')) host = "[" + host + "]";
    QString hostValue = host;
    if (endpoint.port() >= 0) hostValue += ":" + QString::number(endpoint.port());

    const QString scheme = endpoint.scheme().toLower();
    const QString basePath = trimSlashes(endpoint.path(QUrl::FullyDecoded));
    // Dot segments would be resolved by the server or a proxy on the way, so what arrives would
    // not be what was signed: refuse them rather than send them.
    if ((scheme != u"https" && scheme != u"http") || hasDotSegment(basePath) || hasDotSegment(request.bucket))
        throw failure(QStringLiteral("The Endpoint and bucket do not make a web address."));
    if (hasDotSegment(request.key))
        throw failure(
            QStringLiteral("The object's name has a \".\" or \"..\" part, which a web address cannot keep."));

    QByteArray uri;
    if (!basePath.isEmpty()) uri = "/" + encodePath(basePath);
    uri += "/" + encodePath(request.bucket) + "/" + encodePath(request.key);

    const Stamp when = stamp(request.date);

    SignedRequest out;
    QByteArray payloadHash;
    if (request.body.isFile()) {
        int fd;
        if (const std::shared_ptr<const ShotFile>& opened = request.body.opened()) {
            fd = ::fcntl(opened->descriptor(), F_DUPFD_CLOEXEC, 0);
        } else {
            fd = PosixFile::openRegular(request.body.path(), O_RDONLY);
        }
        if (fd < 0) throw CoreError::posix(errno, request.body.path());
        // The source owns the descriptor from here on, also when hashing fails.
        struct stat info {};
        const int statError = ::fstat(fd, &info) != 0 ? errno : 0;
        out.body = std::make_shared<BodySource>(fd, statError ? 0 : qint64(info.st_size));
        if (statError) throw CoreError::posix(statError, request.body.path());
        if (!S_ISREG(info.st_mode)) throw CoreError::posix(EISDIR, request.body.path());
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        out.bodySize = qint64(info.st_size);
        payloadHash = hashFile(fd, out.bodySize, request.body.path()).toLatin1();
    } else {
        out.body = std::make_shared<BodySource>(request.body.bytes());
        out.bodySize = request.body.bytes().size();
        payloadHash = sha256Hex(request.body.bytes()).toLatin1();
    }

    const QList<QPair<QByteArray, QByteArray>> headers = {
        {"content-type", request.contentType.toUtf8()},
        {"host", hostValue.toUtf8()},
        {"x-amz-content-sha256", payloadHash},
        {"x-amz-date", when.time.toLatin1()},
    };
    out.canonicalRequest = canonicalRequest("PUT", uri, QByteArray(), headers, payloadHash);
    const QString scope = when.day + "/" + request.region + "/s3/aws4_request";
    out.stringToSign = stringToSign(when.time, scope, out.canonicalRequest);
    const QString sig =
        signature(signingKey(request.secretAccessKey, when.day, request.region), out.stringToSign);

    out.url = scheme.toLatin1() + "://" + hostValue.toUtf8() + uri;
    CURLU* parsed = curl_url();
    const CURLUcode parsedOk = curl_url_set(parsed, CURLUPART_URL, out.url.constData(), CURLU_PATH_AS_IS);
    curl_url_cleanup(parsed);
    if (parsedOk != CURLUE_OK)
        throw failure(QStringLiteral("The Endpoint and bucket do not make a web address."));

    out.host = hostValue.toUtf8();
    out.headers = {
        {"Content-Type", headers[0].second},
        {"x-amz-content-sha256", payloadHash},
        {"x-amz-date", headers[3].second},
        {"Authorization",
         "AWS4-HMAC-SHA256 Credential=" + request.accessKeyID.toUtf8() + "/" + scope.toUtf8() +
             ", SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date, Signature=" +
             sig.toLatin1()},
    };
    return out;
}

namespace {

// A 2xx answer is done; any other status is a refusal worded from the kept start of its body.
void finish(long status, const QByteArray& kept) {
    if (status >= 200 && status <= 299) return;
    // A body that is not valid UTF-8 counts as empty; one cut at the bound may end inside a
    // character, which is dropped.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(kept.size() >= Answer::limit ? wholeCharacters(kept) : kept);
    if (decoder.hasError()) text.clear();
    throw failure(refusal(int(status), text));
}

} // namespace

void upload(const Request& request, HttpSession& session, const CancelToken* cancel) {
    send(request, sign(request), session, cancel);
}

void send(const Request& request, const SignedRequest& signedRequest, HttpSession& session,
          const CancelToken* cancel) {
    BodySource& body = *signedRequest.body;
    body.rewind();

    HttpSession::Handle handle = session.handle();
    CURL* c = handle.get();
    curl_easy_setopt(c, CURLOPT_URL, signedRequest.url.constData());
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(signedRequest.bodySize));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &readBody);
    curl_easy_setopt(c, CURLOPT_READDATA, &body);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &seekBody);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &body);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    Answer answer;
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &takeAnswer);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);

    // The Host header is set here, exactly as signed: curl would drop an explicit default port.
    curl_slist* list = nullptr;
    list = curl_slist_append(list, ("Host: " + signedRequest.host).constData());
    for (const auto& [name, value] : signedRequest.headers)
        list = curl_slist_append(list, (name + ": " + value).constData());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

    long status = 0;
    try {
        status = session.perform(c, cancel);
    } catch (const CoreError& error) {
        curl_slist_free_all(list);
        if (body.error()) throw fileError(body.error(), request.body.path());
        // Stopped by us once the answer reached its bound: the status came with it.
        if (answer.full && error.code() == CURLE_WRITE_ERROR)
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status != 0) return finish(status, answer.body);
        if (error.code() == CURLE_GOT_NOTHING || error.code() == CURLE_WEIRD_SERVER_REPLY)
            throw noAnswer(request.endpoint);
        throw;
    }
    curl_slist_free_all(list);
    if (status == 0) throw noAnswer(request.endpoint);
    finish(status, answer.body);
}

QString objectKey(const QString& prefix, const QDateTime& date, const QString& ext) {
    const QString datePart = date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    const QString unique = QUuid::createUuid().toString(QUuid::WithoutBraces).remove(u'-').left(16).toLower();
    const QString trimmed = trimSlashes(prefix);
    const QString prefixPart = trimmed.isEmpty() ? QString() : trimmed + "/";
    return prefixPart + datePart + "-" + unique + "." + ext;
}

std::optional<QUrl> publicURL(const QString& base, const QString& key) {
    const QString text = trimSlashes(base.trimmed()) + "/" + QString::fromLatin1(encodePath(key));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty()) return std::nullopt;
    return url;
}

namespace {

// The bucket's codes that we word ourselves.
const QList<QPair<QStringList, QString>>& refusalTable() {
    static const QList<QPair<QStringList, QString>> table = {
        {{"SignatureDoesNotMatch", "InvalidAccessKeyId", "InvalidSignature", "AuthorizationHeaderMalformed",
          "Unauthorized"},
         "The Access key or Secret key is wrong, or the Region does not match the bucket."},
        {{"RequestTimeTooSkewed"},
         PlatformWords::say(QStringLiteral("This computer's clock is off. Set the date and time "
                                           "automatically in the desktop's settings."))},
        {{"NoSuchBucket"}, "There is no bucket by that name at this Endpoint."},
        {{"AccessDenied"}, "The key is not allowed to write to this bucket."},
        {{"PermanentRedirect", "AuthorizationQueryParametersError", "IllegalLocationConstraintException"},
         "The bucket lives in another region or at another Endpoint."},
        {{"EntityTooLarge"}, "The file is larger than the bucket accepts in one upload."},
        {{"SlowDown", "ServiceUnavailable"}, "The bucket asked for a pause. Try again in a moment."},
    };
    return table;
}

} // namespace

bool isOwnDetail(const QString& detail) {
    for (const auto& row : refusalTable())
        if (row.second == detail) return true;
    return false;
}

QString refusal(int status, const QString& answer) {
    // Everything below is made from this one cleaned text.
    const QString body = withoutControls(answer);
    QString detail;
    if (const std::optional<QString> code = tag(QStringLiteral("Code"), body)) {
        for (const auto& [codes, sentence] : refusalTable())
            if (codes.contains(*code)) detail = sentence;
        if (detail.isEmpty()) {
            detail = *code;
            if (const std::optional<QString> message = tag(QStringLiteral("Message"), body))
                detail += ": " + *message;
        }
    } else {
        const QStringList all = lines(body);
        const QString first = all.isEmpty() ? QString() : trimBlanks(all.first());
        if (!first.isEmpty() && !first.startsWith(u'<')) detail = firstCharacters(first, 120);
    }
    const QString start = "The bucket answered " + QString::number(status) + ".";
    return detail.isEmpty() ? start : start + " " + detail;
}

QString oneLine(const QString& text) {
    QString t = text;
    const qsizetype angle = t.indexOf(u'<');
    if (angle >= 0) t = t.left(angle);
    const QStringList all = lines(t);
    // A text of line breaks alone has no line: it counts as empty.
    t = all.isEmpty() ? QString() : all.first();
    t = trimBlanks(t);
    bool longer = false;
    firstCharacters(t, 160, &longer);
    if (longer) t = firstCharacters(t, 157) + QChar(0x2026);
    if (t.isEmpty()) return QStringLiteral("The upload did not work.");
    const QChar last = t.back();
    if (last != u'.' && last != u'!' && last != u'?') t += u'.';
    return t;
}

QString trimBlanks(const QString& text) {
    qsizetype from = 0, to = text.size();
    while (from < to && (text[from] == u' ' || text[from] == u'\t'))
        ++from;
    while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t'))
        --to;
    return text.mid(from, to - from);
}

} // namespace S3Uploader
