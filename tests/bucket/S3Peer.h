#pragma once

// The S3 peer that the CTest fixture "s3peer" starts (tests/peers/s3peer-start): its address, the
// keys it knows, and plain reads of what it stores.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "delivery/LinkTest.h"

namespace LinkTest {
inline void PrintTo(const Outcome& o, std::ostream* os) {
    *os << (o.kind == Outcome::Kind::uploaded ? "uploaded " + o.url.toString().toStdString()
                                              : "failed \"" + o.message.toStdString() + "\"");
}
} // namespace LinkTest

namespace S3Peer {

inline const QString keyId = QStringLiteral("AKIDVANTREL");
inline const QString secret = QStringLiteral("wJalr/K7MDENG+bPxRfiCY~EXAMPLE");

inline QString state() { return qEnvironmentVariable("VANTREL_S3PEER"); }

inline int port() {
    QFile file(state() + "/port");
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return file.readAll().trimmed().toInt();
}

inline QString endpoint() { return "http://127.0.0.1:" + QString::number(port()); }

// The request lines the proxy has seen so far ("METHOD /path").
inline QByteArray requests() {
    QFile file(state() + "/requests.log");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Object {
    long status = 0;
    QByteArray body;
    QByteArray contentType;
};

inline size_t collect(char* data, size_t size, size_t count, void* into) {
    static_cast<QByteArray*>(into)->append(data, qsizetype(size * count));
    return size * count;
}

// An anonymous GET of an encoded path, e.g. "/shots/a%20b.png".
inline Object get(const QByteArray& path) {
    Object out;
    CURL* c = curl_easy_init();
    const QByteArray url = endpoint().toUtf8() + path;
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &out.body);
    if (curl_easy_perform(c) == CURLE_OK) {
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
        char* type = nullptr;
        curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
        if (type) out.contentType = type;
    }
    curl_easy_cleanup(c);
    return out;
}

// Fails the test at once when the fixture did not start the peer.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(state().isEmpty()) << "run through ctest: the s3peer fixture starts the peer";
        ASSERT_GT(port(), 0) << "the S3 peer is not running (" << state().toStdString() << ")";
    }
};

} // namespace S3Peer
