#include "intake/Capture.h"

#include "delivery/RouterCopy.h"
#include "intake/LocaleDates.h"
#include "intake/ScreencaptureDefaults.h"
#include "records/CoreError.h"
#include "records/FlightRecorder.h"
#include "records/Paths.h"
#include "records/Settle.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <memory>
#include <mutex>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace Capture {

namespace {

std::mutex g_toolMutex;
QString g_tool;

// The runs of the tool that have not ended; main thread only.
QList<QPointer<QProcess>> g_running;
// How long a tool may still be seen running after its line on standard error before it counts as one
// that answered and goes on.
constexpr int stillRunningAfterItsOutputMs = 1000;

void ensureFolders() {
    try {
        Paths::ensure();
    } catch (const CoreError&) {
        // Whatever the tool or the copy meets next is reported by them.
    }
}

// Runs `work` on the main thread: at once when called there, else queued to its event loop.
void onMainThread(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::AutoConnection);
}

} // namespace

// ---- modes

QString Mode::rawValue() const {
    switch (m_case) {
    case selection:
        return QStringLiteral("selection");
    case window:
        return QStringLiteral("window");
    case screen:
        return QStringLiteral("screen");
    }
    return {};
}

QString Mode::label() const {
    switch (m_case) {
    case selection:
        return QStringLiteral("Capture Selection");
    case window:
        return QStringLiteral("Capture Window");
    case screen:
        return QStringLiteral("Capture Screen");
    }
    return {};
}

QString Mode::symbol() const {
    switch (m_case) {
    case selection:
        return QStringLiteral("rectangle.dashed");
    case window:
        return QStringLiteral("macwindow");
    case screen:
        return QStringLiteral("rectangle.inset.filled");
    }
    return {};
}

QStringList Mode::arguments() const {
    switch (m_case) {
    case selection:
        return {QStringLiteral("-i"), QStringLiteral("-s")};
    case window:
        return {QStringLiteral("-i"), QStringLiteral("-W")};
    case screen:
        return {};
    }
    return {};
}

std::optional<Mode> Mode::fromRawValue(const QString& raw) {
    for (const Mode mode : allCases())
        if (mode.rawValue() == raw) return mode;
    return std::nullopt;
}

QList<Mode> Mode::allCases() {
    return {selection, window, screen};
}

// ---- the tool

QString fileName(const QDateTime& at, const QString& suffix, const QLocale& locale, const QTimeZone& zone) {
    return QStringLiteral("Screenshot ") +
           LocaleDates::pattern(at, QStringLiteral("yyyy-MM-dd 'at' h.mm.ss a"), locale, zone) + suffix +
           QStringLiteral(".png");
}

QStringList arguments(Mode mode, int screens, const QDateTime& at, const QLocale& locale,
                      const QTimeZone& zone) {
    QStringList args{QStringLiteral("-x"), QStringLiteral("-t"), QStringLiteral("png")};
    args << mode.arguments();
    const QString inbox = Paths::inbox() + QLatin1Char('/');
    const int files = mode == Mode::screen ? qMax(screens, 1) : 1;
    for (int i = 1; i <= files; ++i) {
        const QString suffix = i == 1 ? QString() : QStringLiteral(" (%1)").arg(i);
        args << inbox + fileName(at, suffix, locale, zone);
    }
    return args;
}

QString tool() {
    {
        std::lock_guard lock(g_toolMutex);
        if (!g_tool.isEmpty()) return g_tool;
    }
    return QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel-screencapture");
}

void setTool(const QString& program) {
    std::lock_guard lock(g_toolMutex);
    g_tool = program;
}

