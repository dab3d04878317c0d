#include "intake/GnomeShellTool.h"

#include "intake/InboxWatcher.h"
#include "platform/DesktopHotKeys.h"
#include "records/CoreError.h"
#include "records/FlightRecorder.h"
#include "records/FreeName.h"
#include "records/PosixFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <glib.h>
#include <libintl.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>

namespace {

const QString toolName = QStringLiteral("gnome-shell");

// GNOME Shell names its folders with its own translations of these words.
QString translated(const char* word) {
    return QString::fromUtf8(::dgettext("gnome-shell", word));
}

// The names in `folder` with their inode numbers.
std::map<QString, ino_t> listing(const QString& folder) {
    std::map<QString, ino_t> names;
    const QByteArray native = PosixFile::encode(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir) return names;
    while (const dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        names.emplace(QFile::decodeName(d->d_name), d->d_ino);
    }
    ::closedir(dir);
    return names;
}

} // namespace

// Moves each new settled file of one folder into the inbox, on the watcher's own thread.
class GnomeShellTool::Mover {
public:
    Mover(QString folder, QString inbox) : m_folder(std::move(folder)), m_inbox(std::move(inbox)) {
        // What is there now belongs to the user: only files that arrive from here on are moved.
        m_before = listing(m_folder);
        m_watcher = std::make_unique<InboxWatcher>(
            m_folder, [this](const QString& path) { settled(path); }, nullptr, nullptr,
            QStringLiteral("gnome-folder"));
        m_watcher->start();
    }
    ~Mover() {
        m_watcher->stop();
        m_watcher.reset();
    }

    const QString& folder() const { return m_folder; }
    const QString& inbox() const { return m_inbox; }

private:
    void settled(const QString& path) {
        const QString name = QFileInfo(path).fileName();
        const auto before = m_before.find(name);
        if (before != m_before.end()) {
            const std::optional<PosixFile::Identity> now = PosixFile::identity(path);
            if (now && now->inode == before->second) return;
        }
        int err = 0;
        const QString to = FreeName::place(path, m_inbox, name, &err);
        if (to.isEmpty()) {
            FlightRecorder::shared().record(
                QStringLiteral("routing-move-failed"),
                {{QStringLiteral("tool"), toolName},
                 {QStringLiteral("name"), name},
                 {QStringLiteral("error"), CoreError::posix(err, path).sentence()}});
            return;
        }
        FlightRecorder::shared().record(
            QStringLiteral("routing-moved"),
            {{QStringLiteral("tool"), toolName}, {QStringLiteral("name"), name}, {QStringLiteral("to"), to}});
    }

    const QString m_folder;
    const QString m_inbox;
    std::map<QString, ino_t> m_before; // read by the watcher's thread only after it starts
    std::unique_ptr<InboxWatcher> m_watcher;
};

GnomeShellTool::GnomeShellTool() = default;
GnomeShellTool::~GnomeShellTool() = default;

bool GnomeShellTool::installed() const {
    return !QStandardPaths::findExecutable(QStringLiteral("gnome-shell")).isEmpty();
}

QString GnomeShellTool::folder(Kind kind) {
    // As GNOME Shell finds it: the user's special folder, else the home folder.
    g_reload_user_special_dirs_cache();
    const char* special = g_get_user_special_dir(kind == Kind::screenshots ? G_USER_DIRECTORY_PICTURES
                                                                           : G_USER_DIRECTORY_VIDEOS);
    const QString base = QFile::decodeName(special ? special : g_get_home_dir());
    return base + QLatin1Char('/') + translated(kind == Kind::screenshots ? "Screenshots" : "Screencasts");
}

bool GnomeShellTool::moving(Kind kind) const {
    return m_movers.count(kind) != 0;
}

bool GnomeShellTool::inSession() {
    return DesktopHotKeys::sessionDesktop() == QLatin1String("gnome");
}

namespace {

QString outsideSessionSentence() {
    return QStringLiteral("GNOME Shell takes screenshots only in a GNOME session");
}

} // namespace

ScreenshotTool::Result GnomeShellTool::route(Kind kind, const QString& inbox) {
    // Elsewhere GNOME Shell saves nothing: its folders are neither made nor watched, and what the
    // person keeps in folders of those names is theirs.
    if (!inSession()) {
        m_movers.erase(kind);
        return {Result::State::leftAlone, outsideSessionSentence()};
    }
    const QString from = folder(kind);
    if (const auto it = m_movers.find(kind);
        it != m_movers.end() && it->second->folder() == from && it->second->inbox() == inbox)
        return {Result::State::routed, {}};
    m_movers.erase(kind);
    // GNOME Shell makes the folder at its first shot; made now, it can be watched from the start.
    if (const int err = PosixFile::makeFolders(from); err != 0)
        return {Result::State::leftAlone, CoreError::posix(err, from).sentence()};
    m_movers.emplace(kind, std::make_unique<Mover>(from, inbox));
    return {Result::State::routed, {}};
}

ScreenshotTool::Result GnomeShellTool::restore(Kind kind, const QString&) {
    m_movers.erase(kind);
    // Outside a GNOME session nothing was taken over, so nothing is given back: an installed GNOME
    // Shell stays left alone, one not installed stays so.
    if (!inSession() && installed()) return {Result::State::leftAlone, outsideSessionSentence()};
    return {Result::State::restored, {}};
}
