// stand-in-screenshot-portal: plays the desktop portal's Screenshot service on the session bus for
// tests (org.freedesktop.portal.Desktop, /org/freedesktop/portal/desktop,
// org.freedesktop.portal.Screenshot). Each call is answered, as the real portal does, with a request
// object whose Response signal follows the method's reply.
//
//   stand-in-screenshot-portal --answer 0|1|2|never [--picture FILE] [--folder DIR] [--link PATH]
//                              [--names PATH] [--permission yes|no] [--calls FILE] [--after-ms N]
//
//   --answer 0         the picture: a fresh copy of FILE ("portal-shot-N") in DIR (default: the
//                      folder of FILE), named by its address
//   --answer 1         the person cancelled
//   --answer 2         the desktop failed, or refused
//   --answer never     no Response at all (a dialog nobody answers)
//   --link PATH        with --answer 0: the fresh copy also linked (a hard link) at PATH
//   --names PATH       with --answer 0: no copy; the answer names PATH as it is, whatever it is (a
//                      portal that names a file of its choosing)
//   --permission V     also plays the permission store (org.freedesktop.impl.portal.PermissionStore):
//                      the screenshot permission of programs outside a sandbox is V
//   --calls FILE       one line per call: "interactive=true|false token=TOKEN sender=NAME"
//   --after-ms N       the Response comes N milliseconds after the call (a slow desktop)
//
// Prints "ready" on standard output once it owns the name; status 2 when it cannot.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <unistd.h>

namespace {

struct Script {
    QString answer;
    QString picture;
    QString folder;
    QString link;
    QString names;
    QString permission;
    QString calls;
    int afterMs = 0;
};

} // namespace

class ScreenshotStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
    Q_PROPERTY(uint version READ version)
public:
    explicit ScreenshotStandIn(Script script) : m_script(std::move(script)) {}
    uint version() const { return 2; }

public Q_SLOTS:
    QDBusObjectPath Screenshot(const QString& parentWindow, const QVariantMap& options) {
        Q_UNUSED(parentWindow)
        const QString sender = message().service();
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        const bool interactive = options.value(QStringLiteral("interactive")).toBool();
        if (!m_script.calls.isEmpty()) {
            QFile calls(m_script.calls);
            if (calls.open(QIODevice::Append)) {
                calls.write(QStringLiteral("interactive=%1 token=%2 sender=%3\n")
                                .arg(interactive ? QStringLiteral("true") : QStringLiteral("false"), token, sender)
                                .toUtf8());
            }
        }
        QString name = sender.mid(1);
        name.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/") + name +
                               QLatin1Char('/') + (token.isEmpty() ? QStringLiteral("t%1").arg(++m_calls) : token);
        if (m_script.answer != QLatin1String("never"))
            QTimer::singleShot(m_script.afterMs, this, [this, handle] { respond(handle); });
        return QDBusObjectPath(handle);
    }

private:
    void respond(const QString& handle) {
        const uint code = m_script.answer.toUInt();
        QVariantMap results;
        if (code == 0 && !m_script.names.isEmpty()) {
            results.insert(QStringLiteral("uri"), QUrl::fromLocalFile(m_script.names).toString());
        } else if (code == 0) {
            const QFileInfo source(m_script.picture);
            const QString folder = m_script.folder.isEmpty() ? source.path() : m_script.folder;
            const QString copy = folder + QStringLiteral("/portal-shot-%1.").arg(++m_pictures) + source.suffix();
            QFile::remove(copy);
            QFile::copy(m_script.picture, copy);
            if (!m_script.link.isEmpty()) ::link(QFile::encodeName(copy).constData(), QFile::encodeName(m_script.link).constData());
            results.insert(QStringLiteral("uri"), QUrl::fromLocalFile(copy).toString());
        }
        QDBusMessage signal = QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << code << results;
        QDBusConnection::sessionBus().send(signal);
    }

    Script m_script;
    int m_calls = 0;
    int m_pictures = 0;
};

// The permission store's one call the capture program makes: the screenshot permission.
class PermissionStoreStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.PermissionStore")
public:
    explicit PermissionStoreStandIn(QString value) : m_value(std::move(value)) {}

public Q_SLOTS:
    void Lookup(const QString& table, const QString& id) {
        setDelayedReply(true);
        if (table != QLatin1String("screenshot") || id != QLatin1String("screenshot")) {
            connection().send(message().createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                         QStringLiteral("No entry for %1").arg(id)));
            return;
        }
        QDBusArgument permissions;
        permissions.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QStringList>());
        permissions.beginMapEntry();
        permissions << QString() << QStringList{m_value};
        permissions.endMapEntry();
        permissions.endMap();
        QDBusMessage reply = message().createReply();
        reply << QVariant::fromValue(permissions) << QVariant::fromValue(QDBusVariant(QVariant(QString())));
        connection().send(reply);
    }

private:
    QString m_value;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Script script;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--answer")) script.answer = args.at(i + 1);
        else if (args.at(i) == QLatin1String("--picture")) script.picture = args.at(i + 1);
        else if (args.at(i) == QLatin1String("--folder")) script.folder = args.at(i + 1);
        else if (args.at(i) == QLatin1String("--link")) script.link = args.at(i + 1);
        else if (args.at(i) == QLatin1String("--names")) script.names = args.at(i + 1);
        else if (args.at(i) == QLatin1String("--permission")) script.permission = args.at(i + 1);
        else if (args.at(i) == QLatin1String("--calls")) script.calls = args.at(i + 1);
        else if (args.at(i) == QLatin1String("--after-ms")) script.afterMs = args.at(i + 1).toInt();
    }
    const QStringList answers{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("never")};
    if (!answers.contains(script.answer) ||
        (script.answer == QLatin1String("0") && script.picture.isEmpty() && script.names.isEmpty())) {
        std::fputs("usage: stand-in-screenshot-portal --answer 0|1|2|never [--picture FILE] [--folder DIR] "
                   "[--link PATH] [--names PATH] [--permission yes|no] [--calls FILE] [--after-ms N]\n",
                   stderr);
        return 2;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    ScreenshotStandIn portal(script);
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "stand-in-screenshot-portal: %s\n", qPrintable(bus.lastError().message()));
        return 2;
    }
    PermissionStoreStandIn store(script.permission);
    if (!script.permission.isEmpty() &&
        (!bus.registerObject(QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"), &store,
                             QDBusConnection::ExportAllSlots) ||
         !bus.registerService(QStringLiteral("org.freedesktop.impl.portal.PermissionStore")))) {
        std::fprintf(stderr, "stand-in-screenshot-portal: %s\n", qPrintable(bus.lastError().message()));
        return 2;
    }
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}

#include "ScreenshotPortalStandIn.moc"
