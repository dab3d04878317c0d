// How soon the keyboard is back in the window that had it after a click on the shot card or on
// "Capture Failed", through XWayland in headless GNOME and KDE sessions (tests/support/with-wayland):
// a maximised native window has the keyboard, and for each way out (Escape after a click on the
// card's picture, a click on Send Now, the OK of "Capture Failed", Escape in the settings window that
// a card's dashed chip opened, and in one opened with no card) the time from the key or the click
// until that window has the keyboard again, as the window itself notes it. Beside each figure, how
// many of ten letters typed at once after the key or the click, with no pause, arrived there. The
// session is driven by bench/card_keys.py; each of its measurements is one iteration here.
//
//   bench_card_keys [--vantrel PATH] [--runs N] [benchmark switches]
//
// A desktop whose compositor is not installed is skipped.
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

QString vantrelProgram;
int runs = 5;

// The measurements of one way out in one desktop.
struct Figures {
    std::vector<double> ms; // a way out whose keyboard never came back is left out
    int arrived = 0;        // letters that arrived, over every run
    int typed = 0;          // letters typed, over every run
    int runs = 0;
    int allArrived = 0; // runs in which every letter arrived
    int fewest = -1;    // the fewest letters that arrived in a run (-1: no run)
    int most = -1;      // the most letters that arrived in a run
};

struct Desktop {
    QString problem; // why there are no figures
    std::map<std::string, Figures> ways;
};

Desktop measure(const QString& desktop) {
    Desktop out;
    const QString source = QStringLiteral(VANTREL_SOURCE_DIR);
    QProcess session;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VANTREL_WLRIG_INPUT"),
                       QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("wlrig-input")));
    session.setProcessEnvironment(environment);
    session.setProcessChannelMode(QProcess::SeparateChannels);
    session.setStandardErrorFile(QProcess::nullDevice());
    session.start(source + QStringLiteral("/tests/support/with-wayland"),
                  {desktop, QStringLiteral("--"), QStringLiteral("/usr/bin/python3"), source + QStringLiteral("/bench/card_keys.py"),
                   vantrelProgram, QStringLiteral("--runs"), QString::number(runs)});
    if (!session.waitForStarted(10'000)) {
        out.problem = QStringLiteral("the session did not start");
        return out;
    }
    // A run takes a few seconds a way out; the session's start and end, some more.
    if (!session.waitForFinished(120'000 + runs * 90'000)) {
        BenchSupport::stop(session, 10'000);
        out.problem = QStringLiteral("the session did not end in time");
        return out;
    }
    if (session.exitCode() == 77) {
        out.problem = desktop + QStringLiteral("'s compositor is not installed");
        return out;
    }
    for (const QByteArray& line : session.readAllStandardOutput().split('\n')) {
        if (!line.startsWith('{')) continue;
        const QJsonObject measurement = QJsonDocument::fromJson(line).object();
        Figures& figures = out.ways[measurement.value(QStringLiteral("case")).toString().toStdString()];
        ++figures.runs;
        if (!measurement.value(QStringLiteral("ms")).isNull())
            figures.ms.push_back(measurement.value(QStringLiteral("ms")).toDouble());
        const int arrived = measurement.value(QStringLiteral("arrived")).toInt();
        const int typed = measurement.value(QStringLiteral("of")).toInt();
        figures.arrived += arrived;
        figures.typed += typed;
        if (arrived == typed) ++figures.allArrived;
        figures.fewest = figures.fewest < 0 ? arrived : std::min(figures.fewest, arrived);
        figures.most = std::max(figures.most, arrived);
    }
    if (session.exitStatus() != QProcess::NormalExit || session.exitCode() != 0)
        out.problem = QStringLiteral("the session's driver ended with status %1").arg(session.exitCode());
    return out;
}

// The figures of a desktop, measured in its session the first time they are asked for.
const Desktop& figuresOf(const QString& desktop) {
    static std::map<QString, Desktop> measured;
    auto found = measured.find(desktop);
    if (found == measured.end()) found = measured.emplace(desktop, measure(desktop)).first;
    return found->second;
}

void keysBack(benchmark::State& state, const QString& desktop, const std::string& way) {
    const Desktop& measured = figuresOf(desktop);
    const auto found = measured.ways.find(way);
    if (found == measured.ways.end() || found->second.ms.empty()) {
        state.SkipWithError(!measured.problem.isEmpty() ? measured.problem.toUtf8().constData()
                                                        : "the keyboard never came back");
        return;
    }
    const Figures& figures = found->second;
    std::vector<double> sorted = figures.ms;
    std::sort(sorted.begin(), sorted.end());
    std::size_t i = 0;
    for (auto _ : state)
        state.SetIterationTime(sorted[i++ % sorted.size()] / 1000.0);
    state.counters["median_ms"] = sorted[sorted.size() / 2];
    state.counters["max_ms"] = sorted.back();
    state.counters["never_back"] = double(figures.runs - int(sorted.size()));
    state.counters["letters_arrived_pct"] = figures.typed ? 100.0 * figures.arrived / figures.typed : 0.0;
    state.counters["all_letters_runs"] = figures.allArrived;
    state.counters["fewest_letters_run"] = figures.fewest;
    state.counters["most_letters_run"] = figures.most;
    if (!measured.problem.isEmpty()) state.SetLabel(measured.problem.toStdString());
    std::printf("%s, %s: the keyboard back after median %.1f ms, at most %.1f ms (%zu of %d runs); %d of %d "
                "letters typed at once arrived (%d to %d a run), all of them in %d of %d runs\n",
                desktop.toUtf8().constData(), way.c_str(), sorted[sorted.size() / 2], sorted.back(), sorted.size(),
                figures.runs, figures.arrived, figures.typed, figures.fewest, figures.most, figures.allArrived,
                figures.runs);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    vantrelProgram = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vantrel"));
    // Our own switches are not Google Benchmark's.
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && i + 1 < argc && qstrcmp(argv[i], "--vantrel") == 0) {
            vantrelProgram = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        if (i > 0 && i + 1 < argc && qstrcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, QByteArray(argv[++i]).toInt());
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    // One session a desktop gives the figures of every way out; each is one run of the session's.
    for (const char* desktop : {"gnome", "kde"})
        for (const char* way : {"escape", "send-now", "capture-failed", "set-up-escape", "settings-escape"})
            benchmark::RegisterBenchmark((std::string("keys_back/") + desktop + "/" + way).c_str(),
                                         [desktop = QString::fromLatin1(desktop), way = std::string(way)](
                                             benchmark::State& state) { keysBack(state, desktop, way); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(runs);
    return BenchSupport::runBenchmarks(argc, argv);
}
