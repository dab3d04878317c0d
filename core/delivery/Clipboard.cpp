#include "delivery/Clipboard.h"

#include "records/Paths.h"
#include "records/PosixFile.h"
#include "records/RecentStore.h"
#include "records/Settle.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QUrl>

#include <sys/stat.h>

namespace Clipboard {
namespace {

const QString pngType = QStringLiteral("image/png");
const QString tiffType = QStringLiteral("image/tiff");
const QString uriListType = QStringLiteral("text/uri-list");
const QString textType = QStringLiteral("text/plain");

bool exists(const QString& path) {
    struct stat st {};
    return ::stat(PosixFile::encode(path).constData(), &st) == 0;
}

QString cleaned(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

std::optional<QByteArray> encoded(const QImage& image, const char* format) {
    if (image.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, format)) return std::nullopt;
    return bytes;
}

bool writeText(const QString& text) { return Pasteboard::general().write({{{textType, text.toUtf8()}}}); }

} // namespace

Saved save() {
    Pasteboard& board = Pasteboard::general();
    Saved saved;
    for (const Pasteboard::Item& item : board.items()) {
        Pasteboard::Item kept;
        for (const auto& entry : item)
            if (!entry.second.isEmpty()) kept.append(entry);
        saved.items.append(kept);
    }
    saved.changeCount = board.changeCount();
    return saved;
}

void restore(const Saved& saved, qint64 changeCount) {
    Pasteboard& board = Pasteboard::general();
    if (!board.unchangedSince(changeCount)) return;
    board.write(saved.items);
}

bool copy(const QString& file, ClipboardForm form) {
    if (form == ClipboardForm::image) return copy(file);
    if (!exists(file)) return false;
    return writeText(pasteablePath(file));
}

bool copy(const QString& file) {
    if (Settle::isMovie(file)) {
        if (!exists(file)) return false;
        const QByteArray uri = QUrl::fromLocalFile(cleaned(file)).toEncoded() + "\r\n";
        return Pasteboard::general().write({{{uriListType, uri}}});
    }
    const auto bytes = PosixFile::readAll(file);
    if (!bytes) return false;
    QBuffer buffer;
    buffer.setData(*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    if (image.isNull()) return false;

    Pasteboard::Item item;
    // A .png file goes as its own bytes; a file named .png that holds another format is encoded,
    // so that "image/png" always holds PNG.
    if (Settle::extension(file) == QLatin1String("png") && reader.format() == "png") item.append({pngType, *bytes});
    else if (const auto png = pngData(image)) item.append({pngType, *png});
    if (const auto tiff = encoded(image, "TIFF")) item.append({tiffType, *tiff});
    return Pasteboard::general().write({item});
}

QString pasteablePath(const QString& file) {
    const QString inbox = QDir::cleanPath(QFileInfo(Paths::inbox()).absoluteFilePath());
    const QString path = cleaned(file);
    if (QFileInfo(path).path() == inbox) return RecentStore::plannedURL(path);
    return path;
}

void copyText(const QString& text) { writeText(text); }

std::optional<QByteArray> pngData(const QImage& image) { return encoded(image, "PNG"); }

} // namespace Clipboard
