// Upload of a 1 GiB file to a local s3rver (no verifying proxy), against `curl --aws-sigv4` putting
// the same file to the same server in the same run; the uploader's peak memory; and payload
// hashing against `openssl dgst -sha256` on the same file. The uploader's two phases are timed
// apart within each upload: the hash the signature needs (beside openssl) and the send (beside
// curl, which is handed the hash and runs right after each of the uploader's sends, so that both
// meet the same load). The send also reports this process's CPU time and the bytes it
// read from storage rather than from the page cache.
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

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr qint64 fileSize = 1LL << 30;

struct Peer {
    QTemporaryDir dir;
    QProcess node;
    int port = 0;
    QString file;
    QString hash;
}* peer = nullptr;

bool writeFile(const QString& path) {
    const int fd = ::open(path.toUtf8().constData(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0) return false;
    std::mt19937_64 random(42);
    std::vector<quint64> chunk((8 << 20) / sizeof(quint64));
    for (qint64 written = 0; written < fileSize; written += qint64(chunk.size() * sizeof(quint64))) {
        for (auto& word : chunk)
            word = random();
        if (::write(fd, chunk.data(), chunk.size() * sizeof(quint64)) !=
            ssize_t(chunk.size() * sizeof(quint64))) {
            ::close(fd);
            return false;
        }
    }
    // Written through to storage before any timing, so that the first benchmark does not share the
    // disk with the file's own write-back.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

QString endpoint() {
    return "http://127.0.0.1:" + QString::number(peer->port);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Bytes this process has had read from storage (not from the page cache).
qint64 storageReads() {
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("read_bytes:")) return line.mid(11).trimmed().toLongLong();
    return 0;
}

// Seconds per run of each phase, the mean and the best, for the summary after the benchmarks.
struct Phases {
    double hash = 0, send = 0, curlSend = 0, opensslHash = 0;
    double sendBest = 1e9, curlBest = 1e9;
} phases;

// One `curl --aws-sigv4` PUT of the file, handed the payload hash; its seconds, or -1 on failure.
double curlPut() {
    const double start = now();
    QProcess curl;
    curl.start("curl",
               {"-sS", "-o", "/dev/null", "-w", "%{http_code}", "--aws-sigv4", "aws:amz:us-east-1:s3",
                "--user", "S3RVER:S3RVER", "-H", "x-amz-content-sha256: " + peer->hash, "-H",
                "Content-Type: application/octet-stream", "-T", peer->file, endpoint() + "/bench/curl.bin"});
    if (!curl.waitForFinished(-1) || curl.readAllStandardOutput() != "200") return -1;
    return now() - start;
}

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
    double hashing = 0, sending = 0, sendCpu = 0, curlSending = 0;
    qint64 sendReads = 0;
    for (auto _ : state) {
        request.date = QDateTime::currentDateTimeUtc();
        PeakMemory::reset();
        try {
            const double start = now();
            const S3Uploader::SignedRequest signedRequest = S3Uploader::sign(request);
            const double signedAt = now(), cpuBefore = cpuSeconds();
            const qint64 readsBefore = storageReads();
            S3Uploader::send(request, signedRequest, HttpSession::shared());
            sending += now() - signedAt;
            phases.sendBest = std::min(phases.sendBest, now() - signedAt);
            // curl sends the same file right after, under the same conditions; not timed here.
            state.PauseTiming();
            const double curl = curlPut();
            state.ResumeTiming();
            if (curl < 0) throw std::runtime_error("curl failed");
            curlSending += curl;
            phases.curlBest = std::min(phases.curlBest, curl);
            hashing += signedAt - start;
            sendCpu += cpuSeconds() - cpuBefore;
            sendReads += storageReads() - readsBefore;
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        peak = std::max(peak, PeakMemory::peakKiB());
    }
    const double runs = double(state.iterations());
    phases.hash = hashing / runs;
    phases.send = sending / runs;
    phases.curlSend = curlSending / runs;
    state.SetBytesProcessed(state.iterations() * fileSize);
    state.counters["peak_rss_MiB"] = double(peak) / 1024.0;
    state.counters["hash_s"] = phases.hash;
    state.counters["send_s"] = phases.send;
    state.counters["send_cpu_s"] = sendCpu / runs;
    state.counters["send_storage_MiB"] = double(sendReads) / runs / double(1 << 20);
}

void BM_CurlAwsSigv4Put(benchmark::State& state) {
    for (auto _ : state) {
        if (curlPut() < 0) {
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
    for (auto _ : state)
        benchmark::DoNotOptimize(S3Uploader::sign(request));
    state.SetBytesProcessed(state.iterations() * fileSize);
}

void BM_OpensslDgst(benchmark::State& state) {
    const double start = now();
    for (auto _ : state) {
        QProcess openssl;
        openssl.start("openssl", {"dgst", "-sha256", peer->file});
        if (!openssl.waitForFinished(-1) || openssl.exitCode() != 0) {
            state.SkipWithError("openssl failed");
            return;
        }
    }
    phases.opensslHash = (now() - start) / double(state.iterations());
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
    p.node.start("node", {VANTREL_SOURCE_DIR "/tests/peers/s3peer.js", "--no-proxy", "--dir",
                          p.dir.filePath("s3"), "--port-file", portFile, "--bucket", "bench"});
    for (int i = 0; i < 600 && !QFile::exists(portFile); ++i)
        QThread::msleep(100);
    QFile port(portFile);
    if (!port.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "the s3rver peer did not start (run scripts/peers)\n");
        return 1;
    }
    p.port = port.readAll().trimmed().toInt();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (phases.send > 0 && phases.curlSend > 0 && phases.opensslHash > 0) {
        const auto rate = [](double seconds) { return double(fileSize) / seconds / double(1 << 20); };
        std::printf("\n1 GiB, mean per upload      %10s %10s\n", "Vantrel", "peer");
        std::printf("hash (peer: openssl dgst)  %8.2f s %8.2f s  %6.0f vs %6.0f MiB/s\n", phases.hash,
                    phases.opensslHash, rate(phases.hash), rate(phases.opensslHash));
        std::printf(
            "send (peer: curl)          %8.2f s %8.2f s  %6.0f vs %6.0f MiB/s  (%.2f x curl's time)\n",
            phases.send, phases.curlSend, rate(phases.send), rate(phases.curlSend),
            phases.send / phases.curlSend);
        std::printf(
            "best send (peer: curl)     %8.2f s %8.2f s  %6.0f vs %6.0f MiB/s  (%.2f x curl's time)\n",
            phases.sendBest, phases.curlBest, rate(phases.sendBest), rate(phases.curlBest),
            phases.sendBest / phases.curlBest);
    }
    p.node.terminate();
    p.node.waitForFinished(10000);
    return 0;
}
