// Inbox watcher: how soon a finished picture is handed on (also one whose writer keeps it open, and
// one that GNOME Shell writes into its own folder), and whether an idle watcher sleeps.
#include "BenchSupport.h"
#include "intake/GnomeShellTool.h"
#include "intake/InboxWatcher.h"
#include "records/Paths.h"

#include "../tests/support/Encoded.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

QByteArray picture() {
    QImage image(200, 120, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return encoded(image);
}

// Counts hand-offs and notes when each arrived.
struct Arrivals {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Steady::time_point> at;

    bool waitFor(size_t count) {
        std::unique_lock l(lock);
        return changed.wait_for(l, 30s, [&] { return at.size() >= count; });
    }
};

std::unique_ptr<InboxWatcher> watch(const std::shared_ptr<Arrivals>& arrivals) {
    // An empty inbox, so that no earlier file is settled at start.
    QDir(Paths::inbox()).removeRecursively();
    Paths::ensure();
    auto watcher = std::make_unique<InboxWatcher>(
        Paths::inbox(),
        [arrivals](const QString&) {
            const auto now = Steady::now();
            std::lock_guard l(arrivals->lock);
            arrivals->at.push_back(now);
            arrivals->changed.notify_all();
        },
        [](const QString&) {}, [](const QStringList&) {});
    watcher->start();
    return watcher;
}

void report(benchmark::State& state, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))];
    state.counters["max_ms"] = ms.back();
    state.counters["files"] = double(ms.size());
}

