#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QDBusMessage;

// Opening addresses and files with the desktop's chosen application.
class Workspace {
public:
    virtual ~Workspace() = default;
    // False when no application took the address.
    virtual bool open(const QUrl& url) = 0;
    // Whether a reveal showed anything: false when neither a Files window nor the folder opened.
    using Revealed = std::function<void(bool shown)>;
    // Shows the file selected in a Files window; where that cannot be done, opens its folder.
    // `done` (optional) hears, on the main thread and possibly later, whether anything showed it.
    virtual void reveal(const QString& file, Revealed done = {});
    // Opens a folder with the desktop's file manager. `done` (optional) hears, on the main thread and
    // possibly later, whether it showed: by default what open() answers. What is handed on is always
    // a folder: for a path that is not one, the nearest folder above it (nearestFolder()).
    virtual void openFolder(const QString& folder, Revealed done = {});
    // `path` when it is a folder (or a link to one), else the nearest folder above it that exists:
    // never a file, which the desktop's opener would open (or, for a launcher, run) instead.
    static QString nearestFolder(const QString& path);

    // Opens a link that a view offers: only web addresses (http, https), mail addresses (mailto)
    // and the application's own scheme; any other address is refused without opening anything.
    bool openLink(const QUrl& url);
    // openLink(), with `done` told (on the main thread, possibly later) whether an application took
    // the address: by default what open() answers.
    virtual void openLink(const QUrl& url, Revealed done);
    static bool isOpenableLink(const QUrl& url);

    static Workspace& system();
};

// QDesktopServices (xdg-open and the portal) and the file manager's D-Bus interface
// (org.freedesktop.FileManager1). A folder, and a web or mail address whose answer is awaited, open
// through xdg-open, whose exit code says whether anything showed it (it exits 3 where nothing on the
// computer opens them). It may run as long as the application it started: one still running after
// the answer's patience has started it, and counts as opened. Main thread only.
class DesktopWorkspace final : public Workspace {
public:
    // How long an opener is waited for before it counts as having started what it opens: time for
    // xdg-open to try every browser it knows on a loaded computer.
    static constexpr int defaultAnswerPatienceMs = 10'000;

    explicit DesktopWorkspace(int answerPatienceMs = defaultAnswerPatienceMs) : m_answerPatienceMs(answerPatienceMs) {}

    bool open(const QUrl& url) override;
    void reveal(const QString& file, Revealed done = {}) override;
    void openFolder(const QString& folder, Revealed done = {}) override;
    void openLink(const QUrl& url, Revealed done) override;
    using Workspace::openLink;

    // Whether the file manager's answer to ShowItems says that it showed the items: a reply without
    // values. An error is not; nor is an answer with values, which no file manager gives (noted in
    // the system log).
    static bool fileManagerShowed(const QDBusMessage& reply);

private:
    // Runs xdg-open on `target` and tells `done` whether it opened; where there is no xdg-open (or no
    // application object to answer on), `without` opens it instead.
    void openWithDesktop(const QByteArray& target, Revealed done, std::function<void(Revealed)> without);

    int m_answerPatienceMs;
};
