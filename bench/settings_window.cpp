// The settings window on the offscreen platform: its first show (the window, the rail and the
// General page made and painted for the first time), a switch between two pages already made, and
// the memory one window adds to the process (reported as the counter "addedMB").
#include "BenchSupport.h"

#include "settings/SettingsState.h"
#include "settings/SettingsView.h"
#include "model/AppModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// The model is built on the first call and then shared by all benchmarks here. It is never
// deleted, so no window can outlive it.
AppModel& model() {
    static AppModel* made = [] {
        AppServices services = AppServices::system();
        // Saving does nothing, so a settings change made during a run is not written out through
        // this callback.
        services.saveSettings = [](const AppSettings&) {};
        services.settingsPath.clear();
        return new AppModel(services);
    }();
    return *made;
}

// Members are destroyed in reverse order: `frame` goes first and deletes its child `view`, while
// the `state` that the view was given still exists.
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

void BM_FirstShowToFirstPaint(benchmark::State& state) {
    // Builds the shared model before the loop, so the first iteration does not pay for it.
    model();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        Window window;
        BenchSupport::Paints paints;
        window.view->installEventFilter(&paints);
        window.frame->show();
        paints.waitPast(0);
        // Manual time is in seconds: 5,000,000 ns becomes 0.005, shown as 5 ms. The window is
        // destroyed after this, so its teardown is not counted.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        window.view->removeEventFilter(&paints);
    }
}
BENCHMARK(BM_FirstShowToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PageSwitchToFirstPaint(benchmark::State& state) {
    Window window;
    window.frame->show();
    // Both pages made once.
    window.state.setPane(SettingsPane::capture);
    // Ending on general makes the first timed switch, to capture, a real change.
    window.state.setPane(SettingsPane::general);
    QApplication::processEvents();
    BenchSupport::Paints paints;
    window.frame->installEventFilter(&paints);
    window.view->installEventFilter(&paints);
    bool capture = true;
    for (auto _ : state) {
        // Handles events left from the previous switch before `seen` is read, so a late paint
        // cannot end the next wait early.
        QApplication::processEvents();
        const int seen = paints.count;
        QElapsedTimer timer;
        timer.start();
        window.state.setPane(capture ? SettingsPane::capture : SettingsPane::general);
        window.view->update();
        paints.waitPast(seen);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        capture = !capture;
    }
}
BENCHMARK(BM_PageSwitchToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MemoryOfOneWindow(benchmark::State& state) {
    // Made before the first memory reading, so the model is not counted as part of the window.
    model();
    std::unique_ptr<Window> window;
    long added = 0;
    for (auto _ : state) {
        window.reset();
        QApplication::processEvents();
        const qint64 before = BenchSupport::residentKiB();
        window = std::make_unique<Window>();
        window->frame->show();
        for (const SettingsPane pane : SettingsPanes::allCases()) {
            window->state.setPane(pane);
            QApplication::processEvents();
        }
        added = BenchSupport::residentKiB() - before;
    }
    // From KiB to MiB: 20,480 becomes 20.
    state.counters["addedMB"] = double(added) / 1024.0;
}
// One iteration only, since a second window could reuse memory freed by the first and show less
// growth.
BENCHMARK(BM_MemoryOfOneWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Declared before `app`, so the folder is removed only after the application object is gone.
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    BenchSupport::usePrivateHome(home);
    QApplication app(argc, argv);
    return BenchSupport::runBenchmarks(argc, argv);
}
