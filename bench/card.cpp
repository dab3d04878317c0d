// The floating card: from the hand-off of a settled shot (present) to the card painted with its
// picture, for a 1920×1080 and a 5120×2880 PNG, on the offscreen platform; and the resident memory
// the card adds once it has shown the large picture. The figures are printed beside the settle
// rule's own wait, which every shot spends before the hand-off. Measured twice: with the picture
// decoded only at the hand-off, and as the application does it, with the decode started when the
// file first appeared in the inbox (prepare), the settle rule's wait before the hand-off.
#include "BenchSupport.h"

#include "card/CardController.h"
#include "card/CardModel.h"
#include "card/CardView.h"
#include "records/Settle.h"
#include "records/Shot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace {

QTemporaryDir* folder = nullptr;

// A picture that compresses like a screenshot: flat areas, text-like strokes and a photo corner.
QString picture(int width, int height) {
    const QString path = folder->path() + QStringLiteral("/Screenshot %1x%2.png").arg(width).arg(height);
    if (QFile::exists(path)) return path;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(236, 238, 242));
    QPainter painter(&image);
    QRandomGenerator random(7);
    for (int i = 0; i < height / 12; ++i)
        painter.fillRect(QRect(int(random.bounded(width / 2)), i * 12, int(random.bounded(width / 2)), 3),
                         QColor::fromHsv(int(random.bounded(360)), 120, 90));
    for (int y = 0; y < height / 4; ++y)
        for (int x = 0; x < width / 4; ++x)
            image.setPixel(x, y, random.generate() | 0xff000000);
    painter.end();
    image.save(path, "PNG");
    return path;
}

CardController::Services services() {
    CardController::Services s;
    s.settings = [] { return AppSettings(); };
    s.cardKeep = [] { return true; };
    s.photosAccess = [] { return PhotosDestination::Access::granted; };
    s.pointer = [] { return std::optional<QPoint>(QPoint(10, 10)); };
    s.screens = [](int* primary) {
        *primary = 0;
        return QList<CardPanel::Screen>{{QRect(0, 0, 2560, 1440), QRect(0, 0, 2560, 1440)}};
    };
    s.compositor = [] { return true; };
    return s;
}

// The shortest wait of the settle rule between a picture's first appearance and its hand-off: two
// equal samples one step apart.
constexpr int settleMs = Settle::stepMilliseconds * (Settle::quietObservations(false) - 1);

void BM_SettledToPainted(benchmark::State& state) {
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const bool headStart = state.range(2) != 0;
    const std::optional<Shot> shot = Shot::read(picture(width, height));
    if (!shot) {
        state.SkipWithError("the picture could not be read");
        return;
    }
    const long before = BenchSupport::residentKiB();
    CardController card(Clock::system(), Scheduler::main(), services());
    BenchSupport::Paints paints;
    std::vector<double> ms;
    std::vector<double> presentMs; // the hand-off call alone
    for (auto _ : state) {
        bool ready = false;
        const QMetaObject::Connection c = QObject::connect(&card, &CardController::thumbnailReady,
                                                           [&] { ready = !card.model().image.isNull(); });
        if (headStart) {
            // As the inbox watcher does: the card starts on the picture when the file appears, and
            // the shot comes once the file has settled.
            card.prepare(shot->url);
            QElapsedTimer settling;
            settling.start();
            while (settling.elapsed() < settleMs)
                QApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        QElapsedTimer timer;
        timer.start();
        card.present(*shot, {DestinationKind::clipboard}, 600, HUDCorner::bottomRight,
                     [](const ShotCard::Result&) {});
        presentMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (paints.count == 0 && card.panel()) card.panel()->view()->installEventFilter(&paints);
        // Painted with the picture: the first paint after the thumbnail reached the model.
        int paintsAtReady = -1;
        while (paintsAtReady < 0 || paints.count <= paintsAtReady) {
            QApplication::processEvents(QEventLoop::AllEvents, 2);
            if (ready && paintsAtReady < 0) paintsAtReady = paints.count;
        }
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        QObject::disconnect(c);
        state.SetIterationTime(elapsed / 1000.0);
        ms.push_back(elapsed);
        card.send();
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))];
    std::sort(presentMs.begin(), presentMs.end());
    state.counters["present_ms"] = presentMs[presentMs.size() / 2];
    state.counters["added_MiB"] = double(BenchSupport::residentKiB() - before) / 1024.0;
    const double median = ms[ms.size() / 2];
    std::printf("%dx%d%s: settled→painted median %.1f ms, p95 %.1f ms; the settle rule waits at least %d ms "
                "before the hand-off; the card adds %.1f MiB%s\n",
                width, height, headStart ? ", decode started when the file appeared" : ", decode started at the hand-off",
                median, ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))], settleMs,
                double(BenchSupport::residentKiB() - before) / 1024.0,
                width >= 5120 && headStart ? (median <= 150 ? " (aim: at most 150 ms)" : " (aim: at most 150 ms) -- above the aim")
                                           : "");
}
BENCHMARK(BM_SettledToPainted)
    ->Args({1920, 1080, 0})
    ->Args({5120, 2880, 0})
    ->Args({1920, 1080, 1})
    ->Args({5120, 2880, 1})
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    QTemporaryDir pictures;
    if (!home.isValid() || !pictures.isValid()) return 1;
    folder = &pictures;
    BenchSupport::usePrivateHome(home);
    QApplication app(argc, argv);
    return BenchSupport::runBenchmarks(argc, argv);
}
