#include "platform/DisplayPlatform.h"
#include "platform/ResidentMemory.h"
#include "platform/ThreadsAtExit.h"
#include "records/AppSettings.h"
#include "records/Branding.h"
#include "records/Build.h"
#include "records/FlightRecorder.h"
#include "reports/ReportToken.h"
#include "shell/AppDelegate.h"
#include "model/DockPresence.h"
#include "shell/SingleInstance.h"
#include "shell/WindowIdentity.h"
#include "model/TextReadout.h"
#include "updates/UpdateRelaunch.h"

#include <QApplication>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

const char usage[] =
    "usage: vantrel [vantrel://address] [switches]\n"
    "\n"
    "Starts Vantrel, or hands the address and the switches to the Vantrel that is running.\n"
    "\n"
    "  --settings            the settings window\n"
    "  --pane NAME           the settings window at general, capture, destinations, log or about\n"
    "  --welcome [STEP]      the welcome tour, at a step from 1 to 5 or named\n"
    "  --welcome-height N    the welcome tour with its content N points high (360 to 2400)\n"
    "  --demo-card           a sample picture into the inbox, which then goes the way of a shot\n"
    "  --capture MODE        what the capture shortcut does: a shot of a selection, a window or\n"
    "                        the screen (MODE selection, window or screen); the desktop's\n"
    "                        shortcuts run this in a Wayland session\n"
    "  --paste-other         what the paste-the-other-form shortcut does\n"
    "  --read-text PICTURE   prints the picture's text, read fast and then carefully, and ends\n"
    "  --report              the problem report window\n"
    "  --report-text TEXT    TEXT in the next report window that opens empty\n"
    "  --preview-update-window [STAGE]\n"
    "                        the update window without a feed, at checking, found,\n"
    "                        downloading, installing, uptodate or failed\n"
    "  --preview-notes FILE  the release notes of that window, from an HTML file\n"
    "  --version             prints the version and ends\n"
    "  --help                prints this help and ends\n";

// The first argument that is an address of the application's own scheme (the desktop passes one
// when a link is opened).
QString addressArgument(const QStringList& arguments) {
    const QString scheme = Branding::urlScheme();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments.at(i), QUrl::StrictMode);
        if (url.isValid() && url.scheme().compare(scheme, Qt::CaseInsensitive) == 0) return arguments.at(i);
    }
    return {};
}

// A switch given outside the picture's place after "--read-text".
bool given(const QStringList& arguments, const char* name) {
    const qsizetype readText = arguments.indexOf(QStringLiteral("--read-text"));
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments.at(i) == QLatin1String(name) && !(readText >= 1 && i == readText + 1)) return true;
    return false;
}

void complain(const QString& line) {
    std::fprintf(stderr, "vantrel: %s\n", line.toLocal8Bit().constData());
}

// Hands this launch to the running instance. Gives the exit status, or nothing when this process
// is to be the instance after all (nobody answers and nobody else can be).
std::optional<int> handOver(SingleInstance& instance, const QStringList& arguments) {
    using Handover = SingleInstance::Handover;
    for (const SingleInstance::Message& message :
         SingleInstance::messagesFor(arguments, Branding::urlScheme())) {
        const bool held = instance.claim() == SingleInstance::Claim::held;
        switch (instance.forward(message, held)) {
        case Handover::taken:
            continue;
        case Handover::tooLong:
            complain(QStringLiteral("the link is longer than %1 bytes; nothing was handed to Vantrel")
                         .arg(SingleInstance::maxBytes - 1));
            return 2;
        case Handover::refused:
            complain(QStringLiteral("the running Vantrel refused what this launch asked for"));
            return 1;
        case Handover::noAnswer:
            complain(QStringLiteral("the running Vantrel did not answer within %1 seconds; try again")
                         .arg(SingleInstance::answerPatienceMs / 1000));
            return 1;
        case Handover::noInstance:
            if (instance.claim() == SingleInstance::Claim::claimed) return std::nullopt;
            complain(QStringLiteral("another Vantrel is running but cannot be reached on %1")
                         .arg(instance.socketPath()));
            return 1;
        }
    }
    return 0;
}

