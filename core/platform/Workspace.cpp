#include "platform/Workspace.h"

#include <QDesktopServices>

bool DesktopWorkspace::open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

Workspace& Workspace::system() {
    static DesktopWorkspace workspace;
    return workspace;
}
