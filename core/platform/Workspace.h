#pragma once

#include <QString>
#include <QUrl>

// Opening addresses and files with the desktop's chosen application.
class Workspace {
public:
    virtual ~Workspace() = default;
    // False when no application took the address.
    virtual bool open(const QUrl& url) = 0;
    // Shows the file selected in a Files window; where that cannot be done, opens its folder.
    virtual void reveal(const QString& file);

    // Opens a link that a view offers: only web addresses (http, https), mail addresses (mailto)
    // and the application's own scheme; any other address is refused without opening anything.
    bool openLink(const QUrl& url);
    static bool isOpenableLink(const QUrl& url);

    static Workspace& system();
};

// QDesktopServices (xdg-open and the portal) and the file manager's D-Bus interface
// (org.freedesktop.FileManager1). Main thread only.
class DesktopWorkspace final : public Workspace {
public:
    bool open(const QUrl& url) override;
    void reveal(const QString& file) override;
};
