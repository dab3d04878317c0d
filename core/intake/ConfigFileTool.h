#pragma once

#include "intake/ScreenshotTool.h"
#include "intake/ToolConfigFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

// A screenshot program whose save location lives in its own settings file: Flameshot, KDE's
// Spectacle and Xfce's screenshooter. Routing writes the inbox into the program's location keys
// (and the keys that make it save there without asking), after remembering the lines it replaces in
// Vantrel's own preference domain ("com.orvane.vantrel", key "previousSettings.<name>"); restoring
// puts those lines back while the location still names the inbox, and leaves a location the user
// changed meanwhile alone. A settings file that is missing, unreadable or not in its program's form
// is never written; the result says why.
class ConfigFileTool final : public ScreenshotTool {
public:
    // How a key stores its routed value.
    enum class Form {
        path,   // a plain folder path
        kdeUrl, // a file URL as KDE writes it ("file:///home/me/Pictures/", spaces as they are)
        gioUri, // a file URI as GLib writes it ("file:///home/me/My%20Pictures")
        yes,    // the Boolean true
    };
    struct Key {
        QByteArray group; // "" for keys before the first group header
        QByteArray key;
        Form form = Form::path;
    };
    struct Layout {
        QString name;
        QString label;
        QString program;
        QString file; // below the XDG configuration folder
        ToolConfigFile::Dialect dialect = ToolConfigFile::Dialect::qsettings;
        // The first key of each list is the location that decides whether the program points at
        // the inbox; an empty list means the program does not save that kind.
        QList<Key> screenshots;
        QList<Key> recordings;
    };

    // Flameshot 12: "[General] savePath" and "savePathFixed" (true saves there without a dialog)
    // in flameshot/flameshot.ini.
    static Layout flameshot();
    // Spectacle: "[Save] defaultSaveLocation" and "[General] autoSaveImage" (Spectacle 22.12, as
    // Debian 12 ships it), and "[ImageSave] imageSaveLocation" and "[VideoSave] videoSaveLocation"
    // of later versions, in spectaclerc.
    static Layout spectacle();
    // Xfce's screenshooter: "screenshot_dir" in xfce4/xfce4-screenshooter.
    static Layout xfceScreenshooter();

    explicit ConfigFileTool(Layout layout);

    QString name() const override { return m_layout.name; }
    QString label() const override { return m_layout.label; }
    bool installed() const override;
    bool handles(Kind kind) const override { return !keys(kind).isEmpty(); }
    Result route(Kind kind, const QString& inbox) override;
    Result restore(Kind kind, const QString& inbox) override;
    QString previousLocation(Kind kind) const override;

    // The settings file: the XDG configuration folder (looked up at each call) and Layout::file.
    QString configPath() const;

private:
    const QList<Key>& keys(Kind kind) const;
    Result leftAlone(const QString& why) const;

    Layout m_layout;
};
