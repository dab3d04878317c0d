// Redaction of event-log lines from 64 KB to several MB, ordinary and hostile: the fitted complexity
// should come out as O(N).
#include "records/ReportRedaction.h"

#include <benchmark/benchmark.h>

static void BM_OrdinaryLines(benchmark::State& state) {
    const QString line = "{\"at\":\"2026-01-01T00:00:00Z\",\"event\":\"delivered\",\"path\":\"\\/home\\/alice\\/a.png\","
                         "\"error\":\"see https:\\/\\/x.example\\/y for bob@example.com\"}\n";
    const QString log = line.repeated(state.range(0) / line.size());
    for (auto _ : state) benchmark::DoNotOptimize(ReportRedaction::redactedTail(log, 1 << 30));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OrdinaryLines)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Complexity()->Unit(benchmark::kMillisecond);

// One line: a long run of address characters without "@", many unterminated members, many escapes.
static void BM_HostileLine(benchmark::State& state) {
    const qsizetype n = state.range(0) / 3;
    const QString line = QString("a").repeated(n) + QString("\"name\":\"").repeated(n / 8) + QString("\\\\").repeated(n / 2);
    for (auto _ : state) benchmark::DoNotOptimize(ReportRedaction::redact(line));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HostileLine)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Complexity()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
