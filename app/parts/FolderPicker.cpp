/*
 * Takes a folder destination from the request to the stored setting: pick() finds a host window
 * and shows a chooser, its answer goes to confirm(), and an accepted question goes to store(). The
 * desktop's chooser is another program's window, so asking() remembers which of our windows wait
 * for one, while Qt's chooser and the questions are found among the top-level widgets.
 * showsSheet() and choosing() read both sources, and sheetHost() uses the first to keep a second
 * sheet off a window. Entries in asking() must therefore be removed before the next step looks for
 * a host. Answers arrive later, so the callbacks hold the model and window through QPointer.
 */
#include "parts/FolderPicker.h"

#include "deck/DeckButton.h"
#include "deck/DeckQuestion.h"
#include "deck/PathWell.h"
#include "delivery/CloudFolders.h"
#include "delivery/Router.h"
#include "platform/PlatformWords.h"
#include "records/AppSettings.h"
#include "records/Branding.h"
#include "records/FlightRecorder.h"
#include "model/AppModel.h"
#include "parts/ChooserKeyboard.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

namespace FolderPicker {

namespace {

// A path that starts with the home folder's "~" written out in full; any other path as given.
QString expanded(const QString& path) {
    // With the home folder /home/ana, "~/Shots" becomes /home/ana/Shots. "~bob/Shots" names
    // another user's home and is left as it is.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        return QDir::cleanPath(QDir::homePath() + path.mid(1));
    return path;
}

// The windows whose desktop chooser is up (it is another program's window, not a child of ours).
QList<QPointer<QWidget>>& asking() {
    static QList<QPointer<QWidget>> windows;
    // Windows deleted while their chooser was up leave null entries, which are dropped at every
    // access, so callers see only live windows.
    windows.removeAll(nullptr);
    return windows;
}

// Who hears of choosers coming and going.
struct Watcher {
    QPointer<QObject> context;
    std::function<void(QWidget*)> changed;
};
QList<Watcher>& watchers() {
    static QList<Watcher> list;
    return list;
}

// Must be called after the chooser's state has changed, since a watcher asks choosing() whether
// one came or went. The context is tested again inside the loop because an earlier watcher may
// have deleted a later one's context.
void tellWatchers(QWidget* window) {
    watchers().removeIf([](const Watcher& w) { return !w.context; });
    // A copy: a watcher may start or stop watching while it hears.
    const QList<Watcher> now = watchers();
    for (const Watcher& w : now)
        if (w.context) w.changed(window);
}

DesktopChooser& desktopChooser() {
    static DesktopChooser chooser = portalChooser();
    return chooser;
}

// Where a chooser starts: the folder that holds the suggestion (the Dropbox folder, not its
// Screenshots folder) when it is there, else the home folder; never the working folder.
QString startFolder(const std::optional<QString>& suggestion) {
    if (suggestion) {
        // Cleaning removes a trailing slash first: without it, the holder of
        // /home/ana/Dropbox/Screenshots/ would come out as the Screenshots folder itself, not
        // /home/ana/Dropbox.
        const QString holder = QFileInfo(QDir::cleanPath(*suggestion)).absolutePath();
        if (QFileInfo(holder).isDir()) return holder;
    }
    return QDir::homePath();
}

// Qt's own chooser, as a sheet of `host`.
QFileDialog* qtChooser(DestinationKind kind, const QString& start, AppModel& model, QWidget* host) {
    auto* dialog = new QFileDialog(host, chooserMessage(kind));
    // choosing() recognises Qt's chooser by this object name, so the two must change together.
    dialog->setObjectName(QStringLiteral("folder-chooser"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setDirectory(start);
    QPointer<AppModel> target(&model);
    QPointer<QWidget> origin(host);
    // The dialog is hidden when this runs, so showsSheet() no longer counts it and confirm() can
    // put its question on the same window. The dialog is also the connection's context, which ends
    // the connection with it.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, kind, target, origin](int result) {
        // Off the screen by now.
        if (origin) tellWatchers(origin);
        if (result != QDialog::Accepted || !target) return;
        const QStringList chosen = dialog->selectedFiles();
        if (chosen.isEmpty() || chosen.first().isEmpty()) return;
        confirm(kind, QDir::cleanPath(chosen.first()), *target, origin);
    });
    dialog->open();
    // Comes after open(), because choosing() counts the dialog only once it is visible.
    tellWatchers(host);
    return dialog;
}

} // namespace

DesktopChooser portalChooser() {
    return [](const PortalFolderChooser::Request& request, PortalFolderChooser::Done done) {
        // The bus is looked up at each call, not when the function object is made.
        PortalFolderChooser::choose(QDBusConnection::sessionBus(), request, std::move(done));
    };
}

void setDesktopChooser(DesktopChooser chooser) {
    // Takes effect from the next pick(); a chooser already up still answers through its own
    // callback.
    desktopChooser() = std::move(chooser);
}

std::optional<QString> suggestion(DestinationKind kind) {
    switch (kind) {
    case DestinationKind::dropbox:
        return CloudFolders::dropboxScreenshots();
    case DestinationKind::icloud:
        return CloudFolders::icloudScreenshots();
    default:
        return std::nullopt;
    }
}

QString suggestionDetail(DestinationKind kind, const std::optional<QString>& suggestion) {
    QString text;
    switch (kind) {
    case DestinationKind::dropbox:
        text = suggestion
                   ? QStringLiteral("Not set up. Dropbox's own Screenshots folder is the usual place.")
                   : QStringLiteral("Dropbox is not set up on this computer. Any folder works, including one "
                                    "inside Dropbox later.");
        break;
    case DestinationKind::icloud:
        text = suggestion
                   ? QStringLiteral("Not set up. A Screenshots folder in iCloud Drive is the usual place.")
                   : QStringLiteral("iCloud Drive is not on for this computer.");
        break;
    default:
        text = QStringLiteral("Not set up. Any folder on this computer.");
        break;
    }
    return PlatformWords::say(text);
}

// Looks first at the windows waiting for the desktop's chooser, which is no widget of ours, then
// at visible window-modal top-levels. A sheet's parent may be a widget deep inside the window, so
// the parent's window() is compared.
bool showsSheet(const QWidget* window) {
    if (!window) return false;
    for (const QPointer<QWidget>& waiting : asking())
        if (waiting == window) return true;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == window || !top->isVisible() || top->windowModality() != Qt::WindowModal) continue;
        if (const QWidget* parent = top->parentWidget(); parent && parent->window() == window) return true;
    }
    return false;
}

