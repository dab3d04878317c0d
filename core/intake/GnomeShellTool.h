#pragma once

#include "intake/ScreenshotTool.h"

#include <QString>

#include <map>
#include <memory>

// GNOME Shell's own screenshots and screencasts, which always go to fixed folders:
// "<Pictures>/Screenshots" and "<Videos>/Screencasts" (the folder names in the user's language, as
// GNOME Shell's own translations give them). Nothing of GNOME's is changed: while routing is on, each
// new file that appears in such a folder is moved into the inbox once it has settled (the inbox's
// own settle rule), by a rename that never replaces a file there; a file that cannot be moved stays
// where it is and the event log says why. Files that were in the folder before routing started,
// and files that arrive while routing is off or paused, stay where they are.
class GnomeShellTool final : public ScreenshotTool {
public:
    GnomeShellTool();
    ~GnomeShellTool() override;

    QString name() const override { return QStringLiteral("gnome-shell"); }
    QString label() const override { return QStringLiteral("GNOME Shell"); }
    bool installed() const override;
    bool handles(Kind) const override { return true; }
    Result route(Kind kind, const QString& inbox) override;
    Result restore(Kind kind, const QString& inbox) override;
    QString previousLocation(Kind kind) const override { return folder(kind); }

    // The folder GNOME Shell saves `kind` into, looked up at each call.
    static QString folder(Kind kind);
    // Whether this is a GNOME session, where GNOME Shell takes the screenshots.
    static bool inSession();
    // Whether files of `kind` are being moved now.
    bool moving(Kind kind) const;

private:
    class Mover;
    std::map<Kind, std::unique_ptr<Mover>> m_movers;
};
