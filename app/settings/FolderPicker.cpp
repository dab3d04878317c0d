/*
 * Takes a destination from no folder to a stored one in three steps: pick() opens a chooser,
 * confirm() checks the folder and asks, and store() writes it into the settings. pick() and
 * confirm() return as soon as their sheet is open; the next step runs from the sheet's finished
 * signal. Both first need a window from sheetHost() and give back nothing without one. During the
 * wait the model is held through a QPointer, so a model destroyed meanwhile ends the request
 * quietly.
 */
#include "settings/FolderPicker.h"

#include "deck/PathWell.h"
#include "delivery/CloudFolders.h"
#include "delivery/Router.h"
#include "platform/PlatformWords.h"
#include "records/AppSettings.h"
#include "records/Branding.h"
#include "records/FlightRecorder.h"
#include "shell/AppModel.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace FolderPicker {

namespace {

// A path that starts with the home folder's "~" written out in full; any other path as given.
QString expanded(const QString& path) {
    // With the home folder /home/me, "~/Shots" loses its first character and becomes
    // /home/me/Shots, and "~" alone becomes /home/me. "~other/Shots" matches neither test and
    // stays as it is.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        return QDir::cleanPath(QDir::homePath() + path.mid(1));
    return path;
}

} // namespace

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

bool showsSheet(const QWidget* window) {
    if (!window) return false;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // Hidden windows are passed over, so a sheet that is closed but not yet deleted does not
        // block the next one.
        if (top == window || !top->isVisible() || top->windowModality() != Qt::WindowModal) continue;
        // A sheet may be parented on a widget inside the window, so the parent is followed up to
        // its top-level window before comparing.
        if (const QWidget* parent = top->parentWidget(); parent && parent->window() == window) return true;
    }
    return false;
}

QWidget* sheetHost(const QWidget* from) {
    QWidget* host = QApplication::activeWindow();
    // A sheet itself is never a host: the window under it is the one that "already has a sheet".
    if (host && host->windowModality() == Qt::WindowModal && host->parentWidget())
        host = host->parentWidget()->window();
    if (!host && from && from->window()->isVisible()) host = from->window();
    // When the step above moved from a visible sheet to the window under it, showsSheet() finds
    // that same sheet here and the request ends with nothing.
    if (!host || showsSheet(host)) return nullptr;
    return host;
}

QString chooserMessage(DestinationKind kind) {
    return QStringLiteral("Choose the folder ") + Branding::productName + QStringLiteral(" copies ") +
           label(kind) + QStringLiteral(" shots into.");
}

QFileDialog* pick(DestinationKind kind, const std::optional<QString>& suggestion, AppModel& model,
                  const QWidget* from) {
    QWidget* host = sheetHost(from);
    if (!host) return nullptr;
    // Qt's own chooser: it is the one that can be a sheet of our window, with our button title.
    auto* dialog = new QFileDialog(host, chooserMessage(kind));
    dialog->setObjectName(QStringLiteral("folder-chooser"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    dialog->setWindowModality(Qt::WindowModal);
    // The chooser deletes itself once closed, so the returned pointer is good only until then.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (suggestion) {
        // The suggested folder need not exist, so the chooser starts one level up:
        // /home/me/Dropbox/Screenshots opens /home/me/Dropbox. cleanPath() drops a trailing slash,
        // with which absolutePath() would give the Screenshots folder itself.
        const QString holder = QFileInfo(QDir::cleanPath(*suggestion)).absolutePath();
        if (QFileInfo(holder).isDir()) dialog->setDirectory(holder);
    }
    QPointer<AppModel> target(&model);
    QPointer<QWidget> origin(host);
    // QDialog hides itself before it emits finished, so the chooser no longer counts as a sheet
    // when confirm() looks for its host. origin gives confirm() the same window to fall back on
    // when none is active.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, kind, target, origin](int result) {
        if (result != QDialog::Accepted || !target) return;
        const QStringList chosen = dialog->selectedFiles();
        if (chosen.isEmpty() || chosen.first().isEmpty()) return;
        confirm(kind, QDir::cleanPath(chosen.first()), *target, origin);
    });
    dialog->open();
    return dialog;
}

QString confirmMessage(DestinationKind kind) {
    return QStringLiteral("Copy ") + label(kind) + QStringLiteral(" shots into this folder?");
}

QString confirmInformative(DestinationKind kind, const QString& folder) {
    QString text = tildeForm(folder) + QStringLiteral("\n\nEach shot sent to ") + label(kind) +
                   QStringLiteral(" is copied here, keeping the computer's own file name.");
    if (!QFileInfo::exists(folder))
        text += QStringLiteral("\n\nThe folder does not exist yet and will be made at the first shot.");
    return PlatformWords::say(text);
}

QMessageBox* confirm(DestinationKind kind, const QString& given, AppModel& model, const QWidget* from) {
    // Expanded before the check, because Qt takes "~/Shots" for a relative path; the existence
    // test in confirmInformative() needs the full path too.
    const QString folder = expanded(given);
    QWidget* host = sheetHost(from);
    if (!host) return nullptr;
    auto* box = new QMessageBox(host);
    box->setObjectName(QStringLiteral("folder-confirmation"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A refused folder ends here: the box has only OK and no finished handler, so store() is not
    // reached from it.
    if (const std::optional<QString> refusal = Router::folderRefusal(folder, kind)) {
        box->setIcon(QMessageBox::Warning);
        box->setText(PlatformWords::say(*refusal));
        box->setStandardButtons(QMessageBox::Ok);
        box->open();
        return box;
    }
    box->setText(confirmMessage(kind));
    box->setInformativeText(confirmInformative(kind, folder));
    QPushButton* use = box->addButton(useThisFolder, QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(use);
    box->setEscapeButton(cancel);
    QPointer<AppModel> target(&model);
    // The result number does not identify a button added by hand, so the clicked button is
    // compared instead. The folder is captured by value because this call has returned before the
    // answer comes.
    QObject::connect(box, &QMessageBox::finished, box, [box, use, kind, folder, target](int) {
        if (box->clickedButton() == use && target) store(kind, folder, *target);
    });
    box->open();
    return box;
}

void store(DestinationKind kind, const QString& folder, AppModel& model) {
    const QString tilde = tildeForm(folder);
    model.changeSettings([&](AppSettings& settings) {
        // Without this, operator[] below would add a blank entry in place of the default one. An
        // entry that already exists keeps its other fields.
        if (!settings.destinations.contains(kind))
            settings.destinations.insert(kind, AppSettings::defaultDestinations().value(kind));
        settings.destinations[kind].folderPath = tilde;
    });
    FlightRecorder::shared().record(
        QStringLiteral("destination-folder"),
        {{QStringLiteral("kind"), rawValue(kind)}, {QStringLiteral("path"), folder}});
}

QString tildeForm(const QString& path) {
    return PathWell::abbreviated(QDir::cleanPath(path), QDir::homePath());
}

} // namespace FolderPicker
