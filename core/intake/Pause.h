#pragma once

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

// The four pause durations the user can choose, the rule that turns a choice into an end time,
// and the texts that describe a running pause. A pause "for the rest of today" ends at the next
// midnight of the calendar's time zone. Texts use the given locale (by default the user's).
class Pause {
public:
    enum Case { quarterHour, hour, restOfDay, untilResumed };

    constexpr Pause(Case value) : m_case(value) {}
    constexpr Case value() const { return m_case; }

    QString rawValue() const;
    QString id() const { return rawValue(); }
    // The menu text, e.g. "For 15 Minutes".
    QString label() const;
    // Exactly the four raw values; anything else gives nothing.
    static std::optional<Pause> fromRawValue(const QString& raw);
    static QList<Pause> allCases();

    // The end of a pause of this length that starts at `from`, on the calendar of time zone `calendar`.
    QDateTime until(const QDateTime& from, const QTimeZone& calendar) const;

    // The end time of a pause that lasts until the user resumes: the distant future,
    // 4001-01-01T00:00:00Z.
    static QDateTime forever();

    // True when there is an end time and it is later than `now`.
    static bool isPaused(const std::optional<QDateTime>& until, const QDateTime& now);

    // The one-line status of a running pause (the status menu).
    static QString title(const QDateTime& until, const QDateTime& now, const QTimeZone& calendar,
                         const QLocale& locale = QLocale());
    // The sentence that describes a running pause (the Capture pane).
    static QString detail(const QDateTime& until, const QDateTime& now, const QTimeZone& calendar,
                          const QLocale& locale = QLocale());
    // "Tomorrow at <time>" when `date` falls on tomorrow's calendar day, else the date and time.
    static QString day(const QDateTime& date, const QDateTime& now, const QTimeZone& calendar,
                       const QLocale& locale = QLocale());

    friend constexpr bool operator==(Pause a, Pause b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};
