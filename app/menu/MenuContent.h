#pragma once

#include "deck/MenuRows.h"

#include "intake/Capture.h"
#include "intake/Pause.h"
#include "platform/HotKeyBackend.h"
#include "records/AppSettings.h"
#include "records/ShotEntry.h"
#include "records/UpdateState.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <array>
#include <optional>

class AppModel;

// Everything the status menu shows, read from the model at one moment.
struct MenuSnapshot {
    AppSettings settings;
    bool paused = false;
    bool inboxUnwatched = false; // the inbox cannot be watched now: no shot is noticed
    bool photosFlag = false;
    bool dropboxTakingShots = false;
    QList<Capture::Mode> refusedKeys; // the capture modes whose shortcuts were refused
    QList<HotKeyBackend::Status> refusedWhy; // why, for each of refusedKeys (other programs when missing)
    // Why the paste-the-other-form shortcut is not working, when it is on and not working.
    std::optional<HotKeyBackend::Status> pasteOtherWhy;
    bool settingsSaveFailed = false;
    std::optional<QString> storageProblem; // what keeps the application from writing its files
    std::optional<QString> unseenFailure;
    std::optional<QString> lastCaptureFailure;
    int backlogShots = 0;
    UpdateStatus updateStatus;
    // The Shot Log entries whose kept copy the model last found in "Recent", newest first
    // (AppModel::keptEntries); deriveMenu keeps those whose copy has a plain file name.
    QList<ShotEntry> keptEntries;
    // The destinations that are not set up (DestinationSetUp::missing()), and whether Link is among
    // them because its secret is known to sit in a locked keyring.
    QSet<DestinationKind> notSetUp;
    bool linkKeyringLocked = false;
    QString version;
    QDateTime now;
    QTimeZone zone = QTimeZone::systemTimeZone();
    QLocale locale;
    // Whether the Recent Shots rows say when their shots came; left out while the menu is closed
    // (the times are written in the locale's words when it opens).
    bool withTimes = true;

    // The model's state now.
    static MenuSnapshot of(AppModel& model);
};

// The problem rows, in menu order.
enum class MenuProblem { paused, photos, dropbox, keys, save, storage, unseen, capture, backlog };

// One command of a kept shot's own submenu.
struct ShotCommand {
    enum class Kind { retry, resend, open, reveal, remove };
    Kind kind = Kind::open;
    std::optional<DestinationKind> destination; // resend rows only
    MenuRows::Row row;
    bool operator==(const ShotCommand&) const = default;
};

// One kept shot of the Recent Shots submenu.
struct RecentShot {
    QString entryID;
    QString caption; // the plain title of the shot's row
    MenuRows::Row row;
    // The retry row (when a destination that is set up failed), the six destinations (those not set
    // up marked so: choosing one opens its set-up), Open and Show in Files, Delete Kept Copy; a rule
    // stands between two groups (see ruleAbove()).
    QList<ShotCommand> commands;
    bool operator==(const RecentShot&) const = default;
};

// The whole status menu as rows: what each row says and whether it shows.
struct MenuContent {
    struct Problem {
        MenuProblem which;
        bool shown = false;
        // Nothing for a paused row without a pause: it keeps the look it had.
        std::optional<MenuRows::Row> row;
    };

    QString headerLine;
    std::array<Problem, 9> problems;
    bool problemRule = false; // the rule under the problem rows
    std::optional<MenuRows::Row> update;
    MenuRows::Row about;
    MenuRows::Row settings;
    std::array<MenuRows::Row, 3> captures; // selection, window, screen; caps only for keys that work
    bool pauseShown = false;
    MenuRows::Row pause;
    QList<MenuRows::Row> pauseChoices; // one per Pause::allCases(), in that order
    bool resumeShown = false;
    MenuRows::Row resume;
    std::optional<MenuRows::Row> recent; // nothing: Recent Shots is hidden
    QList<RecentShot> recentShots;       // at most five, newest first
    MenuRows::Row log;
    MenuRows::Row tour;
    MenuRows::Row report;
    MenuRows::Row website;
    MenuRows::Row quit;

    const Problem& problem(MenuProblem which) const { return problems[size_t(which)]; }
};

// Whether a rule stands above the command at `index`: between the retry row, the destinations,
// Open with Show in Files, and Delete Kept Copy.
bool ruleAbove(const QList<ShotCommand>& commands, qsizetype index);

// The header's state line.
QString headerLine(const MenuSnapshot& snapshot);

// The menu for a snapshot. Pure: it reads no file.
MenuContent deriveMenu(const MenuSnapshot& snapshot);

// The commands of one kept shot; the destinations in `notSetUp` are marked and left out of the retry
// (`keyringLocked`: Link is among them because its keyring is locked).
QList<ShotCommand> shotCommands(const ShotEntry& entry, const QSet<DestinationKind>& notSetUp = {},
                                bool keyringLocked = false);

// The shortcuts of the menu itself: Settings and Quit, as held with Control on this desktop.
inline const QStringList settingsKeys{QStringLiteral("\u2303"), QStringLiteral(",")};
inline const QStringList quitKeys{QStringLiteral("\u2303"), QStringLiteral("Q")};
