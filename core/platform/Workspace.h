#pragma once

#include <QUrl>

// Opening addresses and files with the desktop's chosen application.
class Workspace {
public:
    virtual ~Workspace() = default;
    // False when no application took the address.
    virtual bool open(const QUrl& url) = 0;

    static Workspace& system();
};

// QDesktopServices (xdg-open and the portal). Main thread only.
class DesktopWorkspace final : public Workspace {
public:
    bool open(const QUrl& url) override;
};
