// The signing steps against AWS's published Signature V4 test suite and AWS's S3 example, and the
// shape of the signed PUT.
#include "delivery/S3Uploader.h"
#include "records/CoreError.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cerrno>

#include <gtest/gtest.h>

namespace {

// AWS's suite sits in the shared folder beside the repository.
QString suiteFolder() {
    // The macro has to expand to a plain string literal, because the compiler joins it to the rest
    // of the path.
    return QStringLiteral(VANTREL_SOURCE_DIR "/tests/fixtures/aws-sig-v4");
}

// A case is a folder whose files repeat the folder's own name, one extension per signing step:
// "normalize-path/get-space" with "req" reads normalize-path/get-space/get-space.req. A file that
// cannot be opened gives empty bytes, the same as an empty file, so the caller has to check for
// that itself.
QByteArray readCase(const QString& name, const QString& extension) {
    const QString base = QDir(suiteFolder()).filePath(name);
    QFile file(base + "/" + QFileInfo(name).fileName() + "." + extension);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = file.readAll();
    // A checkout may have given the fixtures CRLF line ends. parse() looks for "\n\n" to find the
    // body, and the expected texts are compared byte for byte, so both need bare newlines.
    bytes.replace("\r\n", "\n");
    return bytes;
}

// The pieces of a request in the shape canonicalRequest() takes them, except that the path is
// still unencoded and the body not yet hashed.
struct RawRequest {
    QByteArray method;
    QString path;
    QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case, sorted
    QByteArray body;
};

// Splits a raw HTTP request at its first blank line: the head before it, the body after it with
// its bytes untouched. Without a blank line the whole text is head and the body is empty. Such a
// text must not end in a newline, or the empty last line would become a header with an empty name.
RawRequest parse(const QByteArray& text) {
    RawRequest out;
    const qsizetype blank = text.indexOf("\n\n");
    const QByteArray head = blank < 0 ? text : text.left(blank);
    out.body = blank < 0 ? QByteArray() : text.mid(blank + 2);
    QList<QByteArray> lines = head.split('\n');
    const QByteArray first = lines.takeFirst();
    const qsizetype space = first.indexOf(' ');
    out.method = first.left(space);
    // The path runs from the first space to the last one, so a space inside it survives: "GET
    // /example space/ HTTP/1.1" has them at 3 and 19, which gives the 15 characters "/example
    // space/". Splitting at each space would cut it short.
    out.path = QString::fromUtf8(first.mid(space + 1, first.lastIndexOf(' ') - space - 1));
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        // Only the first colon separates, so a value with a colon of its own, such as a host with
        // a port, stays whole. The value is not trimmed.
        out.headers.append({line.left(colon).toLower(), line.mid(colon + 1)});
    }
    // Signature V4 lists headers in name order, while a request may carry them in another.
    // std::sort does not keep equal names in their order, so this suits requests without repeated
    // headers.
    std::sort(out.headers.begin(), out.headers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// Takes everything after "Signature=" (10 characters), so the signature must be the last field;
// trimming removes a newline at the end of the file. An empty input gives an empty string, which
// fails the comparison.
QString signatureIn(const QByteArray& authorization) {
    const qsizetype at = authorization.indexOf("Signature=");
    return QString::fromLatin1(authorization.mid(at + 10).trimmed());
}

} // namespace

// The cases that an S3 PUT of ours can meet. Left out: the query cases (the PUT has no query), the
// header trimming, folding and duplicate cases (the PUT signs four fixed headers, values as given),
// the session-token cases (no token is used) and the path-normalising cases except get-space
// (S3 never normalises the path; a space is only encoded).
class AwsSuite : public ::testing::TestWithParam<const char*> {};

// Each step works on the result computed by the step before it, not on the suite's file: the
// canonical request goes into the string to sign, and that into the signature. One mistake
// therefore fails all later checks too, and the first failure shows where to look.
TEST_P(AwsSuite, EachSigningStepMatches) {
    const QString name = QString::fromLatin1(GetParam());
    const QByteArray req = readCase(name, "req");
    // Stops here when the fixtures are missing, with the folder in the message, instead of
    // reporting mismatches against empty texts.
    ASSERT_FALSE(req.isEmpty()) << "missing case " << name.toStdString() << " in " << suiteFolder().toStdString();
    const RawRequest request = parse(req);

    // The path is encoded first because parse() leaves it as plain text. The empty third argument
    // is the query, and the body enters only as its hash.
    const QByteArray creq = S3Uploader::canonicalRequest(request.method, S3Uploader::encodePath(request.path), {},
                                                         request.headers, S3Uploader::sha256Hex(request.body).toLatin1());
    EXPECT_EQ(creq, readCase(name, "creq"));

    // The suite signs at one fixed time, and the day in the scope must be the first eight digits
    // of that time. Its service is called "service", so the key below names it too; the other
    // tests leave that argument out and expect an s3 scope.
    const QByteArray sts = S3Uploader::stringToSign("20150830T123600Z", "20150830/us-east-1/service/aws4_request", creq);
    EXPECT_EQ(sts, readCase(name, "sts"));

    const QByteArray key =
        S3Uploader::signingKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20150830", "us-east-1", "service");
    EXPECT_EQ(S3Uploader::signature(key, sts), signatureIn(readCase(name, "authz")));
}

INSTANTIATE_TEST_SUITE_P(S3Cases, AwsSuite,
                         ::testing::Values("get-vanilla", "get-unreserved", "get-utf8", "normalize-path/get-space",
                                           "post-vanilla", "post-header-key-case", "post-header-key-sort",
                                           "post-header-value-case", "post-x-www-form-urlencoded"),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a test's
                             // name, so "normalize-path/get-space" becomes
                             // normalize_path_get_space. The copy is needed because replace()
                             // changes the string in place.
                             QString n = QString::fromLatin1(info.param);
                             return n.replace('/', '_').replace('-', '_').toStdString();
                         });

