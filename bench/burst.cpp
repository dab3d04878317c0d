// A burst of shots: 2,000 pictures renamed into the inbox at once and handled by the application
// model as the application runs it (the inbox watcher, the floating card on the offscreen platform,
// the clipboard, a folder destination, the Shot Log and the kept copies). While they are handled a
// timer due every 5 ms on the main thread notes how long the main thread went without answering:
// the worst pause (the figure to watch), the median gap, and the time until the last shot's line
// was written.
//
//   bench_burst [--shots N]
#include "BenchSupport.h"

#include "model/AppModel.h"
#include "records/AppSettings.h"
#include "records/Paths.h"
#include "records/SettingsFile.h"
#include "shell/WindowWiring.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int shots = 2000;

int lineCount(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return int(file.readAll().count('\n'));
}

void BM_BurstMainThreadPause(benchmark::State& state) {
    for (auto _ : state) {
        const QString staging = Paths::support() + QStringLiteral("/staging");
        const QString delivered = Paths::support() + QStringLiteral("/delivered");
        QDir().mkpath(staging);
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        for (int i = 0; i < shots; ++i)
            image.save(staging + QStringLiteral("/Burst %1.png").arg(i, 4, 10, QLatin1Char('0')), "PNG");

        AppSettings settings;
        settings.hasSeenWelcome = true;
        settings.routeMacShortcuts = false;
        settings.cardSeconds = 2;
        settings.keepMode = KeepMode::keep;
        settings.destinations[DestinationKind::clipboard] =
            DestinationSettings(true, std::nullopt, QString());
        settings.destinations[DestinationKind::photos] = DestinationSettings(false, std::nullopt, QString());
        settings.destinations[DestinationKind::folder] = DestinationSettings(true, delivered, QString());
        SettingsFile(Paths::settings()).save(settings);

        AppModel& model = AppModel::shared();
        model.start();

        // The main thread's heartbeat.
        std::vector<double> gaps;
        QElapsedTimer since;
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            gaps.push_back(double(since.nsecsElapsed()) / 1e6);
            since.restart();
        });

        const QString log = Paths::shotLog();
        QElapsedTimer total;
        total.start();
        since.start();
        beat.start(5);
        for (int i = 0; i < shots; ++i) {
            const QString name = QStringLiteral("/Burst %1.png").arg(i, 4, 10, QLatin1Char('0'));
            QFile::rename(staging + name, Paths::inbox() + name);
        }
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (lineCount(log) >= shots || total.elapsed() > 180'000) loop.quit();
        });
        check.start(50);
        loop.exec();
        const double seconds = double(total.elapsed()) / 1000.0;
        beat.stop();

        std::sort(gaps.begin(), gaps.end());
        state.counters["worst_pause_ms"] = gaps.empty() ? 0.0 : gaps.back();
        state.counters["median_gap_ms"] = gaps.empty() ? 0.0 : gaps[gaps.size() / 2];
        state.counters["logged"] = double(lineCount(log));
        state.counters["all_logged_s"] = seconds;
        if (lineCount(log) < shots) state.SkipWithError("not every shot was logged within three minutes");
    }
}
BENCHMARK(BM_BurstMainThreadPause)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--shots") == 0) shots = std::max(1, std::atoi(argv[i + 1]));
    QTemporaryDir home;
    BenchSupport::usePrivateHome(home);
    for (const char* name : {"VANTREL_SUPPORT_DIR", "VANTREL_INBOX_DIR", "VANTREL_PREFS_DIR"})
        if (qgetenv(name).isEmpty()) qputenv(name, home.path().toUtf8() + "/" + name);
    QApplication app(argc, argv);
    WindowWiring::install();
    return BenchSupport::runBenchmarks(argc, argv);
}
