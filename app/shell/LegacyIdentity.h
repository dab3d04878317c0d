#pragma once

#include "records/FlightRecorder.h"

#include <QString>
#include <QStringList>

#include <functional>

// Adoption of the product's earlier identity, Larkmoor ("com.orvane.larkmoor"): its preferences
// are carried into the application's own preference domain once, and the permission rows kept for
// the old identifier are reset once. Two markers in the application's own domain remember both.
namespace LegacyIdentity {

using Record = std::function<void(const QString& event, const FlightRecorder::Fields& fields)>;

// The earlier product's preference domain.
inline const QString earlierDomain = QStringLiteral("com.orvane.larkmoor");
// Markers in the application's own domain; absent reads as false, never cleared.
inline const QString carriedOverKey = QStringLiteral("carriedOverLegacyDefaults");
inline const QString clearedKey = QStringLiteral("clearedLegacyPermissions");

// Carries over the domains' preferences unless that was done, then (once per installation) starts
// the permission reset of each domain on the resets' own thread and asks the system settings
// application to quit. Never fails; `record` may be called from the background thread.
void adopt(const QStringList& domains, Record record);

// Runs `done` on the resets' thread once every reset started before it has finished.
void afterResets(std::function<void()> done);

// Copies every key of `domain` that the application's own domain does not hold, value as stored.
void carryOverDefaults(const QString& domain);

// Runs the permission-reset tool for `identifier` (never for the application's own identifier)
// and records "legacy-permissions" with its outcome. Blocks until the tool has finished.
void clearPermissions(const QString& identifier, const Record& record);

// Asks a running system settings application to quit and records "legacy-system-settings".
void quitSystemSettings(const Record& record);

// The outcome text for the tool's exit status and output.
QString outcome(int status, const QString& output);

// The permission-reset tool; tests point it elsewhere. Main thread only.
QString& resetTool();
// Finds running applications by identifier and asks them to quit; gives how many were asked.
// Programs on this platform carry no application identifier, so by default none is found. Tests
// put a double in place. Main thread only.
std::function<int(const QString& identifier)>& quitApplications();

} // namespace LegacyIdentity
