// The Shot Log page's list over a Shot Log of 100,000 lines, window "All": the time until the
// first rows are there, until every row is, a reload after one new shot, drawing 1,000 rows, and
// the memory the loaded list adds. Also the index alone, which the list builds on its worker.
#include "../tests/support/PeakMemory.h"
#include "BenchSupport.h"

#include "records/PosixFile.h"
#include "records/ShotLog.h"
#include "records/ShotLogIndex.h"
#include "settings/LogListModel.h"
#include "model/AppModel.h"
#include "model/AppServices.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int lineCount = 100'000; // a shot every 30 seconds: about 35 days
const QDateTime now(QDate(2026, 3, 10), QTime(10, 0), QTimeZone::utc());

ShotEntry entryAt(int i) {
    ShotEntry e = BenchSupport::loggedShot(i, lineCount, now);
    e.recentName = QStringLiteral("Screenshot 2026-03-10 at 09.59.%1.png").arg(i % 60);
    return e;
}

struct Fixture {
    QTemporaryDir dir;
    QString path;
    QByteArray bytes;
    std::unique_ptr<ShotLog> log;
    std::unique_ptr<AppModel> model;
    BenchSupport::FixedClock clock{::now};
    BenchSupport::NoWorkspace workspace;

    Fixture() {
        path = dir.path() + QStringLiteral("/shots.jsonl");
        bytes.reserve(lineCount * 400);
        for (int i = 0; i < lineCount; ++i)
            bytes += *entryAt(i).toJson() + '\n';
        PosixFile::replacePrivately(path, bytes);
        log = std::make_unique<ShotLog>(path);
        AppServices services = AppServices::system();
        services.shotLog = log.get();
        services.clock = &clock;
        model = std::make_unique<AppModel>(services);
    }
    std::unique_ptr<LogListModel> list() {
        LogListModel::Services s;
        s.log = log.get();
        s.workspace = &workspace;
        s.clock = &clock;
        s.zone = QTimeZone::utc();
        s.recentBytes = [] { return qint64(0); };
        auto made = std::make_unique<LogListModel>(*model, s);
        made->setWindowDays(3650);
        return made;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// From showing the page to its first rows.
void BM_FirstRows(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto list = f.list();
        list->shown();
        if (!BenchSupport::until([&] { return list->rowCount() > 0; })) state.SkipWithError("no rows");
        state.PauseTiming();
        list.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// From showing the page to every row, with the memory the loaded list adds.
void BM_AllRows(benchmark::State& state) {
    Fixture& f = fixture();
    long added = 0, peakAdded = 0;
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const long before = BenchSupport::residentKiB();
        PeakMemory::reset();
        state.ResumeTiming();
        auto list = f.list();
        list->shown();
        if (!BenchSupport::until([&] { return list->loaded(); })) state.SkipWithError("not loaded");
        state.PauseTiming();
        rows = list->rowCount();
        added = std::max(added, BenchSupport::residentKiB() - before);
        peakAdded = std::max(peakAdded, PeakMemory::peakKiB() - before);
        list.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    state.counters["addedMiB"] = double(added) / 1024.0;
    state.counters["peakAddedMiB"] = double(peakAdded) / 1024.0;
}
BENCHMARK(BM_AllRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A reload after one new shot: the lines already checked are not decoded again.
void BM_ReloadAfterOneShot(benchmark::State& state) {
    Fixture& f = fixture();
    auto list = f.list();
    list->shown();
    if (!BenchSupport::until([&] { return list->loaded(); })) state.SkipWithError("not loaded");
    int i = lineCount;
    for (auto _ : state) {
        state.PauseTiming();
        ShotEntry e = entryAt(i++);
        e.routedAt = now;
        f.log->append(e);
        state.ResumeTiming();
        list->reload();
        if (!BenchSupport::until([&] { return list->loaded(); })) state.SkipWithError("not reloaded");
    }
    PosixFile::replacePrivately(f.path, f.bytes);
}
BENCHMARK(BM_ReloadAfterOneShot)->Unit(benchmark::kMillisecond)->UseRealTime();

// What drawing 1,000 rows asks of the list (the picture aside): text, tags, right column, menu.
void BM_Draw1000Rows(benchmark::State& state) {
    Fixture& f = fixture();
    auto list = f.list();
    list->shown();
    if (!BenchSupport::until([&] { return list->loaded(); })) state.SkipWithError("not loaded");
    int start = 0;
    for (auto _ : state) {
        for (int row = start; row < start + 1000; ++row) {
            const QModelIndex at = list->index(row);
            benchmark::DoNotOptimize(at.data(LogListModel::KindRole));
            benchmark::DoNotOptimize(at.data(LogListModel::TimeRole));
            benchmark::DoNotOptimize(at.data(LogListModel::CaptionRole));
            benchmark::DoNotOptimize(at.data(LogListModel::TagsRole));
            benchmark::DoNotOptimize(at.data(LogListModel::RightColumnRole));
            benchmark::DoNotOptimize(at.data(LogListModel::DayTitleRole));
        }
        start = (start + 1000) % (list->rowCount() - 1000);
    }
}
BENCHMARK(BM_Draw1000Rows)->Unit(benchmark::kMillisecond);

// The index alone, as the list's worker builds it: read, scan, sort, check every line, days.
void BM_IndexAllLines(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const ShotLogIndex index =
            ShotLogIndex::build(f.log->snapshot(), ShotLogIndex::Window{3650, now, QTimeZone::utc()});
        if (index.entryCount() != lineCount) state.SkipWithError("lines lost");
    }
}
BENCHMARK(BM_IndexAllLines)->Unit(benchmark::kMillisecond);

// A rebuild with the last index as known lines (a reload's work on the worker).
void BM_IndexWithKnownLines(benchmark::State& state) {
    Fixture& f = fixture();
    const ShotLogIndex known =
        ShotLogIndex::build(f.log->snapshot(), ShotLogIndex::Window{3650, now, QTimeZone::utc()});
    for (auto _ : state) {
        const ShotLogIndex index =
            ShotLogIndex::build(f.log->snapshot(), ShotLogIndex::Window{3650, now, QTimeZone::utc()}, &known);
        if (index.entryCount() != lineCount) state.SkipWithError("lines lost");
    }
}
BENCHMARK(BM_IndexWithKnownLines)->Unit(benchmark::kMillisecond);

// The quick look at every line that the index starts with.
void BM_ScanOnly(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(ShotLog::scan(f.bytes, 3650, now));
}
BENCHMARK(BM_ScanOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    return BenchSupport::runBenchmarks(argc, argv);
}
