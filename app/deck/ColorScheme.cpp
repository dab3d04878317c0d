#include "deck/ColorScheme.h"

#include "platform/BusAnswer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString gnomeSchema = QStringLiteral("org.gnome.desktop.interface");

const QString schemeAnswer = QStringLiteral("the settings portal's colour scheme");

} // namespace

ColorScheme& ColorScheme::shared() {
    static ColorScheme* scheme = new ColorScheme;
    return *scheme;
}

ColorScheme::ColorScheme() {
    readPortal();
}

ColorScheme::~ColorScheme() {
    if (m_monitor) {
        m_monitor->disconnect(this);
        m_monitor->kill();
        m_monitor->waitForFinished(1000);
    }
}

ColorScheme::Preference ColorScheme::fromPortal(uint value) {
    if (value == 1) return Preference::dark;
    if (value == 2) return Preference::light;
    return Preference::none;
}

ColorScheme::Preference ColorScheme::fromGnome(const QString& value) {
    QString v = value.trimmed();
    if (v.size() >= 2 && v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\'')))
        v = v.mid(1, v.size() - 2);
    if (v == QLatin1String("prefer-dark")) return Preference::dark;
    if (v == QLatin1String("prefer-light")) return Preference::light;
    return Preference::none;
}

void ColorScheme::readPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        startGnome();
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, portalSettings, QStringLiteral("Read"));
    call << appearanceGroup << colorSchemeKey;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // A portal that answers with something else than the number is not followed: GNOME's
        // setting is.
        const std::optional<QVariant> number =
            BusAnswer::valueOf(w->reply(), QStringLiteral("u"), schemeAnswer);
        if (!number) {
            startGnome();
            return;
        }
        QDBusConnection::sessionBus().connect(portalService, portalPath, portalSettings,
                                              QStringLiteral("SettingChanged"), this,
                                              SLOT(portalSettingChanged(QDBusMessage)));
        take(fromPortal(number->toUInt()), Source::portal);
        settle();
    });
}

void ColorScheme::portalSettingChanged(const QDBusMessage& signal) {
    if (!BusAnswer::readable(signal, QStringLiteral("ssv"), QStringLiteral("the settings portal's SettingChanged")))
        return;
    const QVariantList arguments = signal.arguments();
    if (arguments.at(0).toString() != appearanceGroup || arguments.at(1).toString() != colorSchemeKey) return;
    // The number, sometimes wrapped in one more variant; a value of another type is not followed.
    const std::optional<QVariant> number = BusAnswer::inside(arguments.at(2), QStringLiteral("u"));
    if (!number) return BusAnswer::note(schemeAnswer, BusAnswer::wrongValue(arguments.at(2), QStringLiteral("u")));
    take(fromPortal(number->toUInt()), Source::portal);
}

void ColorScheme::startGnome() {
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty()) {
        settle();
        return;
    }
    // `gsettings monitor` prints "color-scheme: 'prefer-dark'" at every change; the first value
    // comes from `gsettings get`.
    auto* get = new QProcess(this);
    get->setProgram(gsettings);
    get->setArguments({QStringLiteral("get"), gnomeSchema, colorSchemeKey});
    connect(get, &QProcess::finished, this, [this, get](int code, QProcess::ExitStatus status) {
        get->deleteLater();
        if (status == QProcess::NormalExit && code == 0)
            take(fromGnome(QString::fromUtf8(get->readAllStandardOutput())), Source::gnome);
        settle();
    });
    connect(get, &QProcess::errorOccurred, this, [this, get](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        get->deleteLater();
        settle();
    });
    get->start();

    m_monitor = new QProcess(this);
    m_monitor->setProgram(gsettings);
    m_monitor->setArguments({QStringLiteral("monitor"), gnomeSchema, colorSchemeKey});
    m_monitor->setProcessChannelMode(QProcess::SeparateChannels);
    // The monitor never ends by itself: it goes with this process.
    m_monitor->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(m_monitor, &QProcess::readyReadStandardOutput, this, [this] {
        while (m_monitor->canReadLine()) {
            const QString line = QString::fromUtf8(m_monitor->readLine());
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            if (colon < 0) continue;
            take(fromGnome(line.mid(colon + 1)), Source::gnome);
        }
    });
    m_monitor->start();
}

void ColorScheme::take(Preference preference, Source source) {
    m_source = source;
    if (preference == m_preference) return;
    m_preference = preference;
    Q_EMIT changed();
}

void ColorScheme::settle() {
    if (m_settled) return;
    m_settled = true;
    Q_EMIT settled();
}
