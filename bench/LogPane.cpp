// The Shot Log page over a Shot Log of 100,000 lines (window "All"), a third of them with kept
// pictures: the time from showing the page to its first painted rows and the memory the open page
// adds; then scrolling through 1,000 rows a step at a time while their pictures are made, with the
// slowest and the mean frame.
#include "../tests/support/PeakMemory.h"
#include "BenchSupport.h"

#include "deck/Deck.h"
#include "records/Paths.h"
#include "records/PosixFile.h"
#include "records/ShotLog.h"
#include "settings/LogPane.h"
#include "settings/ShotList.h"
#include "model/AppModel.h"
#include "model/AppServices.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int lineCount = 100'000;
constexpr int pictureCount = 60;
const QDateTime now(QDate(2026, 3, 10), QTime(10, 0), QTimeZone::utc());

QString pictureName(int i) {
    return QStringLiteral("Screenshot %1.png").arg(i % pictureCount);
}

ShotEntry entryAt(int i) {
    ShotEntry e = BenchSupport::loggedShot(i, lineCount, now);
    if (i % 3 == 0) e.recentName = pictureName(i);
    return e;
}

struct Fixture {
    std::unique_ptr<ShotLog> log;
    std::unique_ptr<AppModel> model;
    BenchSupport::FixedClock clock{::now};
    BenchSupport::NoWorkspace workspace;

    Fixture() {
        // Pictures of a real screen's size in the support folder's Recent.
        QDir().mkpath(Paths::recent());
        for (int i = 0; i < pictureCount; ++i) {
            QImage image(2880, 1800, QImage::Format_RGB32);
            image.fill(QColor::fromHsv((i * 37) % 360, 120, 200));
            image.save(QDir(Paths::recent()).filePath(pictureName(i)));
        }
        QByteArray bytes;
        bytes.reserve(lineCount * 400);
        for (int i = 0; i < lineCount; ++i)
            bytes += *entryAt(i).toJson() + '\n';
        PosixFile::replacePrivately(Paths::shotLog(), bytes);
        log = std::make_unique<ShotLog>(Paths::shotLog());
        AppServices services = AppServices::system();
        services.shotLog = log.get();
        services.clock = &clock;
        model = std::make_unique<AppModel>(services);
    }

    // The page in a window of a settings window's size, not yet shown.
    std::unique_ptr<QWidget> window(LogPane** page) {
        auto host = std::make_unique<QWidget>();
        host->resize(720, 640);
        auto* layout = new QVBoxLayout(host.get());
        LogListModel::Services s;
        s.log = log.get();
        s.workspace = &workspace;
        s.clock = &clock;
        s.zone = QTimeZone::utc();
        s.recentBytes = [] { return qint64(0); };
        *page = new LogPane(*model, s, host.get());
        (*page)->list().setWindowDays(3650);
        layout->addWidget(*page);
        return host;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Counts the list's paints that had rows to draw.
class PaintWatch : public QObject {
public:
    PaintWatch(ShotList* list) : m_list(list) { list->viewport()->installEventFilter(this); }
    int paintsWithRows = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && m_list->model()->rowCount() > 0 &&
            m_list->indexAt(QPoint(20, 20)).isValid())
            ++paintsWithRows;
        return false;
    }

private:
    ShotList* m_list;
};

// From showing the page to the first paint of its rows, with the memory the open page adds.
void BM_FirstPaint(benchmark::State& state) {
    Fixture& f = fixture();
    long added = 0, peakAdded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const long before = BenchSupport::residentKiB();
        PeakMemory::reset();
        LogPane* page = nullptr;
        auto host = f.window(&page);
        PaintWatch watch(page->rows());
        state.ResumeTiming();
        host->show();
        if (!BenchSupport::until([&] { return watch.paintsWithRows > 0; }))
            state.SkipWithError("no rows painted");
        state.PauseTiming();
        // Everything loaded and measured: the memory of the open page.
        if (!BenchSupport::until([&] { return page->list().loaded(); })) state.SkipWithError("not loaded");
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        added = std::max(added, BenchSupport::residentKiB() - before);
        peakAdded = std::max(peakAdded, PeakMemory::peakKiB() - before);
        host.reset();
        state.ResumeTiming();
    }
    state.counters["addedMiB"] = double(added) / 1024.0;
    state.counters["peakAddedMiB"] = double(peakAdded) / 1024.0;
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Scrolling through 1,000 rows, a frame per step of about a third of a row, each frame painted at
// once while the pictures of the rows in sight are made on the worker and arrive between frames.
void BM_Scroll1000Rows(benchmark::State& state) {
    Fixture& f = fixture();
    LogPane* page = nullptr;
    auto host = f.window(&page);
    host->show();
    if (!BenchSupport::until([&] { return page->list().loaded(); })) state.SkipWithError("not loaded");
    ShotList* list = page->rows();
    QScrollBar* bar = list->verticalScrollBar();
    double slowest = 0, total = 0;
    long frames = 0;
    for (auto _ : state) {
        bar->setValue(0);
        QCoreApplication::processEvents();
        while (list->indexAt(QPoint(20, 20)).row() < 1000) {
            QElapsedTimer frame;
            frame.start();
            bar->setValue(bar->value() + 30);
            QCoreApplication::processEvents(); // pictures that arrived, the layout's next batch
            list->viewport()->repaint();
            const double ms = double(frame.nsecsElapsed()) / 1e6;
            slowest = std::max(slowest, ms);
            total += ms;
            ++frames;
            if (bar->value() >= bar->maximum()) break;
        }
    }
    state.counters["frames"] = double(frames);
    state.counters["slowestFrameMs"] = slowest;
    state.counters["meanFrameMs"] = frames ? total / double(frames) : 0;
}
BENCHMARK(BM_Scroll1000Rows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    BenchSupport::usePrivateHome(home);
    if (qEnvironmentVariableIsEmpty("VANTREL_SUPPORT_DIR"))
        qputenv("VANTREL_SUPPORT_DIR", home.path().toUtf8() + "/support");
    QApplication app(argc, argv);
    Deck::initialize();
    return BenchSupport::runBenchmarks(argc, argv);
}
