// A later launch's answer while the desktop's shortcut service hangs: Vantrel runs as in a KDE
// Wayland session (on the offscreen platform) with its own session bus, where KDE's shortcut
// service (org.kde.kglobalaccel) is played by this program and never answers a call; the Capture
// Screen key and paste the other form are set, so the running Vantrel registers them at start, waits
// in vain for the answers and asks again. Each iteration starts `vantrel --paste-other` (what the
// desktop runs for the paste key) and measures until it has handed the switch over and ended with
// status 0. Beside it the same with no shortcut service at all.
//
//   bench_hanging_shortcuts [--vantrel PATH] [benchmark switches]
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <memory>

namespace {

QString vantrelProgram;

// KDE's shortcut service that takes every call and answers none.
class SilentService final : public QDBusVirtualObject {
public:
    explicit SilentService(const QString& address)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("silent shortcut service"))) {}
    ~SilentService() override {
        m_bus.unregisterObject(QStringLiteral("/"));
        m_bus.unregisterService(QStringLiteral("org.kde.kglobalaccel"));
        QDBusConnection::disconnectFromBus(QStringLiteral("silent shortcut service"));
    }
    bool start() {
        return m_bus.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath) &&
               m_bus.registerService(QStringLiteral("org.kde.kglobalaccel"));
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.member() == QLatin1String("setShortcut")) ++setCalls;
        return true; // taken, never answered
    }
    int setCalls = 0;

private:
    QDBusConnection m_bus;
};

// Vantrel running on a bus of its own, with or without the silent service.
class Session {
public:
    bool start(bool hangingService, QString* problem) {
        if (!m_folder.isValid()) return BenchSupport::fail(problem, "no temporary folder");
        for (const char* sub : {"home", "config", "data", "cache", "runtime", "support", "inbox", "prefs"})
            QDir(m_folder.path()).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString config = QStringLiteral(VANTREL_SOURCE_DIR "/tests/support/bare-session-bus.conf");
        if (!m_bus.start(QStringLiteral("dbus-daemon"), {"--config-file=" + config, "--nofork", "--print-address=1"}))
            return BenchSupport::fail(problem, "dbus-daemon did not start");
        if (hangingService) {
            m_service = std::make_unique<SilentService>(QString::fromLatin1(m_bus.line));
            if (!m_service->start()) return BenchSupport::fail(problem, "the silent service did not take its name");
        }
        QFile settings(path("support") + QStringLiteral("/settings.json"));
        if (!settings.open(QIODevice::WriteOnly) ||
            settings.write(R"({"hasSeenWelcome": true, "captureScreenKeys": {"keyCode": 20, "modifiers": 1179648}})") < 0)
            return BenchSupport::fail(problem, "settings.json could not be written");
        settings.close();

        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromLatin1(m_bus.line));
        m_environment.insert("QT_QPA_PLATFORM", "offscreen");
        m_environment.insert("XDG_SESSION_TYPE", "wayland");
        m_environment.insert("XDG_CURRENT_DESKTOP", "KDE");
        BenchSupport::usePrivateFolders(m_environment, m_folder.path());
        for (const char* unset : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME", "SESSION_MANAGER"})
            m_environment.remove(QString::fromLatin1(unset));

        m_running.setProcessEnvironment(m_environment);
        m_running.setStandardOutputFile(QProcess::nullDevice());
        m_running.setStandardErrorFile(QProcess::nullDevice());
        m_running.start(vantrelProgram, {});
        if (!m_running.waitForStarted(10'000)) return BenchSupport::fail(problem, "vantrel did not start");
        // Running once it watches its inbox; with the silent service, once the service holds the
        // keys' registrations unanswered.
        if (!BenchSupport::until([this] {
                QFile log(path("support") + QStringLiteral("/diagnostics.jsonl"));
                return log.open(QIODevice::ReadOnly) && log.readAll().contains("\"inbox-watching\"");
            }))
            return BenchSupport::fail(problem, "vantrel never came up");
        if (m_service && !BenchSupport::until([this] { return m_service->setCalls >= 2; }))
            return BenchSupport::fail(problem, "vantrel never asked the service for its keys");
        return true;
    }

    // `vantrel --paste-other` until it ends: its exit status, -1 when it did not end in time.
    int launch() {
        QProcess later;
        later.setProcessEnvironment(m_environment);
        later.setStandardOutputFile(QProcess::nullDevice());
        later.setStandardErrorFile(QProcess::nullDevice());
        later.start(vantrelProgram, {QStringLiteral("--paste-other")});
        // The event loop runs meanwhile: the silent service takes its calls as they come.
        if (!BenchSupport::until([&later] { return later.state() == QProcess::NotRunning; })) {
            later.kill();
            later.waitForFinished();
            return -1;
        }
        return later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1;
    }

    ~Session() { BenchSupport::stop(m_running, 10'000); }

private:
    QString path(const char* sub) const { return QDir(m_folder.path()).filePath(QString::fromLatin1(sub)); }

    QTemporaryDir m_folder;
    BenchSupport::Service m_bus;
    std::unique_ptr<SilentService> m_service;
    QProcessEnvironment m_environment;
    QProcess m_running;
};

void laterLaunch(benchmark::State& state) {
    const bool hanging = state.range(0) != 0;
    Session session;
    QString problem;
    if (!session.start(hanging, &problem)) {
        state.SkipWithError(problem.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const int status = session.launch();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (status != 0) {
            state.SkipWithError("the later launch was not answered");
            return;
        }
    }
    state.SetLabel(hanging ? "the shortcut service never answers" : "no shortcut service");
}
BENCHMARK(laterLaunch)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    vantrelProgram = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vantrel"));
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "--vantrel") == 0) vantrelProgram = QString::fromLocal8Bit(argv[i + 1]);
    // Our own switch is not one of Google Benchmark's.
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && qstrcmp(argv[i], "--vantrel") == 0) {
            ++i;
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    return BenchSupport::runBenchmarks(argc, argv);
}
