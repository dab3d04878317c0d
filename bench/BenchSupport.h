// What the benchmark programs share: the process's resident memory, a watch on paints, waiting
// with a deadline, a fixed clock and a workspace that opens nothing, a private home for the run,
// and running the benchmarks once the program's application object is made.
#pragma once

#include "platform/Clock.h"
#include "platform/Workspace.h"
#include "records/ShotEntry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFile>
#include <QProcessEnvironment>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>

namespace BenchSupport {

// The resident memory of this process in KiB (VmRSS), or -1 when it cannot be read.
inline long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Counts the paints of the widgets it is installed on.
class Paints : public QObject {
public:
    int count = 0;

    // Runs the event loop until a paint after the first `seen` ones.
    void waitPast(int seen) const {
        while (count <= seen)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return QObject::eventFilter(watched, event);
    }
};

// Ends a program started for a run: asked to end, killed when it has not after `graceMs`.
inline void stop(QProcess& process, int graceMs) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(5'000);
    }
}

// A problem noted once: the first one a run meets is the one it reports.
inline bool fail(QString* problem, const char* text) {
    if (problem && problem->isEmpty()) *problem = QString::fromLatin1(text);
    return false;
}

// A helper program started for a run (a virtual display, a session bus) that prints its address on
// its first line; stopped with the run.
struct Service {
    QProcess process;
    QByteArray line;

    bool start(const QString& program, const QStringList& arguments) {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        if (!process.waitForStarted(10'000)) return false;
        while (!process.canReadLine())
            if (!process.waitForReadyRead(30'000)) return false;
        line = process.readLine().trimmed();
        return !line.isEmpty();
    }
    ~Service() { stop(process, 5'000); }
};

// Runs the event loop until `done` holds, for two minutes at the most; whether it holds.
inline bool until(const std::function<bool()>& done) {
    QDeadlineTimer deadline(120'000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

// A clock that stands still at one moment.
class FixedClock final : public Clock {
public:
    explicit FixedClock(QDateTime at) : m_at(std::move(at)) {}
    QDateTime now() const override { return m_at; }
    qint64 sinceBootMs() const override { return Clock::bootTimeMs(); }

private:
    QDateTime m_at;
};

// A workspace that opens and reveals nothing.
class NoWorkspace final : public Workspace {
public:
    bool open(const QUrl&) override { return true; }
    void reveal(const QString&, Revealed = {}) override {}
};

// Line `i` of a Shot Log of `count` lines a shot every 30 seconds up to `newest`: a 2880×1800 picture
// sent to the clipboard, a folder and the link (every seventh link failed), every fifth with its
// text copied. The kept picture's name is left to the caller.
inline ShotEntry loggedShot(int i, int count, const QDateTime& newest) {
    ShotEntry e;
    e.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    e.routedAt = newest.addSecs(-qint64(count - i) * 30);
    e.capturedAt = e.routedAt.addSecs(-2);
    e.pixelWidth = 2880;
    e.pixelHeight = 1800;
    e.bytes = 1'234'567 + i;
    e.deliveries = {Delivery(DestinationKind::clipboard, true),
                    Delivery(DestinationKind::folder, true, QStringLiteral("ok")),
                    Delivery(DestinationKind::link, i % 7 != 0, QStringLiteral("ok"))};
    if (i % 5 == 0) e.textCopied = true;
    return e;
}

// Points HOME, the XDG folders and the photo library into `home`, so that a run neither reads
// nor changes the user's own.
inline void usePrivateHome(const QTemporaryDir& home) {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, home.path().toUtf8() + "/" + name);
    qputenv("VANTREL_PHOTOS_DIR", home.path().toUtf8() + "/photos");
}

// Points `environment` at the private folders under `root` (home, config, data, cache, runtime) and
// Vantrel's own (support, inbox, prefs), each a folder of that name, for a program a benchmark starts.
inline void usePrivateFolders(QProcessEnvironment& environment, const QString& root) {
    const auto in = [&root](const char* sub) { return root + QLatin1Char('/') + QString::fromLatin1(sub); };
    environment.insert("HOME", in("home"));
    environment.insert("XDG_CONFIG_HOME", in("config"));
    environment.insert("XDG_DATA_HOME", in("data"));
    environment.insert("XDG_CACHE_HOME", in("cache"));
    environment.insert("XDG_RUNTIME_DIR", in("runtime"));
    environment.insert("VANTREL_SUPPORT_DIR", in("support"));
    environment.insert("VANTREL_INBOX_DIR", in("inbox"));
    environment.insert("VANTREL_PREFS_DIR", in("prefs"));
}

// Runs the benchmarks chosen on the command line; the program's exit status.
inline int runBenchmarks(int& argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace BenchSupport
