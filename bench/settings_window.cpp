// The settings window on the offscreen platform: its first show (the window, the rail and the
// General page made and painted for the first time), a switch between two pages already made, and
// the memory one window adds to the process (reported as the counter "addedMB").
#include "settings/SettingsState.h"
#include "settings/SettingsView.h"
#include "shell/AppModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Notes the first paint of a widget after it was reset.
class FirstPaint : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, event);
    }
};

AppModel& model() {
    static AppModel* made = [] {
        AppServices services = AppServices::system();
        services.saveSettings = [](const AppSettings&) {};
        services.settingsPath.clear();
        return new AppModel(services);
    }();
    return *made;
}

struct Window {
    SettingsState state;
    std::unique_ptr<QWidget> frame = std::make_unique<QWidget>();
    SettingsView* view = nullptr;
    Window() {
        auto* layout = new QVBoxLayout(frame.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new SettingsView(model(), state, nullptr, frame.get());
        layout->addWidget(view);
        frame->resize(840, 580);
    }
};

void waitForPaint(FirstPaint& paint) {
    while (!paint.painted)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

qint64 residentKB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

void BM_FirstShowToFirstPaint(benchmark::State& state) {
    model();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        Window window;
        FirstPaint paint;
        window.view->installEventFilter(&paint);
        window.frame->show();
        waitForPaint(paint);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        window.view->removeEventFilter(&paint);
    }
}
BENCHMARK(BM_FirstShowToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PageSwitchToFirstPaint(benchmark::State& state) {
    Window window;
    window.frame->show();
    // Both pages made once.
    window.state.setPane(SettingsPane::capture);
    window.state.setPane(SettingsPane::general);
    QApplication::processEvents();
    FirstPaint paint;
    window.frame->installEventFilter(&paint);
    window.view->installEventFilter(&paint);
    bool capture = true;
    for (auto _ : state) {
        QApplication::processEvents();
        paint.painted = false;
        QElapsedTimer timer;
        timer.start();
        window.state.setPane(capture ? SettingsPane::capture : SettingsPane::general);
        window.view->update();
        waitForPaint(paint);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        capture = !capture;
    }
}
BENCHMARK(BM_PageSwitchToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MemoryOfOneWindow(benchmark::State& state) {
    model();
    std::unique_ptr<Window> window;
    qint64 added = 0;
    for (auto _ : state) {
        window.reset();
        QApplication::processEvents();
        const qint64 before = residentKB();
        window = std::make_unique<Window>();
        window->frame->show();
        for (const SettingsPane pane : SettingsPanes::allCases()) {
            window->state.setPane(pane);
            QApplication::processEvents();
        }
        added = residentKB() - before;
    }
    state.counters["addedMB"] = double(added) / 1024.0;
}
BENCHMARK(BM_MemoryOfOneWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, home.path().toUtf8() + "/" + name);
    qputenv("VANTREL_PHOTOS_DIR", home.path().toUtf8() + "/photos");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
