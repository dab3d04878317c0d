#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

#include <sys/types.h>

class QSocketNotifier;

// The desktop's colour-scheme preference, which the "Match System" appearance follows: the
// freedesktop settings portal's "org.freedesktop.appearance" "color-scheme" over the session bus,
// else GNOME's "color-scheme" setting; both are followed as they change. Main thread only.
class ColorScheme : public QObject {
    Q_OBJECT
public:
    enum class Preference { none, dark, light };

    // Where the preference comes from.
    enum class Source { none, portal, gnome };

    static ColorScheme& shared();

    // Starts reading at once; the answers arrive asynchronously (`changed` when they differ).
    ColorScheme();
    ~ColorScheme() override;

    Preference preference() const { return m_preference; }
    bool prefersDark() const { return m_preference == Preference::dark; }
    Source source() const { return m_source; }

    // The portal's number: 1 dark, 2 light, anything else no preference.
    static Preference fromPortal(uint value);
    // GNOME's value, as `gsettings get` prints it ("'prefer-dark'") or bare.
    static Preference fromGnome(const QString& value);

Q_SIGNALS:
    void changed();
    // The first answer of the chosen source has arrived (or none could be had).
    void settled();

private Q_SLOTS:
    // Taken whatever its types, and read once those are checked.
    void portalSettingChanged(const class QDBusMessage& signal);

private:
    void readPortal();
    void startGnome();
    void readMonitor();
    void stopMonitor();
    void take(Preference preference, Source source);
    void settle();

    Preference m_preference = Preference::none;
    Source m_source = Source::none;
    bool m_settled = false;
    pid_t m_monitor = -1; // the `gsettings monitor` that follows GNOME's setting
    int m_monitorOutput = -1;
    QSocketNotifier* m_monitorNotifier = nullptr;
    QByteArray m_monitorLine; // what it printed of a line so far
};
