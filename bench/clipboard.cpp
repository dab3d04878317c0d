// The clipboard and a large picture: a 5600 × 5600 PNG of about 120 KB. Copying it (on the main
// thread, as the application does) decodes nothing; its TIFF is made when another program asks for
// it, on a thread of its own while the main thread waits. Beside them, the earlier way: decoding the
// picture and encoding its TIFF on the copying thread. Each with the time taken, the main thread's
// own CPU time and the peak resident memory above what the process held before.
#include "delivery/Clipboard.h"
#include "platform/Pasteboard.h"

#include "../tests/support/PeakMemory.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>

namespace {

QTemporaryDir* folder = nullptr;
QString picturePath;

long residentKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// A screenshot-like picture: flat panels and a little text, which PNG compresses to very little.
bool makePicture() {
    QImage image(5600, 5600, QImage::Format_RGB32);
    image.fill(QColor(0xf4, 0xf4, 0xf4));
    QPainter painter(&image);
    for (int i = 0; i < 12; ++i)
        painter.fillRect(200 + i * 440, 300, 360, 5000, QColor(0x30 + i * 12, 0x60, 0xa0));
    QFont font;
    font.setPixelSize(96);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(200, 40, 5200, 200), Qt::AlignLeft,
                     QStringLiteral("A large screenshot, mostly flat"));
    painter.end();
    picturePath = folder->path() + QStringLiteral("/Large.png");
    return image.save(picturePath, "PNG");
}

// Runs `step` once per iteration, with `prepare` before it outside the timing, and reports the
// highest resident memory above the start of a step and the main thread's CPU time per step.
void measure(benchmark::State& state, const std::function<void()>& step,
             const std::function<void()>& prepare = {}) {
    long peak = 0;
    double cpu = 0;
    for (auto _ : state) {
        if (prepare) {
            state.PauseTiming();
            prepare();
            state.ResumeTiming();
        }
        const long before = residentKiB();
        PeakMemory::reset();
        const double start = threadCpuMs();
        step();
        cpu += threadCpuMs() - start;
        peak = std::max(peak, PeakMemory::peakKiB() - before);
    }
    state.counters["peak_above_start_MiB"] = double(peak) / 1024.0;
    state.counters["main_thread_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.counters["png_KB"] = double(QFile(picturePath).size()) / 1000.0;
}

// What the clipboard destination does on the main thread: open, read, check the header, offer.
void BM_CopyLargePicture(benchmark::State& state) {
    measure(state, [&] {
        if (!Clipboard::copy(picturePath, ClipboardForm::image)) state.SkipWithError("the copy failed");
    });
}

// Another program asks for the TIFF: made off the main thread, which waits to hand it over.
void BM_TiffOnRequest(benchmark::State& state) {
    qsizetype bytes = 0;
    measure(
        state,
        [&] { bytes = QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/tiff")).size(); },
        [] { Clipboard::copy(picturePath, ClipboardForm::image); });
    if (bytes == 0) state.SkipWithError("no TIFF");
    state.counters["tiff_KB"] = double(bytes) / 1000.0;
}

// The earlier way, for comparison: decode and encode the TIFF on the copying (main) thread.
void BM_DecodeAndTiffOnTheCopyingThread(benchmark::State& state) {
    measure(state, [] {
        QFile file(picturePath);
        file.open(QIODevice::ReadOnly);
        QBuffer input;
        input.setData(file.readAll());
        input.open(QIODevice::ReadOnly);
        const QImage image = QImageReader(&input).read();
        QByteArray tiff;
        QBuffer output(&tiff);
        output.open(QIODevice::WriteOnly);
        image.save(&output, "TIFF");
        benchmark::DoNotOptimize(tiff.size());
    });
}

} // namespace

BENCHMARK(BM_CopyLargePicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TiffOnRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeAndTiffOnTheCopyingThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    folder = &dir;
    if (!makePicture()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
