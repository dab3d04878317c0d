/*
 * Turns the outcome of an update check into the texts and symbol name shown to the user. The offer
 * and the menu row exist only while the kind is Available, whereas the status line and symbol have
 * an answer for every kind. Nothing here changes the state.
 */
#include "records/UpdateState.h"

#include "records/LocaleDates.h"

std::optional<QString> UpdateAvailability::offered() const {
    if (m_kind != Kind::Available) return std::nullopt;
    return m_version;
}

std::optional<UpdateAvailability::MenuRow> UpdateAvailability::menuRow() const {
    if (m_kind != Kind::Available) return std::nullopt;
    return MenuRow{QLatin1Char('v') + m_version + QLatin1String(" Available"),
                   QStringLiteral("Click to learn more\u2026")};
}

QString UpdateAvailability::statusLine(bool checking, bool failed) const {
    // A running check hides even a version already found.
    if (checking) return QStringLiteral("Checking\u2026");
    switch (m_kind) {
    case Kind::Available:
        return QLatin1Char('v') + m_version + QLatin1String(" is available.");
    case Kind::UpToDate:
        return QStringLiteral("You're up to date.");
    case Kind::Unknown:
        break;
    }
    // A failure shows only while the kind is Unknown; an earlier result outranks it.
    return failed ? QStringLiteral("The update server could not be reached.")
                  : QStringLiteral("Not checked yet.");
}

QString UpdateAvailability::symbol() const {
    switch (m_kind) {
    case Kind::Available:
        return QStringLiteral("arrow.down.circle");
    case Kind::UpToDate:
        return QStringLiteral("checkmark.circle");
    case Kind::Unknown:
        break;
    }
    return QStringLiteral("arrow.triangle.2.circlepath");
}

QString UpdateAvailability::lastCheckLine(const std::optional<QDateTime>& lastChecked, const QDateTime& now,
                                          const QLocale& locale, const QTimeZone& zone) {
    if (!lastChecked || !lastChecked->isValid()) return QStringLiteral("Never checked");
    // Both moments go to the same zone before their dates are compared: a check at 23:50 seen at
    // 00:10 reads Yesterday, though twenty minutes old.
    const QDateTime when = lastChecked->toTimeZone(zone);
    const QDate today = now.toTimeZone(zone).date();
    const QString time = locale.toString(when.time(), LocaleDates::hourMinuteFormat(locale));
    if (when.date() == today) return QLatin1String("Last check: Today, ") + time;
    const QDate yesterday = today.addDays(-1);
    if (yesterday.isValid() && when.date() == yesterday)
        return QLatin1String("Last check: Yesterday, ") + time;
    // A check dated after today, as when the clock was set back, also ends here.
    return QLatin1String("Last check: ") + LocaleDates::monthDayTime(when, locale);
}
