#include "platform/DesktopTraits.h"

#include "platform/DesktopHotKeys.h"
#include "platform/DisplayPlatform.h"

DesktopTraits DesktopTraits::current() {
    return DesktopTraits{DesktopHotKeys::sessionDesktop(), DisplayPlatform::waylandSession()};
}

QString DesktopTraits::displayName() const {
    if (desktop == QLatin1String("gnome")) return QStringLiteral("GNOME");
    if (desktop == QLatin1String("kde")) return QStringLiteral("KDE");
    return {};
}
