// Upload of a 1 GiB file to a local s3rver (no verifying proxy), against `curl --aws-sigv4` putting
// the same file to the same server in the same run; the uploader's peak memory; and payload
// hashing against `openssl dgst -sha256` on the same file.
#include "delivery/S3Uploader.h"
#include "platform/HttpSession.h"

#include "../tests/support/PeakMemory.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {

constexpr qint64 fileSize = 1LL << 30;

struct Peer {
    QTemporaryDir dir;
    QProcess node;
    int port = 0;
    QString file;
    QString hash;
} * peer = nullptr;

bool writeFile(const QString& path) {
    const int fd = ::open(path.toUtf8().constData(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0) return false;
    std::mt19937_64 random(42);
    std::vector<quint64> chunk((8 << 20) / sizeof(quint64));
    for (qint64 written = 0; written < fileSize; written += qint64(chunk.size() * sizeof(quint64))) {
        for (auto& word : chunk) word = random();
        if (::write(fd, chunk.data(), chunk.size() * sizeof(quint64)) != ssize_t(chunk.size() * sizeof(quint64))) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

QString endpoint() { return "http://127.0.0.1:" + QString::number(peer->port); }

void BM_UploaderPut(benchmark::State& state) {
    S3Uploader::Request request;
    request.endpoint = QUrl(endpoint());
    request.bucket = "bench";
    request.region = "us-east-1";
    request.key = "uploader.bin";
    request.accessKeyID = "S3RVER";
    request.secretAccessKey = "S3RVER";
    request.contentType = "application/octet-stream";
    request.body = S3Uploader::Body::file(peer->file);
    long peak = 0;
    for (auto _ : state) {
        request.date = QDateTime::currentDateTimeUtc();
        PeakMemory::reset();
        try {
            S3Uploader::upload(request, HttpSession::shared());
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        peak = std::max(peak, PeakMemory::peakKiB());
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
    state.counters["peak_rss_MiB"] = double(peak) / 1024.0;
}

void BM_CurlAwsSigv4Put(benchmark::State& state) {
    for (auto _ : state) {
        QProcess curl;
        curl.start("curl", {"-sS", "-o", "/dev/null", "-w", "%{http_code}", "--aws-sigv4", "aws:amz:us-east-1:s3",
                            "--user", "S3RVER:S3RVER", "-H", "x-amz-content-sha256: " + peer->hash, "-H",
                            "Content-Type: application/octet-stream", "-T", peer->file, endpoint() + "/bench/curl.bin"});
        if (!curl.waitForFinished(-1) || curl.readAllStandardOutput() != "200") {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

void BM_UploaderHash(benchmark::State& state) {
    S3Uploader::Request request;
    request.endpoint = QUrl("http://127.0.0.1:1");
    request.bucket = "bench";
    request.region = "us-east-1";
    request.key = "hash.bin";
    request.body = S3Uploader::Body::file(peer->file);
    request.date = QDateTime::currentDateTimeUtc();
    for (auto _ : state) benchmark::DoNotOptimize(S3Uploader::sign(request));
    state.SetBytesProcessed(state.iterations() * fileSize);
}

void BM_OpensslDgst(benchmark::State& state) {
    for (auto _ : state) {
        QProcess openssl;
        openssl.start("openssl", {"dgst", "-sha256", peer->file});
        if (!openssl.waitForFinished(-1) || openssl.exitCode() != 0) {
            state.SkipWithError("openssl failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

} // namespace

BENCHMARK(BM_UploaderPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlAwsSigv4Put)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_UploaderHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Peer p;
    peer = &p;
    p.file = p.dir.filePath("one-gib.bin");
    if (!writeFile(p.file)) {
        std::fprintf(stderr, "cannot write the 1 GiB test file\n");
        return 1;
    }
    {
        S3Uploader::Request r;
        r.endpoint = QUrl("http://127.0.0.1:1");
        r.body = S3Uploader::Body::file(p.file);
        r.date = QDateTime::currentDateTimeUtc();
        for (const auto& [name, value] : S3Uploader::sign(r).headers)
            if (name == "x-amz-content-sha256") p.hash = QString::fromLatin1(value);
    }
    const QString portFile = p.dir.filePath("port");
    p.node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.node.start("node", {VANTREL_SOURCE_DIR "/tests/peers/s3peer.js", "--no-proxy", "--dir", p.dir.filePath("s3"),
                          "--port-file", portFile, "--bucket", "bench"});
    for (int i = 0; i < 600 && !QFile::exists(portFile); ++i) QThread::msleep(100);
    QFile port(portFile);
    if (!port.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "the s3rver peer did not start (run scripts/peers)\n");
        return 1;
    }
    p.port = port.readAll().trimmed().toInt();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    p.node.terminate();
    p.node.waitForFinished(10000);
    return 0;
}
