/*
 * Carries the open settings pane across a relaunch in a small file. remember() writes it before
 * the relaunch, and restore() reads it afterwards through consume(), which checks it and then
 * removes it, so that one receipt serves one reopening. Both sides build the path from folder()
 * and fileName and measure time with referenceSeconds(); folder() must therefore hold the same
 * value when each of them runs.
 */
#include "model/SettingsUpdateResume.h"

#include "records/CoreError.h"
#include "records/PosixFile.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QWindow>

#include <syslog.h>

namespace SettingsUpdateResume {

QString& folder() {
    static QString path = QDir::homePath() + QStringLiteral("/.local/share/Vantrel");
    return path;
}

QString& pane() {
    static QString name = QStringLiteral("general");
    return name;
}

void remember(Clock& clock) {
    bool open = false;
    // Without a GUI application there are no windows to ask, so `open` stays false and an old
    // receipt is removed.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            // The match is on the title text and minds case, so a settings window renamed or
            // translated without the word "Settings" would not be remembered.
            if (window->isVisible() && !(window->windowStates() & Qt::WindowMinimized) &&
                window->title().contains(QStringLiteral("Settings"))) {
                open = true;
                break;
            }
        }
    }
    const QString path = QDir(folder()).filePath(fileName);
    // A receipt left from an earlier update would otherwise reopen settings that are closed now.
    if (!open) {
        (void)PosixFile::removeRegular(PosixFile::encode(path));
        return;
    }
    QJsonObject receipt;
    receipt.insert(QStringLiteral("pane"), pane());
    receipt.insert(QStringLiteral("writtenAt"), referenceSeconds(clock.now()));
    QString failure;
    // makeFolders() gives an error number, 0 for success, and the write is tried only when the
    // folder is there.
    if (const int err = PosixFile::makeFolders(folder()))
        failure = CoreError::posix(err, folder()).sentence();
    else if (!PosixFile::replacePrivately(path, QJsonDocument(receipt).toJson(QJsonDocument::Compact)))
        failure = QStringLiteral("The file could not be written.");
    if (!failure.isEmpty())
        syslog(LOG_WARNING, "Could not remember Settings for update: %s", failure.toUtf8().constData());
}

double referenceSeconds(const QDateTime& at) {
    // 2001-01-01 00:01:30.500 UTC gives 90.5; earlier times give negative numbers.
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return double(reference.msecsTo(at)) / 1000.0;
}

namespace {
// The size limit passed below is 4095, one less than maxBytes, because a receipt of 4096 bytes is
// already too big.
std::optional<Receipt> check(const QString& path, const QDateTime& now) {
    // Read without waiting (a FIFO under the name is no receipt) and only when it is small.
    const std::optional<QByteArray> read = PosixFile::readAll(path, nullptr, maxBytes - 1);
    if (!read) return std::nullopt;
    const QByteArray& bytes = *read;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue pane = object.value(QStringLiteral("pane"));
    const QJsonValue writtenAt = object.value(QStringLiteral("writtenAt"));
    if (!pane.isString() || !writtenAt.isDouble()) return std::nullopt;
    const double nowSeconds = referenceSeconds(now);
    const double written = writtenAt.toDouble();
    // A receipt from the future means the clock was set back, and its age can't be told.
    if (nowSeconds < written) return std::nullopt;
    // Written at 1000, a receipt still counts at 1599.9 and no longer at 1600.
    if (nowSeconds - written >= validSeconds) return std::nullopt;
    if (pane.toString().isEmpty()) return std::nullopt;
    return Receipt{pane.toString(), written};
}
} // namespace

std::optional<Receipt> consume(const QString& path, const QDateTime& now) {
    // The check comes before the removal because it needs the contents, and its failure does not
    // return early, so a bad receipt goes too.
    std::optional<Receipt> receipt = check(path, now);
    // Only a receipt of ours goes; anything else someone put under its name stays.
    (void)PosixFile::removeRegular(PosixFile::encode(path));
    return receipt;
}

bool restore(std::function<void(const QString&)> open, Clock& clock, Scheduler& scheduler) {
    const std::optional<Receipt> receipt = consume(QDir(folder()).filePath(fileName), clock.now());
    if (!receipt) return false;
    // The pane name is copied into the task because `receipt` is gone by the time it runs.
    scheduler.after(1000, [open = std::move(open), pane = receipt->pane] { open(pane); });
    return true;
}

} // namespace SettingsUpdateResume