// Narrower than showsSheet(): a confirmation question over the window makes that one true but not
// this one.
bool choosing(const QWidget* window) {
    if (!window) return false;
    for (const QPointer<QWidget>& waiting : asking())
        if (waiting == window) return true;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != window && top->isVisible() && top->objectName() == QLatin1String("folder-chooser"))
            if (const QWidget* parent = top->parentWidget(); parent && parent->window() == window) return true;
    return false;
}

void watchChoosers(QObject* context, std::function<void(QWidget* window)> changed) {
    // The watcher is not told of a chooser already up, so a caller that needs the present state
    // asks choosing() itself. An entry whose context is gone is removed at the next news.
    watchers() << Watcher{context, std::move(changed)};
}

// The active window wins over the window of `from`, which is used only when no window of the
// application is active. If a sheet is active, the step to its parent's window makes showsSheet()
// true, and the request is turned down instead of stacking a sheet on a sheet.
QWidget* sheetHost(const QWidget* from) {
    QWidget* host = QApplication::activeWindow();
    // A sheet itself is never a host: the window under it is the one that "already has a sheet".
    if (host && host->windowModality() == Qt::WindowModal && host->parentWidget())
        host = host->parentWidget()->window();
    if (!host && from && from->window()->isVisible()) host = from->window();
    if (!host || showsSheet(host)) return nullptr;
    return host;
}

namespace {

// "Dropbox shots", "iCloud Drive shots"; the Folder destination's are just "shots" ("Folder shots"
// read as a kind of shot).
QString shotsOf(DestinationKind kind) {
    return kind == DestinationKind::folder ? QStringLiteral("shots") : label(kind) + QStringLiteral(" shots");
}

} // namespace

QString chooserMessage(DestinationKind kind) {
    return QStringLiteral("Choose the folder ") + Branding::productName + QStringLiteral(" copies ") +
           shotsOf(kind) + QStringLiteral(" into.");
}

