// Opening the status menu with five kept Recent Shots: from the click's popup call to the menu's first
// paint, with the rows derived from the model as the menu opens (the kept copies the model found on
// its own thread, the Recent Shots submenus built) on the offscreen platform.
#include "BenchSupport.h"

#include "menu/StatusMenu.h"
#include "records/Paths.h"
#include "records/ShotLog.h"
#include "model/AppModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void keepFiveShots() {
    QDir().mkpath(Paths::recent());
    ShotLog log(Paths::shotLog());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("Screenshot %1.png").arg(i);
        QImage picture(1440, 900, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 60, 160, 200));
        picture.save(Paths::recent() + QLatin1Char('/') + name);
        ShotEntry entry;
        entry.id = QStringLiteral("00000000-0000-4000-8000-00000000000%1").arg(i);
        entry.routedAt = now.addSecs(-60 * (i + 1));
        entry.capturedAt = entry.routedAt.addSecs(-2);
        entry.pixelWidth = 1440;
        entry.pixelHeight = 900;
        entry.bytes = 250'000 + i;
        entry.recentName = name;
        entry.deliveries = {Delivery(DestinationKind::clipboard, true),
                            Delivery(DestinationKind::link, i != 2)};
        log.append(entry);
    }
}

void BM_OpenWithFiveRecentShotsToFirstPaint(benchmark::State& state) {
    keepFiveShots();
    AppModel model(AppServices::system());
    model.refreshKept();
    while (model.lookingForKept())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    StatusMenu::Services services;
    StatusMenu menu(model, services);
    BenchSupport::Paints paints;
    menu.menu()->installEventFilter(&paints);
    for (auto _ : state) {
        menu.menu()->hide();
        QApplication::processEvents();
        const int seen = paints.count;
        QElapsedTimer timer;
        timer.start();
        menu.menu()->popup(QPoint(40, 40));
        paints.waitPast(seen);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    if (menu.recentRow()->menu()->actions().size() != 5)
        state.SkipWithError("the menu does not list five shots");
}
BENCHMARK(BM_OpenWithFiveRecentShotsToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The model's services look at the home folder (login item, photo library): a private one.
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    BenchSupport::usePrivateHome(home);
    QApplication app(argc, argv);
    return BenchSupport::runBenchmarks(argc, argv);
}