// "--read-text" in a later launch: the text is read here, without a display.
int readTextHere(int argc, char** argv, const QString& path) {
    QCoreApplication app(argc, argv);
    TextReadout::run(path, &app, [] { QCoreApplication::exit(0); });
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    ResidentMemory::configure();
    // Before any thread starts: the report token leaves the environment that child programs inherit.
    ReportToken::adopt();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (given(arguments, "--help")) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (given(arguments, "--version")) {
        std::printf("vantrel %s (%s)\n", qPrintable(Branding::version()), qPrintable(Build::sha()));
        return 0;
    }

    // One instance per user: a later launch hands its address, its switches or a reopen request to
    // the running one, before it needs a display. Without the lock nobody can tell whether another
    // copy runs: this one does not start rather than risk being a second. A copy started by an
    // update goes on with the instance of the copy that installed it, passed on to it.
    SingleInstance instance;
    const bool relaunched = UpdateRelaunch::requested(arguments);
    if (relaunched) {
        const auto [lock, listener] = UpdateRelaunch::passedInstance();
        instance.adopt(lock, listener);
    }
    SingleInstance::Claim claim = instance.claim();
    bool announced = false;
    if (relaunched && claim == SingleInstance::Claim::held) {
        // Started by a copy that keeps the instance until it has quit (one from before the instance
        // was passed on): it quits once told, and lets go then.
        ReportToken::receive(UpdateRelaunch::announceAndWait());
        announced = true;
        claim = instance.claim();
    }
    if (claim == SingleInstance::Claim::unavailable) {
        complain(instance.socketPath().isEmpty()
                     ? QStringLiteral("no private folder for the running instance (%1); Vantrel does not start")
                           .arg(instance.problem())
                     : QStringLiteral("cannot use the instance lock %1; Vantrel does not start").arg(instance.lockPath()));
        return 1;
    }
    if (claim != SingleInstance::Claim::claimed) {
        if (const std::optional<int> status = handOver(instance, arguments)) {
            const qsizetype readText = arguments.indexOf(QStringLiteral("--read-text"));
            if (*status != 0 || readText < 1 || readText + 1 >= arguments.size()) return *status;
            return readTextHere(argc, argv, arguments.at(readText + 1));
        }
    }

    // In a Wayland session the windows go through XWayland where it runs (unless the person chose),
    // asked for by an argument of the application's own: the programs it starts keep the session's
    // environment.
    QList<QByteArray> platform = DisplayPlatform::platformArguments();
    std::vector<char*> qtArguments(argv, argv + argc);
    for (QByteArray& argument : platform)
        qtArguments.push_back(argument.data());
    int qtCount = int(qtArguments.size());
    qtArguments.push_back(nullptr);
    QApplication app(qtCount, qtArguments.data());
    QApplication::setApplicationName(Branding::productName);
    WindowIdentity::install();
    QApplication::setQuitOnLastWindowClosed(false);

    if (!instance.listen())
        complain(QStringLiteral("could not listen on %1; links from other launches will not arrive")
                     .arg(instance.socketPath()));
    // Started by an update: only now that this copy runs and listens does it tell the copy that
    // installed it (which undoes the update for a copy that dies before), and take the report token
    // it hands over once that one has quit, while this one goes on.
    if (relaunched && !announced) UpdateRelaunch::announce(&app, [](const QByteArray& handedOver) {
        ReportToken::receive(handedOver);
    });
    // An update of this copy passes the instance on to the new copy.
    UpdateRelaunch::setInstance({[&instance] { return instance.lockDescriptor(); },
                                 [&instance] { return instance.listenerDescriptor(); },
                                 [&instance](bool paused) { instance.pause(paused); },
                                 [&instance] { instance.leave(); }});

    AppDelegate delegate(arguments);
    QObject::connect(&instance, &SingleInstance::openURL, &delegate, &AppDelegate::handleURL);
    QObject::connect(&instance, &SingleInstance::reopen, &delegate, &AppDelegate::reopen);
    QObject::connect(&instance, &SingleInstance::switches, &delegate, &AppDelegate::handleSwitches);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::willTerminate);
    delegate.holdLaunchesWhileQuitting(instance);

    const AppSettings startingSettings = AppSettings::store().load();
    DockPresence::setPolicy(startingSettings.showInDock ? DockPresence::Policy::regular
                                                        : DockPresence::Policy::accessory);

    const QString address = addressArgument(arguments);
    if (!address.isEmpty()) delegate.handleURL(address);
    QTimer::singleShot(0, &delegate, &AppDelegate::didFinishLaunching);
    app.exec();
    UpdateRelaunch::setInstance({});
    instance.close(); // while the application object still exists
    // The threads that may outlast their work's caller (the children's watcher, the shortcuts' and
    // the clipboard's clean-up) end before the objects they may use are destroyed. One still held up
    // by a desktop service that does not answer ends with the process here, the log written first.
    if (!ThreadsAtExit::end(ThreadsAtExit::exitPatienceMs)) {
        FlightRecorder::shared().flush();
        std::fflush(stdout);
        ::_exit(0);
    }
    return 0;
}
