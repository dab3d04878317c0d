#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

// The state of software updates as the status menu and the About pane show it, kept apart from the
// updater itself: the answer of the last check, the published status, and the three update switches.

// The answer of the last update check.
class UpdateAvailability {
public:
    enum class Kind { Available, Unknown, UpToDate };

    static UpdateAvailability available(QString version) { return {Kind::Available, std::move(version)}; }
    static UpdateAvailability unknown() { return {Kind::Unknown, {}}; }
    static UpdateAvailability upToDate() { return {Kind::UpToDate, {}}; }

    Kind kind() const { return m_kind; }
    // The offered version; none unless Available.
    std::optional<QString> offered() const;

    struct MenuRow {
        QString title;
        QString subtitle;
        bool operator==(const MenuRow&) const = default;
    };
    // "v1.4 Available" / "Click to learn more…"; none unless Available.
    std::optional<MenuRow> menuRow() const;

    // The line of the updates card.
    QString statusLine(bool checking, bool failed) const;

    // The symbol name of the state.
    QString symbol() const;

    // "Never checked", "Last check: Today, 9:15 AM", "Last check: Yesterday, 9:15 AM" or
    // "Last check: Mar 1, 9:15 AM". Days are those of `zone`; the wording follows `locale`.
    static QString lastCheckLine(const std::optional<QDateTime>& lastChecked, const QDateTime& now,
                                 const QLocale& locale = QLocale(),
                                 const QTimeZone& zone = QTimeZone::systemTimeZone());

    bool operator==(const UpdateAvailability&) const = default;

private:
    UpdateAvailability(Kind kind, QString version) : m_kind(kind), m_version(std::move(version)) {}

    Kind m_kind;
    QString m_version;
};

// What the update controller publishes; a new value only when it differs from the last one.
struct UpdateStatus {
    UpdateAvailability availability = UpdateAvailability::unknown();
    bool checking = false;                  // a check is running
    bool failed = false;                    // the last check failed
    std::optional<QDateTime> lastChecked;   // the updater's date of its last check
    bool canUpdate = false;                 // this copy can update itself
    QString whyNot;                         // when it cannot: why, in a sentence; empty otherwise

    bool operator==(const UpdateStatus&) const = default;
};

// The three update switches of the settings and what they amount to together.
struct UpdateAutomation {
    bool checks = false;     // check for updates automatically
    bool download = false;   // download them automatically
    bool install = false;    // install them automatically

    bool downloadEffective() const { return checks && download; }
    bool installEffective() const { return checks && download && install; }
    // A downloaded update waits to be installed when the application quits.
    bool holdsInstallAtQuit() const { return checks && download && !install; }

    bool operator==(const UpdateAutomation&) const = default;
};
