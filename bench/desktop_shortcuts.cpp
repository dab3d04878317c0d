// Reading a shortcut that another program wrote into the desktop's settings (GNOME's custom
// keybinding "binding", read on the main thread whenever it changes): a GTK accelerator of a given
// length, made of modifiers, read with DesktopShortcuts::fromGtk. Within the bound on a shortcut's
// length the time grows with the length and no faster; beyond it (up to 1 MB) the text is turned
// away without being read.
//
//   bench_desktop_shortcuts [benchmark switches]
#include "intake/DesktopShortcuts.h"

#include <benchmark/benchmark.h>

namespace {

void readAccelerator(benchmark::State& state) {
    const QString accelerator = QStringLiteral("<Shift>").repeated(state.range(0) / 7) + QStringLiteral("1");
    for (auto _ : state)
        benchmark::DoNotOptimize(DesktopShortcuts::fromGtk(accelerator));
    state.SetComplexityN(accelerator.size());
}

} // namespace

BENCHMARK(readAccelerator)->DenseRange(32, DesktopShortcuts::longestShortcut, 32)->Complexity(benchmark::oN);
BENCHMARK(readAccelerator)->RangeMultiplier(8)->Range(4096, 1 << 20);

BENCHMARK_MAIN();
