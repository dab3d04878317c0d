// The event log under load: 100,000 records into a log that sits just under its trim threshold, so
// that a cut comes every few hundred lines, against one plain write(2) of the same line per record
// measured in the same run.
#include "records/FlightRecorder.h"
#include "records/IsoDate.h"
#include "records/Paths.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr int records = 100'000;
constexpr int lineBytes = 300; // with 4,000 such lines the log stays over the byte threshold

const FlightRecorder::Fields& fields() {
    static const FlightRecorder::Fields f = [] {
        FlightRecorder::Fields f{{"file", "Screenshot 2026-03-01 at 09.15.02.png"}, {"detail", ""}};
        const qsizetype base =
            FlightRecorder::compose("bench-line", f, IsoDate::format(QDateTime::currentDateTimeUtc()))
                .size() +
            1;
        f["detail"] = QString(lineBytes - base, QLatin1Char('x'));
        return f;
    }();
    return f;
}

QByteArray sampleLine() {
    return FlightRecorder::compose("bench-line", fields(), IsoDate::format(QDateTime::currentDateTimeUtc())) +
           '\n';
}

qint64 countLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return f.readAll().count('\n');
}

void RecordNearTrimThreshold(benchmark::State& state) {
    const QByteArray line = sampleLine();
    const QString log = Paths::diagnostics();
    const QString plain = Paths::support() + "/plain-write.jsonl";
    double recordSeconds = 0, writeSeconds = 0;

    for (auto _ : state) {
        Paths::ensure();
        FlightRecorder::shared().flush();
        // Fill the log to just under the line threshold (and over the byte threshold).
        QByteArray fill;
        for (int i = 0; i < FlightRecorder::trimLines - 100; ++i)
            fill += line;
        QFile::remove(log);
        QFile::remove(plain);
        {
            QFile f(log);
            if (!f.open(QIODevice::WriteOnly) || f.write(fill) != fill.size()) {
                state.SkipWithError("cannot prepare the log");
                return;
            }
        }

        // The reference: one write(2) of the same line per record, appended to a file of its own.
        const int fd =
            ::open(QFile::encodeName(plain).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            state.SkipWithError("cannot open the reference file");
            return;
        }
        const auto w0 = std::chrono::steady_clock::now();
        for (int i = 0; i < records; ++i)
            if (::write(fd, line.constData(), size_t(line.size())) != line.size())
                state.SkipWithError("short write");
        const auto w1 = std::chrono::steady_clock::now();
        ::close(fd);

        // The recorder, from the first call until every line is on disk.
        const auto r0 = std::chrono::steady_clock::now();
        for (int i = 0; i < records; ++i)
            FlightRecorder::shared().record("bench-line", fields());
        FlightRecorder::shared().flush();
        const auto r1 = std::chrono::steady_clock::now();

        writeSeconds = std::chrono::duration<double>(w1 - w0).count();
        recordSeconds = std::chrono::duration<double>(r1 - r0).count();
        state.SetIterationTime(recordSeconds);

        const qint64 lines = countLines(log);
        if (lines < FlightRecorder::limit || lines > FlightRecorder::trimLines + 1)
            state.SkipWithError("the log was not kept near its threshold");
        state.counters["log_lines_after"] = double(lines);

        // What one cut costs on its own (read, split, private replacement with fsync), to tell the
        // amortised cuts from the per-line cost.
        QByteArray over;
        for (int i = 0; i <= FlightRecorder::trimLines; ++i)
            over += line;
        const QString cut = Paths::support() + "/cut.jsonl";
        constexpr int cuts = 20;
        double cutSeconds = 0;
        for (int i = 0; i < cuts; ++i) {
            QFile f(cut);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(over) != over.size()) break;
            f.close();
            const auto t0 = std::chrono::steady_clock::now();
            if (!FlightRecorder::trim(cut, FlightRecorder::limit)) state.SkipWithError("no cut");
            cutSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        QFile::remove(cut);
        state.counters["ms_per_cut"] = cutSeconds / cuts * 1e3;
        state.counters["cuts_in_run"] =
            double((records + FlightRecorder::trimLines - 100 - FlightRecorder::limit) /
                   (FlightRecorder::trimLines + 1 - FlightRecorder::limit));
    }

    state.counters["line_bytes"] = double(line.size());
    state.counters["records_per_s"] = records / recordSeconds;
    state.counters["ns_per_record"] = recordSeconds / records * 1e9;
    state.counters["ns_per_write2"] = writeSeconds / records * 1e9;
    state.counters["cost_vs_write2"] = recordSeconds / writeSeconds;
}

} // namespace

BENCHMARK(RecordNearTrimThreshold)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Never write into the real support folder: without the overrides, work in a temporary one.
    std::unique_ptr<QTemporaryDir> scratch;
    if (qEnvironmentVariableIsEmpty("VANTREL_SUPPORT_DIR") ||
        qEnvironmentVariableIsEmpty("VANTREL_INBOX_DIR")) {
        scratch = std::make_unique<QTemporaryDir>();
        if (!scratch->isValid()) return 1;
        qputenv("VANTREL_SUPPORT_DIR", QFile::encodeName(scratch->path() + "/support"));
        qputenv("VANTREL_INBOX_DIR", QFile::encodeName(scratch->path() + "/inbox"));
        qputenv("VANTREL_PREFS_DIR", QFile::encodeName(scratch->path() + "/prefs"));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
