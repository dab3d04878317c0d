// Release-notes parsing on pages from 64 KB to several MB, ordinary and malformed: the fitted
// complexity should come out as O(N).
#include "records/ReleaseNotes.h"

#include <benchmark/benchmark.h>

static QString ordinaryPage(qsizetype bytes) {
    QString page = "<html><head><title>Notes</title></head><body><h2>New</h2><ul>";
    for (int i = 0; page.size() < bytes; ++i)
        page += QString("<li>Item <b>%1</b> with <a href=\"https://x/%1\">a link</a> &amp; text</li>\n").arg(i);
    return page + "</ul></body></html>";
}

static void BM_OrdinaryPage(benchmark::State& state) {
    const QString page = ordinaryPage(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(ReleaseNotes::parse(page));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OrdinaryPage)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Complexity()->Unit(benchmark::kMillisecond);

// Thousands of elements that are never closed, and a tag that never ends.
static void BM_UnclosedElements(benchmark::State& state) {
    const QString page = QString("<li>x <li ").repeated(state.range(0) / 10) + "<b" + QString("y").repeated(1000);
    for (auto _ : state) benchmark::DoNotOptimize(ReleaseNotes::parse(page));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UnclosedElements)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Complexity()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
