#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <optional>

class QFile;
class QImageReader;
class ShotFile;

// Reads pictures in every format a shot may come in: what Qt's image readers take (PNG, JPEG, TIFF,
// GIF, BMP, WebP, ...), the first page of a PDF (Poppler, through our vantrel-pdf module) and
// HEIF/HEIC/AVIF (libheif). Poppler and libheif are loaded when the first such picture comes, so a
// process that never meets one never maps them. Every function may run on any thread; the decoding
// ones are meant for worker threads.
//
// A PDF's size is its first page's size in points, one pixel per point, as the screenshot tools
// that write PDF use it.
namespace PictureReader {

enum class Kind { other, pdf, heif };

// The kind of picture the bytes start with (a PDF's "%PDF-" within its first kilobyte, an ISO
// box "ftyp" with a HEIF brand); `other` for anything else.
Kind kindOf(const QByteArray& head);

// Qt's name of the format the bytes start with, for the formats pictures usually come in (png, jpeg,
// gif, tiff, webp); empty for any other.
QByteArray formatOf(const QByteArray& head);
// Gives `reader` the format of `head` when formatOf() knows it, so that it loads that format's
// plugin alone; otherwise the reader asks every plugin whether it can read the content.
void chooseFormat(QImageReader& reader, const QByteArray& head);
// Opens the regular file at `path` (following links, never waiting on a pipe or a device) on
// `device` and hands it to `reader`, its format chosen from the file's first bytes as chooseFormat()
// does (a reader given a file name asks every plugin). False when the file cannot be opened.
bool open(QImageReader& reader, QFile& device, const QString& path);

// The pixel size from the picture's header (a PDF's document structure), without decoding pixels;
// an invalid size when it cannot be had.
QSize size(const ShotFile& file);
QSize size(const QByteArray& bytes);

// The whole picture decoded, scaled to fit a square of `maxPixels` per side when `maxPixels` is
// above 0 (never enlarged). A null image when it cannot be read; `problem` then gets problemFor()
// of its bytes.
QImage read(const QByteArray& bytes, int maxPixels = 0, QString* problem = nullptr);
QImage read(const ShotFile& file, int maxPixels = 0, QString* problem = nullptr);
// Reads the regular file at `path` (following links, never waiting on a pipe or a device).
QImage read(const QString& path, int maxPixels = 0, QString* problem = nullptr);

// Whether a picture of `size` pixels may be decoded: at four bytes a pixel it fits the allocation
// limit of Qt's image readers (QImageReader::allocationLimit()), the bound every decode here keeps.
bool fitsDecodeBound(const QSize& size);

// Whether the bytes hold a whole picture, nothing of it missing: a JPEG that decodes to its end with
// no data missing or corrupt (libjpeg's warnings, and a progressive one's coefficients all there),
// a PNG that ends with its IEND chunk and decodes. Nothing for any other format, whose end cannot be
// told, for a picture whose header claims more than fitsDecodeBound() allows or whose decoding would
// need more memory than that bound (told without decoding its pixels), and once `stop` is raised
// (a JPEG's decoding ends at its next row). Decodes every byte: for worker threads, once the file
// holds its size.
std::optional<bool> isWhole(const QByteArray& bytes, const std::atomic<bool>* stop = nullptr);
// The same for the open regular file `fd`, read with pread from its start, no more than it needs:
// its header first, the rest only when the picture the header claims fits the decode bound, and
// never more bytes than that bound. Nothing also when it cannot be read.
std::optional<bool> isWholeFile(int fd, const std::atomic<bool>* stop = nullptr);

// A small picture of the file at `path` for a card or a list: decoded no larger than `maxPixels` per
// side (the format scaling while it reads where it can), turned upright; a PDF's first page and a
// HEIF picture included. A null image when it cannot be read. For worker threads.
QImage thumbnail(const QString& path, int maxPixels);

// The one sentence for a PDF or HEIF picture (by its first bytes, `head`) that cannot be read: "This
// HEIC picture could not be read.", or "HEIC pictures cannot be read on this computer." when the
// reader for it cannot be loaded. Empty for anything else: the caller's own sentence for a file
// that is no picture, or a damaged one, applies.
QString problemFor(const QByteArray& head);

// Whether the decoders for `kind` can be loaded on this computer (Qt's own are always there).
bool isAvailable(Kind kind);

} // namespace PictureReader
