// The card's view on the offscreen platform: from the model turning visible with a new shot (its
// 600-pixel thumbnail) to the view's first paint, which includes taking the picture that the
// appearing spring moves; and from one countdown step of the model to the repaint.
#include "BenchSupport.h"

#include "card/CardView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QImage thumbnail() {
    QImage picture(600, 338, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    return picture;
}

Shot shot() {
    Shot s;
    s.id = QStringLiteral("bench");
    s.url = QStringLiteral("/tmp/Shot.png");
    s.pixelSize = QSizeF(1920, 1080);
    s.bytes = 1'200'000;
    return s;
}

void BM_AppearToFirstPaint(benchmark::State& state) {
    CardModel model;
    model.on = {DestinationKind::clipboard, DestinationKind::photos};
    QWidget window;
    CardView view(model, &window);
    window.resize(view.size());
    window.show();
    BenchSupport::Paints paints;
    view.installEventFilter(&paints);
    const QImage picture = thumbnail();
    for (auto _ : state) {
        model.change([](CardModel& m) { m.visible = false; });
        while (view.animating())
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        QApplication::processEvents();
        const int seen = paints.count;
        QElapsedTimer timer;
        timer.start();
        model.change([&](CardModel& m) {
            m.shot = shot();
            m.image = picture.copy(); // a new picture each time, as for a new shot
            m.remaining = m.total;
            m.visible = true;
        });
        paints.waitPast(seen);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_AppearToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_CountdownStepToRepaint(benchmark::State& state) {
    CardModel model;
    model.visible = true;
    model.shot = shot();
    model.image = thumbnail();
    QWidget window;
    CardView view(model, &window);
    window.resize(view.size());
    window.show();
    BenchSupport::Paints paints;
    view.installEventFilter(&paints);
    QApplication::processEvents();
    for (auto _ : state) {
        const int seen = paints.count;
        QElapsedTimer timer;
        timer.start();
        model.change([](CardModel& m) { m.remaining = m.remaining > 0.05 ? m.remaining - 0.05 : m.total; });
        paints.waitPast(seen);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_CountdownStepToRepaint)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    BenchSupport::usePrivateHome(home);
    QApplication app(argc, argv);
    return BenchSupport::runBenchmarks(argc, argv);
}
