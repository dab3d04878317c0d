#include "intake/Capture.h"

#include "delivery/RouterCopy.h"
#include "intake/LocaleDates.h"
#include "intake/ScreencaptureDefaults.h"
#include "platform/ChildProgram.h"
#include "records/CoreError.h"
#include "records/FlightRecorder.h"
#include "records/Paths.h"
#include "records/Settle.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <mutex>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Capture {

namespace {

std::mutex g_toolMutex;
QString g_tool;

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

namespace {

// One run of the tool, watched on the main thread: its standard error, read as it comes, and its end.
class ToolRun : public QObject {
public:
    ToolRun(Mode mode, std::function<void(const Outcome&)> completion)
        : QObject(QCoreApplication::instance()), m_mode(mode), m_completion(std::move(completion)) {}
    ~ToolRun() override {
        if (m_said >= 0) ::close(m_said);
        if (m_exited >= 0) ::close(m_exited);
    }

    // Starts `program` with `arguments`; the error number when it cannot be started.
    int start(const QString& program, const QStringList& arguments) {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
        const QByteArray path = QFile::encodeName(program);
        QList<QByteArray> words{path};
        for (const QString& argument : arguments)
            words << QFile::encodeName(argument);
        // A session (and so a process group) of its own, so that ending it reaches the grabber it
        // starts; and the tool ends when this process does, even without its quit steps.
        ChildProgram::Setup setup;
        setup.descriptors = {{ends[1], 2}};
        setup.newSession = true;
        setup.parentDeathSignal = SIGTERM;
        const int spawned = ChildProgram::spawn(&m_pid, path, words, setup);
        ::close(ends[1]);
        if (spawned != 0) {
            ::close(ends[0]);
            return spawned;
        }
        m_said = ends[0];
        auto* said = new QSocketNotifier(m_said, QSocketNotifier::Read, this);
        connect(said, &QSocketNotifier::activated, this, [this, said] { read(said); });
        m_exited = int(::syscall(SYS_pidfd_open, m_pid, 0));
        if (m_exited >= 0) {
            auto* exited = new QSocketNotifier(m_exited, QSocketNotifier::Read, this);
            connect(exited, &QSocketNotifier::activated, this, &ToolRun::lookAtEnd);
        } else {
            // Without a process descriptor (an old kernel) the end is looked for now and then.
            auto* poll = new QTimer(this);
            connect(poll, &QTimer::timeout, this, &ToolRun::lookAtEnd);
            poll->start(100);
        }
        return 0;
    }

    // Ends the tool and what it started (SIGTERM to its process group); its completion is not
    // called any more. It is still reaped when it ends.
    void end() {
        m_completion = {};
        m_quiet = true;
        if (m_pid > 0 && !m_ended && ::kill(-m_pid, SIGTERM) != 0) ::kill(m_pid, SIGTERM);
    }
    bool running() const { return !m_ended; }

private:
    void read(QSocketNotifier* notifier) {
        const bool waiting = m_error.contains('\n');
        if (!drain()) notifier->setEnabled(false);
        if (waiting || !m_error.contains('\n')) return;
        // A tool that said its failure (one whole line) and is still running a moment later has
        // answered, although it may go on a while (clearing up a file the desktop writes late): its
        // failure counts from then. A tool that ends just after its line is answered by its end, with
        // its own status.
        QTimer::singleShot(stillRunningAfterItsOutputMs, this, [this] {
            const QString error = QString::fromUtf8(m_error).trimmed();
            if (m_answered || m_ended || m_quiet || error.isEmpty()) return;
            m_answered = true;
            FlightRecorder::shared().record(QStringLiteral("capture"),
                                            {{QStringLiteral("mode"), m_mode.rawValue()},
                                             {QStringLiteral("status"), QStringLiteral("1")},
                                             {QStringLiteral("stderr"), error}});
            if (m_completion) m_completion(Outcome{1, error});
        });
    }

    // Reads what the tool has said so far; false once its error output is closed.
    bool drain() {
        if (m_said < 0) return false;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(m_said, buffer, sizeof buffer);
            if (got > 0) {
                // Only its first words are ever shown; the rest is read and dropped.
                if (m_error.size() < errorLimit) m_error.append(buffer, qsizetype(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) return true;
            ::close(m_said);
            m_said = -1;
            return false;
        }
    }

    void lookAtEnd() {
        if (m_ended) return;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return;
        m_ended = true;
        for (QSocketNotifier* notifier : findChildren<QSocketNotifier*>())
            notifier->setEnabled(false);
        for (QTimer* poll : findChildren<QTimer*>())
            poll->stop();
        drain();
        deleteLater();
        if (m_answered || m_quiet) return;
        const bool crashed = !WIFEXITED(status);
        const int code = crashed ? 0 : WEXITSTATUS(status);
        FlightRecorder::Fields fields{{QStringLiteral("mode"), m_mode.rawValue()},
                                      {QStringLiteral("status"), QString::number(code)}};
        QString error;
        if (code != 0 || crashed) {
            error = QString::fromUtf8(m_error).trimmed();
            // A tool killed by a signal said nothing, but it was not cancelled by the user.
            if (crashed && error.isEmpty()) error = QStringLiteral("The capture tool stopped unexpectedly.");
            fields.insert(QStringLiteral("stderr"), error);
        }
        FlightRecorder::shared().record(QStringLiteral("capture"), fields);
        if (m_completion) m_completion(Outcome{crashed && code == 0 ? -1 : code, error});
    }

    static constexpr qsizetype errorLimit = 64 * 1024;

    const Mode m_mode;
    std::function<void(const Outcome&)> m_completion;
    pid_t m_pid = -1;
    int m_said = -1;   // the read end of its standard error
    int m_exited = -1; // its process descriptor
    QByteArray m_error;
    bool m_answered = false;
    bool m_ended = false;
    bool m_quiet = false; // ended here: its end is neither recorded nor told
};

// The runs of the tool that have not ended; main thread only.
QList<QPointer<ToolRun>> g_running;

} // namespace

void run(Mode mode, int screens, std::function<void(const Outcome&)> completion) {
    ensureFolders();
    const QStringList args =
        arguments(mode, screens, QDateTime::currentDateTime(), QLocale(), QTimeZone::systemTimeZone());
    const QString program = tool();

    onMainThread([mode, args, program, completion = std::move(completion)] {
        auto* run = new ToolRun(mode, completion);
        if (const int error = run->start(program, args); error != 0) {
            delete run;
            const QString message = QStringLiteral("the capture tool could not be started (") +
                                    QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char(')');
            FlightRecorder::shared().record(QStringLiteral("capture-failed"),
                                            {{QStringLiteral("mode"), mode.rawValue()},
                                             {QStringLiteral("error"), message}});
            // Later, as every other outcome.
            if (completion)
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [completion, message] { completion(Outcome{-1, message}); },
                    Qt::QueuedConnection);
            return;
        }
        g_running.removeAll(nullptr);
        g_running.append(run);
    });
}

void endAll() {
    const QList<QPointer<ToolRun>> running = std::exchange(g_running, {});
    for (const QPointer<ToolRun>& run : running)
        if (run && run->running()) run->end();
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
