/*
 * Translates the login service's raw state into the three-way Status, and registers or unregisters
 * the application only when that state calls for it.
 */
#include "records/LoginItem.h"

#include "records/FlightRecorder.h"

namespace LoginItem {

Status status(LoginService& service) {
    switch (service.status()) {
    case LoginService::RawStatus::Enabled: return Status::Enabled;
    case LoginService::RawStatus::RequiresApproval: return Status::BlockedBySystem;
    case LoginService::RawStatus::NotRegistered:
    case LoginService::RawStatus::NotFound: break;
    }
    return Status::Disabled;
}

void set(bool on, LoginService& service) {
    const LoginService::RawStatus raw = service.status();
    if (on) {
        // RequiresApproval passes this check, so registering is tried again.
        if (raw == LoginService::RawStatus::Enabled) return;
        service.registerService();
    } else {
        // NotFound is not taken as already off and still goes to unregisterService().
        if (raw == LoginService::RawStatus::NotRegistered) return;
        service.unregisterService();
    }
    // Not reached when the service throws.
    FlightRecorder::shared().record(QStringLiteral("login-item"),
                                    {{QStringLiteral("enabled"), on ? QStringLiteral("true") : QStringLiteral("false")}});
}

QUrl systemSettingsURL() {
    return QUrl::fromLocalFile(AutostartLoginService::autostartFolder());
}

} // namespace LoginItem
