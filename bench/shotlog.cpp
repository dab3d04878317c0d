// The Shot Log on a 100,000-line file: the newest entry read from the end against a full decode of
// every line, entries within one day, the hourly sweep and an update of one id. The ratio of the
// first two is printed at the end of the run.
#include "records/PosixFile.h"
#include "records/ShotLog.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int lineCount = 100'000;
constexpr int spacingSeconds = 30;  // 100,000 lines cover about 35 days

const QDateTime now(QDate(2026, 3, 10), QTime(10, 0), Qt::LocalTime);

QString idOf(int i) { return QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')); }

ShotEntry entryAt(int i) {
    ShotEntry e;
    e.id = idOf(i);
    e.routedAt = now.addSecs(-qint64(lineCount - i) * spacingSeconds);
    e.capturedAt = e.routedAt.addSecs(-2);
    e.pixelWidth = 2880;
    e.pixelHeight = 1800;
    e.bytes = 1'234'567 + i;
    e.recentName = QStringLiteral("Screenshot 2026-03-10 at 09.59.%1.png").arg(i % 60);
    e.deliveries = {Delivery(DestinationKind::clipboard, true),
                    Delivery(DestinationKind::folder, true, QStringLiteral("ok")),
                    Delivery(DestinationKind::link, i % 7 != 0, QStringLiteral("ok"))};
    if (i % 5 == 0) e.textCopied = true;
    return e;
}

struct Fixture {
    QTemporaryDir dir;
    QString path;
    QByteArray bytes;
    std::unique_ptr<ShotLog> log;

    Fixture() {
        path = dir.path() + QStringLiteral("/shots.jsonl");
        bytes.reserve(lineCount * 400);
        for (int i = 0; i < lineCount; ++i) bytes += *entryAt(i).toJson() + '\n';
        reset();
        log = std::make_unique<ShotLog>(path);
    }
    void reset() { PosixFile::replacePrivately(path, bytes); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_NewestFromTheEnd(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        std::optional<ShotEntry> e = f.log->newest(30, now);
        if (!e || e->id != idOf(lineCount - 1)) state.SkipWithError("wrong newest entry");
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(BM_NewestFromTheEnd)->Unit(benchmark::kMicrosecond);

// The baseline: read the file and decode every line.
void BM_FullDecode(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const QByteArray bytes = PosixFile::readAll(f.path).value_or(QByteArray());
        qsizetype decoded = 0;
        for (const QByteArray& line : bytes.split('\n'))
            if (!line.isEmpty() && ShotEntry::fromJson(line)) ++decoded;
        if (decoded != lineCount) state.SkipWithError("lines lost");
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_FullDecode)->Unit(benchmark::kMillisecond);

void BM_EntriesWithinOneDay(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const QList<ShotEntry> list = f.log->entries(1, now);
        if (list.size() != 86400 / spacingSeconds) state.SkipWithError("wrong window");
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_EntriesWithinOneDay)->Unit(benchmark::kMillisecond);

void BM_EntriesWithinSixtyDays(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const QList<ShotEntry> list = f.log->entries(60, now);
        if (list.size() != lineCount) state.SkipWithError("lines lost");
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_EntriesWithinSixtyDays)->Unit(benchmark::kMillisecond);

// The hourly sweep once the old lines are gone: nothing is older than the window.
void BM_HourlySweepNothingOld(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.log->sweep(60, now);
    if (PosixFile::readAll(f.path) != f.bytes) state.SkipWithError("the sweep changed the file");
}
BENCHMARK(BM_HourlySweepNothingOld)->Unit(benchmark::kMillisecond);

// A sweep that drops the oldest fifth: backup and rewrite included.
void BM_SweepDroppingAFifth(benchmark::State& state) {
    Fixture& f = fixture();
    const int keepDays = lineCount * spacingSeconds * 4 / 5 / 86400;
    for (auto _ : state) {
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
        f.log->sweep(keepDays, now);
    }
    f.reset();
}
BENCHMARK(BM_SweepDroppingAFifth)->Unit(benchmark::kMillisecond);

// update() on one id in the middle of the log: the file is rewritten (with its flush to disk).
void BM_UpdateOneId(benchmark::State& state) {
    Fixture& f = fixture();
    ShotEntry changed = entryAt(lineCount / 2);
    changed.markedUp = true;
    for (auto _ : state)
        if (!f.log->update(changed)) state.SkipWithError("update failed");
    f.reset();
}
BENCHMARK(BM_UpdateOneId)->Unit(benchmark::kMillisecond);

// update() on an id that no line holds: read and scan, no write.
void BM_UpdateAbsentId(benchmark::State& state) {
    Fixture& f = fixture();
    ShotEntry absent = entryAt(lineCount / 2);
    absent.id = idOf(lineCount + 1);
    for (auto _ : state)
        if (!f.log->update(absent)) state.SkipWithError("update failed");
}
BENCHMARK(BM_UpdateAbsentId)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration, to print the ratio asked of the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_nanoseconds[run.benchmark_name()] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        ConsoleReporter::ReportRuns(runs);
    }
    double nanoseconds(const std::string& name) const {
        const auto it = m_nanoseconds.find(name);
        return it == m_nanoseconds.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> m_nanoseconds;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double newest = reporter.nanoseconds("BM_NewestFromTheEnd");
    const double full = reporter.nanoseconds("BM_FullDecode");
    if (newest > 0 && full > 0)
        std::printf("newest entry from the end vs full decode of %d lines: %.0fx faster (%.1f us vs %.1f ms)\n",
                    lineCount, full / newest, newest / 1e3, full / 1e6);
    benchmark::Shutdown();
    return 0;
}