void run(Mode mode, int screens, std::function<void(const Outcome&)> completion) {
    ensureFolders();
    const QStringList args =
        arguments(mode, screens, QDateTime::currentDateTime(), QLocale(), QTimeZone::systemTimeZone());
    const QString program = tool();

    onMainThread([mode, args, program, completion = std::move(completion)] {
        auto* process = new QProcess(QCoreApplication::instance());
        process->setProgram(program);
        process->setArguments(args);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardInputFile(QProcess::nullDevice());
        process->setProcessChannelMode(QProcess::SeparateChannels);
        // A group of its own, so that ending it reaches the grabber it starts; and the tool ends
        // when this process does, even without its quit steps.
        const pid_t parent = ::getpid();
        process->setChildProcessModifier([parent] {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
        });
        g_running.removeAll(nullptr);
        g_running.append(process);

        QObject::connect(process, &QProcess::errorOccurred, process,
                         [process, mode, completion](QProcess::ProcessError error) {
                             if (error != QProcess::FailedToStart)
                                 return; // a crash is reported when the process ends
                             const QString message = process->errorString();
                             FlightRecorder::shared().record(QStringLiteral("capture-failed"),
                                                             {{QStringLiteral("mode"), mode.rawValue()},
                                                              {QStringLiteral("error"), message}});
                             if (completion) completion(Outcome{-1, message});
                             process->deleteLater();
                         });

        // A tool that said its failure (one whole line) and is still running a moment later has
        // answered, although it may go on a while (clearing up a file the desktop writes late): its
        // failure counts from then. A tool that ends just after its line is answered by its end,
        // with its own status.
        auto answered = std::make_shared<bool>(false);
        auto said = std::make_shared<QByteArray>();
        QObject::connect(process, &QProcess::readyReadStandardError, process, [process, mode, completion, answered, said] {
            const bool waiting = said->contains('\n');
            said->append(process->readAllStandardError());
            if (waiting || !said->contains('\n')) return;
            QTimer::singleShot(stillRunningAfterItsOutputMs, process, [process, mode, completion, answered, said] {
                const QString error = QString::fromUtf8(*said).trimmed();
                if (*answered || process->state() != QProcess::Running || error.isEmpty()) return;
                *answered = true;
                FlightRecorder::shared().record(QStringLiteral("capture"),
                                                {{QStringLiteral("mode"), mode.rawValue()},
                                                 {QStringLiteral("status"), QStringLiteral("1")},
                                                 {QStringLiteral("stderr"), error}});
                if (completion) completion(Outcome{1, error});
            });
        });

        QObject::connect(
            process, &QProcess::finished, process,
            [process, mode, completion, answered, said](int exitCode, QProcess::ExitStatus exitStatus) {
                if (*answered) return process->deleteLater();
                const int status = exitCode;
                FlightRecorder::Fields fields{{QStringLiteral("mode"), mode.rawValue()},
                                              {QStringLiteral("status"), QString::number(status)}};
                QString error;
                if (status != 0 || exitStatus == QProcess::CrashExit) {
                    error = QString::fromUtf8(*said + process->readAllStandardError()).trimmed();
                    // A tool killed by a signal said nothing, but it was not cancelled by the user.
                    if (exitStatus == QProcess::CrashExit && error.isEmpty())
                        error = QStringLiteral("The capture tool stopped unexpectedly.");
                    fields.insert(QStringLiteral("stderr"), error);
                }
                FlightRecorder::shared().record(QStringLiteral("capture"), fields);
                if (completion)
                    completion(
                        Outcome{exitStatus == QProcess::CrashExit && status == 0 ? -1 : status, error});
                process->deleteLater();
            });

        process->start();
    });
}

void endAll() {
    const QList<QPointer<QProcess>> running = std::exchange(g_running, {});
    for (const QPointer<QProcess>& process : running) {
        if (!process || process->state() == QProcess::NotRunning) continue;
        process->disconnect(); // no completion for a capture ended here
        const auto pid = pid_t(process->processId());
        // Still this process's child, not yet reaped: neither its id nor its group's is reused.
        if (pid > 0 && ::kill(-pid, SIGTERM) != 0) ::kill(pid, SIGTERM);
    }
}

// ---- dropped files

QList<QUrl> adopt(const QList<QUrl>& urls) {
    ensureFolders();
    const QString inbox = ScreencaptureDefaults::canonical(Paths::inbox());
    const QString realInbox = QFileInfo(inbox).canonicalFilePath();
    QList<QUrl> copies;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const QString asDropped = url.toLocalFile();
        const QString name = QFileInfo(asDropped).fileName();
        if (!Settle::isCandidate(name)) continue;

        const QString path = ScreencaptureDefaults::canonical(asDropped);
        const QString folder = QFileInfo(path).path();
        if (folder == inbox) continue;
        // The same folder reached through a link counts as the inbox too.
        const QString realFolder = QFileInfo(folder).canonicalFilePath();
        if (!realInbox.isEmpty() && realFolder == realInbox) continue;

        try {
            copies.append(QUrl::fromLocalFile(Router::copy(path, Paths::inbox())));
            FlightRecorder::shared().record(QStringLiteral("dropped"), {{QStringLiteral("name"), name}});
        } catch (const CoreError& error) {
            FlightRecorder::shared().record(
                QStringLiteral("drop-failed"),
                {{QStringLiteral("name"), name}, {QStringLiteral("error"), error.sentence()}});
        }
    }
    return copies;
}

} // namespace Capture
