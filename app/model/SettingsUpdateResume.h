#pragma once

#include "platform/Clock.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

// Reopening the settings pane that was on screen when an update relaunched the application. The
// receipt, "settings-update-resume.json", is one JSON object with "pane" (text) and "writtenAt"
// (seconds since 2001-01-01 00:00:00 UTC); it is honoured for 600 seconds and deleted when read.
namespace SettingsUpdateResume {

inline const QString fileName = QStringLiteral("settings-update-resume.json");
inline constexpr double validSeconds = 600;
inline constexpr qint64 maxBytes = 4096;

struct Receipt {
    QString pane;
    double writtenAt = 0; // seconds since 2001-01-01 00:00:00 UTC
    bool operator==(const Receipt&) const = default;
};

// The folder of the receipt; the launch sets it to the support folder. Main thread only.
QString& folder();

// The raw name of the settings page on screen, "general" at start; the settings window keeps it
// current. Main thread only.
QString& pane();

// Just before an update relaunch: writes the receipt with pane() and the current time when a
// window whose title contains "Settings" is visible and not minimised, and deletes it otherwise.
// A receipt that cannot be written leaves one line in the system log; the relaunch goes on.
void remember(Clock& clock = Clock::system());

// Reads, checks and deletes the receipt at `path`: nothing when it cannot be read, holds 4096
// bytes or more, does not decode, was written after `now` or 600 seconds or more before it, or
// names an empty pane. The file is deleted whatever the outcome.
std::optional<Receipt> consume(const QString& path, const QDateTime& now);

// Consumes the receipt in folder(); with a valid one calls `open` with its pane name one second
// later (on `scheduler`) and gives true; otherwise calls nothing and gives false.
bool restore(std::function<void(const QString&)> open, Clock& clock = Clock::system(),
             Scheduler& scheduler = Scheduler::main());

// Seconds since 2001-01-01 00:00:00 UTC.
double referenceSeconds(const QDateTime& at);

} // namespace SettingsUpdateResume
