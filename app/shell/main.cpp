#include "records/AppSettings.h"
#include "records/Branding.h"
#include "shell/AppDelegate.h"
#include "shell/DockPresence.h"
#include "shell/SingleInstance.h"
#include "updates/UpdateRelaunch.h"

#include <QApplication>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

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

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(Branding::productName);
    QApplication::setDesktopFileName(QStringLiteral("vantrel"));
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = QApplication::arguments();

    // Started by an update: say so to the copy that installed it and wait until it has quit.
    if (UpdateRelaunch::requested(arguments)) UpdateRelaunch::announceAndWait();

    // One instance per user: a later launch hands its address (or a reopen) to the running one.
    SingleInstance instance;
    const QString address = addressArgument(arguments);
    const QString message = address.isEmpty() ? QStringLiteral("reopen") : address;
    if (instance.forward(message)) return 0;
    if (!instance.listen() && instance.forward(message)) return 0; // one started meanwhile
    if (!instance.isListening())
        std::fprintf(stderr, "vantrel: could not listen on %s; links from other launches will not arrive\n",
                     qPrintable(instance.socketPath()));

    AppDelegate delegate(arguments);
    QObject::connect(&instance, &SingleInstance::openURL, &delegate, &AppDelegate::handleURL);
    QObject::connect(&instance, &SingleInstance::reopen, &delegate, &AppDelegate::reopen);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::willTerminate);

    const AppSettings startingSettings = AppSettings::store().load();
    DockPresence::setPolicy(startingSettings.showInDock ? DockPresence::Policy::regular
                                                        : DockPresence::Policy::accessory);

    if (!address.isEmpty()) delegate.handleURL(address);
    QTimer::singleShot(0, &delegate, &AppDelegate::didFinishLaunching);
    app.exec();
    return 0;
}
