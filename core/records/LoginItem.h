#pragma once

#include "platform/LoginService.h"

#include <QUrl>

// Starting the application at login: reads and changes the system's login item for this
// application, and names the place where the user manages login items.
namespace LoginItem {

enum class Status {
    Enabled,
    Disabled,          // no registration, or one that does not start this application
    BlockedBySystem,   // registered but waiting for the user's approval
};

// True for Enabled only.
inline bool isOn(Status status) { return status == Status::Enabled; }

Status status(LoginService& service = LoginService::system());

// Registers (on) or unregisters (off) the application. A request that would change nothing does
// nothing; a registration held for approval is asked for again. Records "login-item" when the
// system accepted the change; throws the system's CoreError unchanged, recording nothing, when
// it refused.
void set(bool on, LoginService& service = LoginService::system());

// Where login items are managed: on Linux the autostart folder that holds the entry.
QUrl systemSettingsURL();

} // namespace LoginItem
