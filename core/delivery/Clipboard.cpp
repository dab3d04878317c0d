#include "delivery/Clipboard.h"

#include "platform/MainThread.h"
#include "platform/PictureReader.h"
#include "records/Race.h"
#include "records/CoreError.h"
#include "records/Paths.h"
#include "records/RecentStore.h"
#include "records/Settle.h"
#include "records/ShotFile.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QUrl>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace Clipboard {
namespace {

const QString pngType = QStringLiteral("image/png");
const QString tiffType = QStringLiteral("image/tiff");
const QString uriListType = QStringLiteral("text/uri-list");
const QString copiedFilesType = QStringLiteral("x-special/gnome-copied-files");
const QString textType = QStringLiteral("text/plain");

QString cleaned(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

std::optional<QByteArray> encoded(const QImage& image, const char* format, int compression = -1) {
    if (image.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
    QImageWriter writer(&buffer, format);
    if (compression >= 0) writer.setCompression(compression);
    if (!writer.write(image)) return std::nullopt;
    return bytes;
}

bool writeText(const QString& text) { return Pasteboard::general().write({{{textType, text.toUtf8()}}}); }

// A form made from the picture's bytes when somebody asks for it.
Pasteboard::Promise promise(const QString& type, const QByteArray& bytes,
                            std::optional<QByteArray> (*encode)(const QImage&)) {
    return {type, [bytes, encode] {
                QImage picture = PictureReader::read(bytes);
                // An opaque picture in three bytes a pixel, converted in place: less memory, and
                // quicker to encode than the writers' own conversion line by line.
                if (!picture.isNull() && !picture.hasAlphaChannel()) picture.convertTo(QImage::Format_RGB888);
                return encode(picture).value_or(QByteArray());
            }};
}

std::optional<Contents> pictureContents(const ShotFile& file, QString* problem) {
    const std::optional<QByteArray> bytes = file.readAll();
    if (!bytes) return std::nullopt;
    const PictureReader::Kind kind = PictureReader::kindOf(*bytes);
    Contents contents;
    if (kind == PictureReader::Kind::other) {
        // Qt's own formats: the header tells whether it is a picture, and which.
        QBuffer buffer;
        buffer.setData(*bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        PictureReader::chooseFormat(reader, *bytes);
        const QSize size = reader.size();
        if (!reader.canRead() || !size.isValid() || size.isEmpty()) {
            return std::nullopt;
        }
        // A .png file goes as its own bytes; a file named .png that holds another format is
        // encoded, so that "image/png" always holds PNG.
        if (Settle::extension(file.path()) == QLatin1String("png") && reader.format() == "png")
            contents.item.append({pngType, *bytes});
        // A picture past the decode bound is never decoded: only the forms that need no decoding
        // are offered, and one with none is not copied.
        if (!PictureReader::fitsDecodeBound(size)) {
            if (!contents.item.isEmpty()) return contents;
            if (problem) *problem = tooLargeSentence();
            return std::nullopt;
        }
    } else if (!PictureReader::size(*bytes).isValid()) {
        if (problem) *problem = PictureReader::problemFor(bytes->left(4096));
        return std::nullopt;
    }
    if (contents.item.isEmpty()) contents.promised.append(promise(pngType, *bytes, &pngData));
    contents.promised.append(promise(tiffType, *bytes, &tiffData));
    return contents;
}

} // namespace

Saved save() {
    Pasteboard& board = Pasteboard::general();
    const Pasteboard::Contents held = board.contents();
    Saved saved;
    for (const Pasteboard::Item& item : held.items) {
        Pasteboard::Item kept;
        for (const auto& entry : item)
            if (!entry.second.isEmpty()) kept.append(entry);
        saved.items.append(kept);
    }
    saved.promised = held.promised;
    saved.changeCount = board.changeCount();
    return saved;
}

void restore(const Saved& saved, qint64 changeCount) {
    Pasteboard& board = Pasteboard::general();
    if (!board.unchangedSince(changeCount)) return;
    board.write(saved.items, saved.promised);
}

std::optional<Contents> contentsFor(const ShotFile& file, ClipboardForm form, QString* problem) {
    if (form == ClipboardForm::path) return Contents{{{textType, pasteablePath(file.path()).toUtf8()}}, {}};
    if (Settle::isMovie(file.path())) {
        const QByteArray uri = QUrl::fromLocalFile(cleaned(file.path())).toEncoded();
        return Contents{{{uriListType, uri + "\r\n"}, {copiedFilesType, "copy\n" + uri}}, {}};
    }
    return pictureContents(file, problem);
}

bool put(const Contents& contents) {
    QList<Pasteboard::Item> items;
    if (!contents.item.isEmpty()) items.append(contents.item);
    return Pasteboard::general().write(items, contents.promised);
}

std::optional<QString> putAndSettle(const Contents& contents, const CancelToken* cancel, std::optional<Put>* put) {
    struct Waiting {
        std::mutex lock;
        std::condition_variable answered;
        bool done = false;
        std::optional<QString> problem;
    };
    auto waiting = std::make_shared<Waiting>();
    const auto answer = [waiting](std::optional<QString> problem) {
        std::lock_guard lock(waiting->lock);
        if (waiting->done) return;
        waiting->done = true;
        waiting->problem = std::move(problem);
        waiting->answered.notify_all();
    };
    *put = MainThread::call<Put>(
        [&] {
            Pasteboard& board = Pasteboard::general();
            const Put made{Clipboard::put(contents), board.changeCount()};
            board.whenSettled(made.changeCount, answer);
            return made;
        },
        cancel);
    if (!*put) return std::nullopt;
    std::unique_lock lock(waiting->lock);
    // The main thread cannot wait for an answer that it alone would deliver: there, only an answer
    // given at once counts, and none is not a success.
    if (MainThread::isCurrent()) return waiting->done ? waiting->problem : std::optional(unknownSentence());
    lock.unlock();
    // A wait stopped before the answer came does not know where the copy went. Registering a
    // callback is how a waiter listens to the token; it does not change it.
    if (cancel) const_cast<CancelToken*>(cancel)->onCancel([answer] { answer(unknownSentence()); });
    lock.lock();
    waiting->answered.wait(lock, [&] { return waiting->done; });
    return waiting->problem;
}

QString refusedSentence() { return QStringLiteral("The clipboard did not take the copy."); }

QString tooLargeSentence() {
    return QStringLiteral("This picture is too large to be put on the clipboard.");
}

QString unknownSentence() { return Pasteboard::unknownSentence(); }

bool copy(const QString& file, ClipboardForm form) {
    std::optional<Contents> contents;
    try {
        contents = contentsFor(*ShotFile::open(file), form);
    } catch (const CoreError&) {
        return false;
    }
    return contents && put(*contents);
}

bool copy(const QString& file) {
    return copy(file, ClipboardForm::image);
}

QString pasteablePath(const QString& file) {
    const QString inbox = QDir::cleanPath(QFileInfo(Paths::inbox()).absoluteFilePath());
    const QString path = cleaned(file);
    if (QFileInfo(path).path() == inbox) return RecentStore::plannedURL(path);
    return path;
}

void copyText(const QString& text) { writeText(text); }

std::optional<QByteArray> pngData(const QImage& image) { return encoded(image, "PNG"); }

std::optional<QByteArray> tiffData(const QImage& image) {
    return encoded(image, "TIFF", 1);
}

} // namespace Clipboard
