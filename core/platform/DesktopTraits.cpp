#include "platform/DesktopTraits.h"

#include "platform/DesktopHotKeys.h"
#include "platform/DisplayPlatform.h"

#include <QStandardPaths>

DesktopTraits DesktopTraits::current() {
    const QString desktop = DesktopHotKeys::sessionDesktop();
    const bool program = desktop != QLatin1String("kde") ||
                         !QStandardPaths::findExecutable(QStringLiteral("spectacle")).isEmpty();
    return DesktopTraits{desktop, DisplayPlatform::waylandSession(), program};
}

QString DesktopTraits::keysTakeNothing() const {
    if (screenshotProgram) return {};
    if (desktop == QLatin1String("kde"))
        return QStringLiteral("Spectacle, KDE's screenshot program, is not installed, so the desktop's screenshot "
                              "keys take nothing.");
    return QStringLiteral("The desktop's screenshot program is not installed, so its screenshot keys take nothing.");
}

QString DesktopTraits::displayName() const {
    if (desktop == QLatin1String("gnome")) return QStringLiteral("GNOME");
    if (desktop == QLatin1String("kde")) return QStringLiteral("KDE");
    return {};
}