// AWS's own S3 example: GET /test.txt with a range, signed with x-amz-content-sha256.
TEST(S3Signing, AwsS3ExampleSignatureMatches) {
    // A GET has no body, so the hash of nothing is signed twice: as a header and as the last line
    // of the canonical request.
    const QString empty = S3Uploader::sha256Hex({});
    const QByteArray creq = S3Uploader::canonicalRequest(
        "GET", S3Uploader::encodePath("/test.txt"), {},
        {{"host", "examplebucket.s3.amazonaws.com"}, {"range", "bytes=0-9"}, {"x-amz-content-sha256", empty.toLatin1()},
         {"x-amz-date", "20130524T000000Z"}},
        empty.toLatin1());
    const QByteArray sts = S3Uploader::stringToSign("20130524T000000Z", "20130524/us-east-1/s3/aws4_request", creq);
    const QByteArray key = S3Uploader::signingKey("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "20130524", "us-east-1");
    EXPECT_EQ(S3Uploader::signature(key, sts), "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

namespace {

// A valid request for the tests to alter. Its key covers the encoding rules: "/" stays a
// separator, "~" stays as it is, and the space, "é" and "+" become %20, %C3%A9 and %2B.
S3Uploader::Request sample(const QString& endpoint) {
    S3Uploader::Request r;
    r.endpoint = QUrl(endpoint);
    r.bucket = "shots";
    r.region = "eu-central-1";
    r.key = "a b/é+~.png";
    r.accessKeyID = "AKIDEXAMPLE";
    r.secretAccessKey = "secret";
    r.contentType = "image/png";
    r.body = S3Uploader::Body(QByteArray("hello"));
    r.date = QDateTime(QDate(2026, 3, 1), QTime(9, 15, 2), QTimeZone::utc());
    return r;
}

// Names are compared exactly, case included. A missing header gives an empty value, so comparing
// with a non-empty text also proves that the header is there.
QByteArray header(const S3Uploader::SignedRequest& s, const QByteArray& name) {
    for (const auto& [n, v] : s.headers)
        if (n == name) return v;
    return {};
}

} // namespace

// The endpoint has a port, a path and a closing slash. The port must show up in the signed host,
// the path must come before the bucket, and the slash must not be doubled.
TEST(S3Signing, CanonicalRequestOfAPutIsExact) {
    const S3Uploader::SignedRequest s = S3Uploader::sign(sample("https://s3.example.com:8443/base/"));
    const QByteArray hash = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";  // "hello"
    // The empty line after the path is the empty query; the one after the headers closes the
    // header block. The names are then listed again, and the body's hash ends the text without a
    // newline.
    EXPECT_EQ(s.canonicalRequest, "PUT\n"
                                  "/base/shots/a%20b/%C3%A9%2B~.png\n"
                                  "\n"
                                  "content-type:image/png\n"
                                  "host:s3.example.com:8443\n"
                                  "x-amz-content-sha256:" + hash + "\n"
                                  "x-amz-date:20260301T091502Z\n"
                                  "\n"
                                  "content-type;host;x-amz-content-sha256;x-amz-date\n" + hash);
    EXPECT_EQ(s.stringToSign, "AWS4-HMAC-SHA256\n20260301T091502Z\n20260301/eu-central-1/s3/aws4_request\n" +
                                  S3Uploader::sha256Hex(s.canonicalRequest).toLatin1());
    EXPECT_EQ(s.url, "https://s3.example.com:8443/base/shots/a%20b/%C3%A9%2B~.png");
    EXPECT_EQ(s.host, "s3.example.com:8443");
    // Built from the steps checked against AWS's values above, so this shows that sign() feeds
    // them the right secret, day and region.
    const QString sig = S3Uploader::signature(S3Uploader::signingKey("secret", "20260301", "eu-central-1"), s.stringToSign);
    EXPECT_EQ(header(s, "Authorization"),
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20260301/eu-central-1/s3/aws4_request, "
              "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date, Signature=" + sig.toLatin1());
    EXPECT_EQ(header(s, "x-amz-content-sha256"), hash);
    EXPECT_EQ(header(s, "Content-Type"), "image/png");
    EXPECT_EQ(s.bodySize, 5);
}

struct EndpointCase {
    const char* endpoint;
    const char* url;
    const char* host;
};

class Endpoints : public ::testing::TestWithParam<EndpointCase> {};

// The server computes the signature from the Host header it receives, so a signed host that
// differs from the sent one by as little as a port would be refused. The newlines around the
// expected line make sure that the whole value is compared.
TEST_P(Endpoints, HostAndAddressAreSignedAsSent) {
    S3Uploader::Request r = sample(QString::fromUtf8(GetParam().endpoint));
    r.key = "k";
    const S3Uploader::SignedRequest s = S3Uploader::sign(r);
    EXPECT_EQ(s.url, GetParam().url);
    EXPECT_EQ(s.host, GetParam().host);
    EXPECT_TRUE(s.canonicalRequest.contains("\nhost:" + QByteArray(GetParam().host) + "\n"));
}

// A port is kept when it is written out, even the scheme's default one. Doubled slashes shrink to
// one, %20 is not encoded again to %2520, IPv6 brackets stay, and the query, the fragment and the
// user name with its password are dropped.
INSTANTIATE_TEST_SUITE_P(
    S3Signing, Endpoints,
    ::testing::Values(EndpointCase{"https://s3.example.com", "https://s3.example.com/shots/k", "s3.example.com"},
                      EndpointCase{"https://s3.example.com/", "https://s3.example.com/shots/k", "s3.example.com"},
                      EndpointCase{"https://s3.example.com//base//", "https://s3.example.com/base/shots/k", "s3.example.com"},
                      EndpointCase{"https://s3.example.com/my%20base", "https://s3.example.com/my%20base/shots/k", "s3.example.com"},
                      EndpointCase{"https://s3.example.com:443?x=1#f", "https://s3.example.com:443/shots/k", "s3.example.com:443"},
                      EndpointCase{"http://127.0.0.1:80", "http://127.0.0.1:80/shots/k", "127.0.0.1:80"},
                      EndpointCase{"http://[::1]:9000", "http://[::1]:9000/shots/k", "[::1]:9000"},
                      EndpointCase{"https://[2001:db8::1]", "https://[2001:db8::1]/shots/k", "[2001:db8::1]"},
                      EndpointCase{"https://user:pw@s3.example.com", "https://s3.example.com/shots/k", "s3.example.com"}));

struct BadCase {
    const char* endpoint;
    const char* bucket;
    const char* key;
    const char* sentence;
};

class BadRequests : public ::testing::TestWithParam<BadCase> {};

// FAIL() returns from the test instead of throwing a CoreError, so a request that gets signed by
// mistake is not taken for the expected failure.
TEST_P(BadRequests, FailInOneLineBeforeAnythingIsSent) {
    S3Uploader::Request r = sample(QString::fromUtf8(GetParam().endpoint));
    r.bucket = QString::fromUtf8(GetParam().bucket);
    r.key = QString::fromUtf8(GetParam().key);
    try {
        S3Uploader::sign(r);
        FAIL() << "signed";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.domain(), CoreError::Domain::Bucket);
        EXPECT_EQ(e.sentence(), QString::fromUtf8(GetParam().sentence));
    }
}

// Without a scheme, "s3.example.com" parses as a path and has no host. Dot parts are refused
// because a web client may resolve them before sending: /b/../other/k becomes /other/k, which is
// another bucket and no longer the signed path.
INSTANTIATE_TEST_SUITE_P(
    S3Signing, BadRequests,
    ::testing::Values(
        BadCase{"s3.example.com", "b", "k", "The Endpoint has no host. It starts with https://."},
        BadCase{"", "b", "k", "The Endpoint has no host. It starts with https://."},
        BadCase{"https:///bucket", "b", "k", "The Endpoint has no host. It starts with https://."},
        BadCase{"ftp://s3.example.com", "b", "k", "The Endpoint and bucket do not make a web address."},
        BadCase{"file://s3.example.com/etc", "b", "k", "The Endpoint and bucket do not make a web address."},
        BadCase{"https://s3.example.com/a/../b", "b", "k", "The Endpoint and bucket do not make a web address."},
        BadCase{"https://s3.example.com/./b", "b", "k", "The Endpoint and bucket do not make a web address."},
        BadCase{"https://s3.example.com", "..", "k", "The Endpoint and bucket do not make a web address."},
        BadCase{"https://s3.example.com", "b", "../other/k",
                "The object's name has a \".\" or \"..\" part, which a web address cannot keep."},
        BadCase{"https://s3.example.com", "b", "a/./k",
                "The object's name has a \".\" or \"..\" part, which a web address cannot keep."}));

// Time and scope day must come from the same UTC instant. Taking the day from the local date would
// give 20260301 beside a time that starts with 20260228, and the signature would not hold.
TEST(S3Signing, ScopeDayIsTheUtcDay) {
    // 00:30 on 1 March at UTC+2 is still 28 February in UTC.
    const QDateTime when(QDate(2026, 3, 1), QTime(0, 30, 0), QTimeZone(2 * 3600));
    const S3Uploader::Stamp s = S3Uploader::stamp(when);
    EXPECT_EQ(s.time, "20260228T223000Z");
    EXPECT_EQ(s.day, "20260228");
}

TEST(S3Signing, FileBodyIsHashedFromTheFileAndMissingFileIsAPosixError) {
    QTemporaryDir dir;
    const QString path = dir.filePath("shot.png");
    // 3 MiB and 17 bytes is an odd length, so reading in blocks of an even size ends with a
    // partial one, which the hash must include.
    QByteArray bytes(3 * 1024 * 1024 + 17, 'x');
    // The values wrap at 256, and as 7 is odd, each run of 256 bytes holds every byte value once,
    // zero and newline included. A reader that treats the file as text would change the hash.
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    ASSERT_TRUE(TestFiles::write(path, bytes));
    S3Uploader::Request r = sample("https://s3.example.com");
    r.body = S3Uploader::Body::file(path);
    const S3Uploader::SignedRequest s = S3Uploader::sign(r);
    EXPECT_EQ(header(s, "x-amz-content-sha256"), S3Uploader::sha256Hex(bytes).toLatin1());
    EXPECT_EQ(s.bodySize, bytes.size());

    // The body is made outside the try, so naming a missing file must not throw yet. The error has
    // to come from sign(), with the plain errno as its code.
    r.body = S3Uploader::Body::file(dir.filePath("gone.png"));
    try {
        S3Uploader::sign(r);
        FAIL() << "signed a missing file";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.domain(), CoreError::Domain::Posix);
        EXPECT_EQ(e.code(), ENOENT);
    }
}

// The hash is signed as text, so capital digits would give a different signature.
TEST(S3Signing, Sha256HexIsLowercaseHex) {
    EXPECT_EQ(S3Uploader::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