// True means that a chooser was opened or asked for, not that a folder was chosen. The suggestion
// only decides the starting folder.
bool pick(DestinationKind kind, const std::optional<QString>& suggestion, AppModel& model,
          const QWidget* from) {
    QWidget* host = sheetHost(from);
    if (!host) return false;
    const QString start = startFolder(suggestion);
    const DesktopChooser& desktop = desktopChooser();
    if (!desktop) {
        qtChooser(kind, start, model, host);
        return true;
    }
    PortalFolderChooser::Request request;
    // The parent handle is built from an X11 window id, so it is set on that platform only;
    // elsewhere the field keeps its default.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        request.parentWindow = PortalFolderChooser::x11Parent(host->winId());
    request.title = chooserMessage(kind);
    request.acceptLabel = QStringLiteral("Choose");
    request.currentFolder = start;
    // Entered before the watchers hear, so choosing() is already true for them, and before the
    // request goes out, so the answer finds the entry to remove.
    asking() << host;
    tellWatchers(host);
    QPointer<AppModel> target(&model);
    QPointer<QWidget> origin(host);
    // The desktop's chooser gets the keyboard once it is up, until it answers.
    QPointer<ChooserKeyboard> handing(ChooserKeyboard::watch(host));
    desktop(request, [kind, start, target, origin, handing](PortalFolderChooser::Outcome outcome) {
        // Null when no watch was made, as off X11; deleting null does nothing.
        delete handing.data();
        // Has to come before showsSheet() and confirm() below: with the window still listed as
        // waiting, the fallback would be skipped and confirm() would find no host.
        asking().removeAll(origin);
        if (!origin) return;
        // No desktop chooser answered: Qt's own, while the window is still there to hold it (a
        // chooser is up over the window all along).
        if (outcome.kind == PortalFolderChooser::Outcome::Kind::unavailable) {
            if (target && origin->isVisible() && !showsSheet(origin)) {
                // qtChooser() tells the watchers itself once its dialog is up, so this path
                // returns before the call below. They hear of one chooser still up, not of one
                // that went.
                qtChooser(kind, start, *target, origin);
                return;
            }
        }
        // Also reached when Qt's chooser could not stand in, so watchers learn that the wait is
        // over whatever the outcome.
        tellWatchers(origin);
        if (target && outcome.kind == PortalFolderChooser::Outcome::Kind::chosen)
            confirm(kind, QDir::cleanPath(outcome.folder), *target, origin);
    });
    return true;
}

QString confirmMessage(DestinationKind kind) {
    return QStringLiteral("Copy ") + shotsOf(kind) + QStringLiteral(" into this folder?");
}

QString confirmInformative(DestinationKind kind, const QString& folder) {
    QString text = tildeForm(folder) + QStringLiteral("\n\nEach shot sent to ") + label(kind) +
                   QStringLiteral(" is copied here, keeping the computer's own file name.");
    if (!QFileInfo::exists(folder))
        text += QStringLiteral("\n\nThe folder does not exist yet and will be made at the first shot.");
    return PlatformWords::say(text);
}

DeckQuestion* confirm(DestinationKind kind, const QString& given, AppModel& model, const QWidget* from) {
    // Written out first, so that the refusal check, the question and the storing all work on the
    // same full path.
    const QString folder = expanded(given);
    QWidget* host = sheetHost(from);
    if (!host) return nullptr;
    // A refused folder gets a question with nothing connected to it, so closing it in any way
    // stores nothing.
    if (const std::optional<QString> refusal = Router::folderRefusal(folder, kind)) {
        auto* question = new DeckQuestion(host, PlatformWords::say(*refusal));
        question->setObjectName(QStringLiteral("folder-confirmation"));
        question->addButton(QStringLiteral("OK"), DeckQuestion::Role::reject);
        question->open();
        return question;
    }
    auto* question = new DeckQuestion(host, confirmMessage(kind), confirmInformative(kind, folder));
    question->setObjectName(QStringLiteral("folder-confirmation"));
    DeckButton* use = question->addButton(useThisFolder, DeckQuestion::Role::accept);
    question->addButton(QStringLiteral("Cancel"), DeckQuestion::Role::reject);
    QPointer<AppModel> target(&model);
    QObject::connect(question, &QDialog::finished, question, [question, use, kind, folder, target] {
        // Compares the clicked button itself, so Cancel stores nothing. The folder is the one
        // captured when the question was shown.
        if (question->clickedButton() == use && target) store(kind, folder, *target);
    });
    question->open();
    return question;
}

void store(DestinationKind kind, const QString& folder, AppModel& model) {
    const QString tilde = tildeForm(folder);
    model.changeSettings([&](AppSettings& settings) {
        // Without this insert, operator[] below would create a blank entry for a missing kind
        // instead of the default one. An existing entry keeps its other settings, and only its
        // folder changes.
        if (!settings.destinations.contains(kind))
            settings.destinations.insert(kind, AppSettings::defaultDestinations().value(kind));
        settings.destinations[kind].folderPath = tilde;
    });
    // The record gets the path as passed in, while the settings hold the "~" form: /home/ana/Shots
    // is recorded, ~/Shots is stored.
    FlightRecorder::shared().record(
        QStringLiteral("destination-folder"),
        {{QStringLiteral("kind"), rawValue(kind)}, {QStringLiteral("path"), folder}});
}

QString tildeForm(const QString& path) {
    // Both sides of the comparison should be in plain form, so "/home/ana/x/../Shots" is first
    // cleaned to /home/ana/Shots.
    return PathWell::abbreviated(QDir::cleanPath(path), QDir::homePath());
}

} // namespace FolderPicker