double millis(Steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

QString scratch() {
    const QString folder = Paths::support() + "/scratch";
    QDir().mkpath(folder);
    return folder;
}

// A picture written completely elsewhere and renamed into the inbox: from the rename to onShot.
void BM_RenamedInHandOff(benchmark::State& state) {
    const QByteArray bytes = picture();
    for (auto _ : state) {
        auto arrivals = std::make_shared<Arrivals>();
        auto watcher = watch(arrivals);
        std::vector<double> ms;
        for (int i = 0; i < 50; ++i) {
            const QString name = QStringLiteral("Renamed %1.png").arg(i);
            const QString temp = scratch() + "/" + name;
            QFile file(temp);
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
            file.close();
            const auto start = Steady::now();
            ::rename(QFile::encodeName(temp).constData(),
                     QFile::encodeName(Paths::inbox() + "/" + name).constData());
            if (!arrivals->waitFor(size_t(i) + 1)) {
                state.SkipWithError("a picture was not handed on");
                return;
            }
            std::lock_guard l(arrivals->lock);
            ms.push_back(millis(arrivals->at.back() - start));
        }
        watcher.reset();
        report(state, ms);
    }
}
BENCHMARK(BM_RenamedInHandOff)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A picture written in place in a few pieces: from its last byte to onShot.
void BM_WrittenInPlaceHandOff(benchmark::State& state) {
    const QByteArray bytes = picture();
    for (auto _ : state) {
        auto arrivals = std::make_shared<Arrivals>();
        auto watcher = watch(arrivals);
        std::vector<double> ms;
        for (int i = 0; i < 50; ++i) {
            const QByteArray path =
                QFile::encodeName(Paths::inbox() + QStringLiteral("/InPlace %1.png").arg(i));
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            const qsizetype piece = bytes.size() / 4 + 1;
            for (qsizetype at = 0; at < bytes.size(); at += piece) {
                [[maybe_unused]] const ssize_t n =
                    ::write(fd, bytes.constData() + at, size_t(std::min(piece, bytes.size() - at)));
                std::this_thread::sleep_for(10ms);
            }
            const auto last = Steady::now();
            ::close(fd);
            if (!arrivals->waitFor(size_t(i) + 1)) {
                state.SkipWithError("a picture was not handed on");
                return;
            }
            std::lock_guard l(arrivals->lock);
            ms.push_back(millis(arrivals->at.back() - last));
        }
        watcher.reset();
        report(state, ms);
    }
}
BENCHMARK(BM_WrittenInPlaceHandOff)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A screen-sized picture, as a screenshot tool writes it.
QByteArray screenshot() {
    QImage image(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(x % 256, y % 256, (x / 64 + y / 64) % 2 ? 40 : 200);
    }
    return encoded(image);
}

// Writes `bytes` at once into a new file at `path` and keeps it open, as GNOME Shell 43 does (it
// closes the file only seconds later); the open descriptor.
int writeHeldOpen(const QString& path, const QByteArray& bytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    [[maybe_unused]] const ssize_t n = ::write(fd, bytes.constData(), size_t(bytes.size()));
    return fd;
}

// A whole picture written into the inbox and held open: from its last byte to onShot.
void BM_HeldOpenHandOff(benchmark::State& state) {
    const QByteArray bytes = screenshot();
    for (auto _ : state) {
        auto arrivals = std::make_shared<Arrivals>();
        auto watcher = watch(arrivals);
        std::vector<double> ms;
        for (int i = 0; i < 20; ++i) {
            const auto start = Steady::now();
            const int fd = writeHeldOpen(Paths::inbox() + QStringLiteral("/Held %1.png").arg(i), bytes);
            const bool arrived = arrivals->waitFor(size_t(i) + 1);
            ::close(fd);
            if (!arrived) {
                state.SkipWithError("a picture was not handed on");
                return;
            }
            std::lock_guard l(arrivals->lock);
            ms.push_back(millis(arrivals->at.back() - start));
        }
        watcher.reset();
        report(state, ms);
    }
}
BENCHMARK(BM_HeldOpenHandOff)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// GNOME Shell's Shift+PrintScreen road: a screenshot written at once into ~/Pictures/Screenshots and
// held open, moved into the inbox by routing and handed on by the inbox watcher: from GNOME's last
// byte to the inbox's onShot (where the card begins).
void BM_GnomeShellScreenshotHandOff(benchmark::State& state) {
    const QTemporaryDir home;
    BenchSupport::usePrivateHome(home);
    qputenv("XDG_CURRENT_DESKTOP", "GNOME"); // GNOME Shell saves screenshots only in its own session
    const QByteArray bytes = screenshot();
    for (auto _ : state) {
        auto arrivals = std::make_shared<Arrivals>();
        auto watcher = watch(arrivals);
        GnomeShellTool gnome;
        gnome.route(ScreenshotTool::Kind::screenshots, Paths::inbox());
        const QString folder = GnomeShellTool::folder(ScreenshotTool::Kind::screenshots);
        std::vector<double> ms;
        for (int i = 0; i < 20; ++i) {
            const auto start = Steady::now();
            const int fd = writeHeldOpen(folder + QStringLiteral("/Screenshot %1.png").arg(i), bytes);
            const bool arrived = arrivals->waitFor(size_t(i) + 1);
            ::close(fd);
            if (!arrived) {
                state.SkipWithError("a screenshot was not handed on");
                return;
            }
            std::lock_guard l(arrivals->lock);
            ms.push_back(millis(arrivals->at.back() - start));
        }
        gnome.restore(ScreenshotTool::Kind::screenshots, Paths::inbox());
        watcher.reset();
        report(state, ms);
    }
}
BENCHMARK(BM_GnomeShellScreenshotHandOff)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Voluntary context switches of one thread, by its name, from /proc.
long switchesOf(const char* threadName) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return -1;
    long found = -1;
    while (const dirent* d = ::readdir(tasks)) {
        if (d->d_name[0] == '.') continue;
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(d->d_name));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != threadName) continue;
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(d->d_name));
        if (!status.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:")) found = line.mid(24).trimmed().toLong();
    }
    ::closedir(tasks);
    return found;
}

// Ten idle seconds after start: the watcher thread should not wake at all.
void BM_IdleWakeUps(benchmark::State& state) {
    for (auto _ : state) {
        auto arrivals = std::make_shared<Arrivals>();
        auto watcher = watch(arrivals);
        std::this_thread::sleep_for(200ms); // let start-up settle
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const long watcherBefore = switchesOf("inbox-watcher");
        std::this_thread::sleep_for(10s);
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        const long watcherAfter = switchesOf("inbox-watcher");
        state.counters["process_voluntary_switches"] = double(after.ru_nvcsw - before.ru_nvcsw);
        state.counters["watcher_voluntary_switches"] = double(watcherAfter - watcherBefore);
        watcher.reset();
    }
}
BENCHMARK(BM_IdleWakeUps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
