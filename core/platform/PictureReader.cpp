#include "platform/PictureReader.h"

#include "records/PosixFile.h"
#include "records/ShotFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLibrary>
#include <QSet>

#include <libheif/heif.h>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace PictureReader {

namespace {

// Enough of a file to find the size in the header of every format Qt reads, as a rule; a header
// that lies further in (a JPEG after a large EXIF block) is found by reading the whole file.
constexpr qsizetype headerBytes = 256 * 1024;

// ---- PDF: our module around Poppler ---------------------------------------------------------

using PdfFirstPage = int (*)(const char*, long long, double, QImage*, double*, double*);

// The folder of the running program: the module lands beside the programs.
QString programFolder() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

PdfFirstPage pdfFirstPage() {
    static const PdfFirstPage function = [] {
        auto* module = new QLibrary(programFolder() + QStringLiteral("/vantrel-pdf")); // kept for the process
        return reinterpret_cast<PdfFirstPage>(module->resolve("vantrel_pdf_first_page"));
    }();
    return function;
}

// ---- HEIF: libheif's C interface, resolved at run time --------------------------------------

struct Heif {
    decltype(&heif_context_alloc) contextAlloc = nullptr;
    decltype(&heif_context_free) contextFree = nullptr;
    decltype(&heif_context_read_from_memory_without_copy) readFromMemory = nullptr;
    decltype(&heif_context_get_primary_image_handle) primaryHandle = nullptr;
    decltype(&heif_image_handle_get_width) handleWidth = nullptr;
    decltype(&heif_image_handle_get_height) handleHeight = nullptr;
    decltype(&heif_image_handle_has_alpha_channel) handleHasAlpha = nullptr;
    decltype(&heif_image_handle_release) handleRelease = nullptr;
    decltype(&heif_decode_image) decode = nullptr;
    decltype(&heif_image_get_plane_readonly) planeReadonly = nullptr;
    decltype(&heif_image_get_width) imageWidth = nullptr;
    decltype(&heif_image_get_height) imageHeight = nullptr;
    decltype(&heif_image_release) imageRelease = nullptr;
};

const Heif* heif() {
    static const Heif* loaded = []() -> const Heif* {
        auto* library = new QLibrary(QStringLiteral("heif"), 1); // kept for the process
        if (!library->load()) return nullptr;
        auto* h = new Heif;
        bool all = true;
        const auto take = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library->resolve(name));
            all = all && function;
        };
        take(h->contextAlloc, "heif_context_alloc");
        take(h->contextFree, "heif_context_free");
        take(h->readFromMemory, "heif_context_read_from_memory_without_copy");
        take(h->primaryHandle, "heif_context_get_primary_image_handle");
        take(h->handleWidth, "heif_image_handle_get_width");
        take(h->handleHeight, "heif_image_handle_get_height");
        take(h->handleHasAlpha, "heif_image_handle_has_alpha_channel");
        take(h->handleRelease, "heif_image_handle_release");
        take(h->decode, "heif_decode_image");
        take(h->planeReadonly, "heif_image_get_plane_readonly");
        take(h->imageWidth, "heif_image_get_width");
        take(h->imageHeight, "heif_image_get_height");
        take(h->imageRelease, "heif_image_release");
        // libheif 1.13 and later want heif_init before use; earlier ones have no such call.
        if (auto init = reinterpret_cast<decltype(&heif_init)>(library->resolve("heif_init"))) init(nullptr);
        if (!all) {
            delete h;
            return nullptr;
        }
        return h;
    }();
    return loaded;
}

// One primary image of a HEIF file: its size, and its pixels on request.
class HeifPicture {
public:
    explicit HeifPicture(const QByteArray& bytes) : m_heif(heif()) {
        if (!m_heif) return;
        m_context = m_heif->contextAlloc();
        if (!m_context) return;
        if (m_heif->readFromMemory(m_context, bytes.constData(), size_t(bytes.size()), nullptr).code !=
            heif_error_Ok)
            return;
        if (m_heif->primaryHandle(m_context, &m_handle).code != heif_error_Ok) m_handle = nullptr;
    }
    ~HeifPicture() {
        if (m_handle) m_heif->handleRelease(m_handle);
        if (m_context) m_heif->contextFree(m_context);
    }
    HeifPicture(const HeifPicture&) = delete;
    HeifPicture& operator=(const HeifPicture&) = delete;

    QSize size() const {
        if (!m_handle) return {};
        return {m_heif->handleWidth(m_handle), m_heif->handleHeight(m_handle)};
    }

    QImage image() const {
        if (!m_handle) return {};
        const bool alpha = m_heif->handleHasAlpha(m_handle);
        heif_image* decoded = nullptr;
        if (m_heif
                ->decode(m_handle, &decoded, heif_colorspace_RGB,
                         alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
                .code != heif_error_Ok)
            return {};
        int stride = 0;
        const uint8_t* plane = m_heif->planeReadonly(decoded, heif_channel_interleaved, &stride);
        const int w = m_heif->imageWidth(decoded, heif_channel_interleaved);
        const int h = m_heif->imageHeight(decoded, heif_channel_interleaved);
        QImage out;
        if (plane && w > 0 && h > 0)
            out = QImage(plane, w, h, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888).copy();
        m_heif->imageRelease(decoded);
        return out;
    }

private:
    const Heif* m_heif;
    heif_context* m_context = nullptr;
    heif_image_handle* m_handle = nullptr;
};

// ---- common --------------------------------------------------------------------------------

// The most memory a decoded picture may take, in bytes: the allocation limit of Qt's image readers
// (0: no limit).
qint64 decodeBoundBytes() {
    return qint64(QImageReader::allocationLimit()) * 1024 * 1024;
}

// The name of a format that needs a reader of its own.
QString kindName(Kind kind, const QByteArray& head) {
    if (kind == Kind::pdf) return QStringLiteral("PDF");
    return head.mid(8, 4) == "avif" || head.mid(8, 4) == "avis" ? QStringLiteral("AVIF")
                                                                : QStringLiteral("HEIC");
}

QImage fitted(QImage image, int maxPixels) {
    if (image.isNull() || maxPixels <= 0) return image;
    if (image.width() <= maxPixels && image.height() <= maxPixels) return image;
    return image.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QSize qtSize(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    chooseFormat(reader, bytes);
    const QSize found = reader.size();
    return found.isValid() && found.width() > 0 && found.height() > 0 ? found : QSize();
}

QSize pdfSize(const QByteArray& bytes) {
    const PdfFirstPage firstPage = pdfFirstPage();
    double w = 0, h = 0;
    if (!firstPage || firstPage(bytes.constData(), bytes.size(), 1.0, nullptr, &w, &h) != 0) return {};
    return {int(std::lround(w)), int(std::lround(h))};
}

// ---- JPEG: libjpeg itself, which says when data is missing -----------------------------------

// What a look at a JPEG found.
enum class JpegLook {
    whole,
    damaged,      // data missing or corrupt, or no header
    beyondBound,  // its header claims more pixels, or its decoding more memory, than the bound
    stopped,      // the stop flag was raised
    header,       // only the header was asked for, and read
};

// What a JPEG's header tells of the memory its decoding takes.
struct JpegHeader {
    QSize size;
    // The coefficients a progressive picture keeps, all of them, while it decodes; 0 for another.
    qint64 coefficientBytes = 0;
};

// libjpeg's error manager first, so that the library's pointer to it is a pointer to all of it.
// The fields below it are read again after a jump back: volatile, so that they are read from memory.
struct JpegErrors {
    jpeg_error_mgr manager;
    jmp_buf failed;
    volatile bool damaged;
    volatile JpegLook look; // why the decoding was left (a jump back)
    jpeg_progress_mgr progress;
    const std::atomic<bool>* stop;
};

JpegErrors& errorsOf(j_common_ptr info) {
    return *reinterpret_cast<JpegErrors*>(info->err);
}

[[noreturn]] void jpegFailed(j_common_ptr info) {
    // Memory past the bound set for the decompressor: libjpeg asks for a backing store it has not.
    const int code = info->err->msg_code;
    errorsOf(info).look = code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY ? JpegLook::beyondBound
                                                                                      : JpegLook::damaged;
    std::longjmp(errorsOf(info).failed, 1);
}

// Level -1 is a warning: libjpeg's word for data that ended early or does not decode.
void jpegMessage(j_common_ptr info, int level) {
    if (level < 0) errorsOf(info).damaged = true;
}

void jpegSilent(j_common_ptr) {}

// Called by libjpeg between rows (and between a progressive picture's passes).
void jpegProgress(j_common_ptr info) {
    const std::atomic<bool>* stop = errorsOf(info).stop;
    if (stop && stop->load(std::memory_order_relaxed)) {
        errorsOf(info).look = JpegLook::stopped;
        std::longjmp(errorsOf(info).failed, 1);
    }
}

// Reads the JPEG's header and, with `header`, tells what it holds and stops there. Otherwise decodes
// the whole picture, small and in grey where it can (every coefficient is read all the same), and
// tells whether it decoded to its end with nothing missing. A picture past the decode bound is never
// decoded: its header says its size, and libjpeg is held to the bound's memory (a progressive
// picture keeps all its coefficients). Only plain data lives in this frame: a failure jumps back
// into it.
JpegLook lookAtJpeg(const unsigned char* bytes, unsigned long size, const std::atomic<bool>* stop,
                    JpegHeader* header) {
    jpeg_decompress_struct info {};
    JpegErrors errors {};
    if (!jpeg_std_error(&errors.manager)) return JpegLook::damaged; // no libjpeg on this computer
    info.err = &errors.manager;
    errors.manager.error_exit = jpegFailed;
    errors.manager.emit_message = jpegMessage;
    errors.manager.output_message = jpegSilent;
    errors.progress.progress_monitor = jpegProgress;
    errors.stop = stop;
    errors.look = JpegLook::whole;
    if (setjmp(errors.failed)) {
        jpeg_destroy_decompress(&info);
        return errors.look;
    }
    jpeg_create_decompress(&info);
    info.progress = &errors.progress;
    if (const qint64 bound = decodeBoundBytes(); bound > 0) info.mem->max_memory_to_use = long(bound);
    jpeg_mem_src(&info, bytes, size);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return JpegLook::damaged;
    }
    if (header) {
        header->size = QSize(int(info.image_width), int(info.image_height));
        header->coefficientBytes = 0;
        // Two bytes for each of a component's coefficients, 64 in each of its blocks.
        if (info.progressive_mode && info.max_h_samp_factor > 0 && info.max_v_samp_factor > 0)
            for (int c = 0; c < info.num_components; ++c) {
                const jpeg_component_info& component = info.comp_info[c];
                const qint64 w = (qint64(info.image_width) * component.h_samp_factor + info.max_h_samp_factor - 1) /
                                 info.max_h_samp_factor;
                const qint64 h = (qint64(info.image_height) * component.v_samp_factor + info.max_v_samp_factor - 1) /
                                 info.max_v_samp_factor;
                header->coefficientBytes += ((w + 7) / 8) * ((h + 7) / 8) * DCTSIZE2 * 2;
            }
        jpeg_destroy_decompress(&info);
        return JpegLook::header;
    }
    if (!fitsDecodeBound(QSize(int(info.image_width), int(info.image_height)))) {
        jpeg_destroy_decompress(&info);
        return JpegLook::beyondBound;
    }
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    if (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_GRAYSCALE)
        info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * JDIMENSION(info.output_components), 1);
    while (info.output_scanline < info.output_height)
        if (jpeg_read_scanlines(&info, row, 1) != 1) break;
    bool whole = info.output_scanline == info.output_height;
    // A progressive picture cut between two of its scans decodes without a word: some of its
    // coefficients never came (-1), or came without their last bits (above 0).
    if (info.progressive_mode && info.coef_bits)
        for (int c = 0; c < info.num_components; ++c)
            for (int k = 0; k < DCTSIZE2; ++k)
                whole = whole && info.coef_bits[c][k] == 0;
    jpeg_finish_decompress(&info);
    whole = whole && !errors.damaged;
    jpeg_destroy_decompress(&info);
    return whole ? JpegLook::whole : JpegLook::damaged;
}

std::optional<bool> jpegWhole(const QByteArray& bytes, const std::atomic<bool>* stop) {
    switch (lookAtJpeg(reinterpret_cast<const unsigned char*>(bytes.constData()), (unsigned long)bytes.size(),
                       stop, nullptr)) {
    case JpegLook::whole:
        return true;
    case JpegLook::damaged:
        return false;
    case JpegLook::beyondBound:
    case JpegLook::stopped:
    case JpegLook::header:
        break;
    }
    return std::nullopt;
}

// Whether decoding the JPEG would keep more coefficients than the decode bound allows.
bool keepsTooMuch(const JpegHeader& header) {
    const qint64 bound = decodeBoundBytes();
    return bound > 0 && header.coefficientBytes > bound;
}

// What the header at the start of `head` (a JPEG file's first bytes, perhaps not all of it) tells;
// nothing when it cannot be read there.
std::optional<JpegHeader> jpegHeader(const QByteArray& head) {
    JpegHeader header;
    if (lookAtJpeg(reinterpret_cast<const unsigned char*>(head.constData()), (unsigned long)head.size(), nullptr,
                   &header) != JpegLook::header)
        return std::nullopt;
    return header;
}

// Whether the header at the start of `head` (a file's first bytes, perhaps not all of it) claims a
// picture past the decode bound, in pixels or in the memory its decoding keeps.
bool beyondBound(const QByteArray& head) {
    if (formatOf(head.left(16)) == "jpeg") {
        const std::optional<JpegHeader> header = jpegHeader(head);
        return header && (!fitsDecodeBound(header->size) || keepsTooMuch(*header));
    }
    const QSize found = qtSize(head);
    return found.isValid() && !fitsDecodeBound(found);
}

} // namespace

bool fitsDecodeBound(const QSize& size) {
    const qint64 bound = decodeBoundBytes();
    if (bound <= 0) return true; // Qt's readers have no limit either
    return size.width() > 0 && size.height() > 0 && qint64(size.width()) * size.height() * 4 <= bound;
}

std::optional<bool> isWhole(const QByteArray& bytes, const std::atomic<bool>* stop) {
    const QByteArray format = formatOf(bytes.left(16));
    if (format == "jpeg") return jpegWhole(bytes, stop);
    static const QByteArray pngEnd("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    if (format == "png") {
        const QSize found = qtSize(bytes);
        if (found.isValid() && !fitsDecodeBound(found)) return std::nullopt;
        if (stop && stop->load()) return std::nullopt;
        return bytes.endsWith(pngEnd) && !read(bytes).isNull();
    }
    return std::nullopt;
}

std::optional<bool> isWholeFile(int fd, const std::atomic<bool>* stop) {
    const std::optional<QByteArray> head = PosixFile::readAt(fd, 0, headerBytes);
    if (!head) return std::nullopt;
    // Only these formats' ends can be told (isWhole()).
    const QByteArray format = formatOf(head->left(16));
    if ((format != "jpeg" && format != "png") || beyondBound(*head)) return std::nullopt;
    const qint64 bound = decodeBoundBytes();
    const std::optional<QByteArray> bytes =
        head->size() < headerBytes ? head
                                   : PosixFile::readAll(fd, nullptr, bound > 0 ? std::optional(bound) : std::nullopt);
    return bytes ? isWhole(*bytes, stop) : std::nullopt;
}

QByteArray formatOf(const QByteArray& head) {
    if (head.startsWith("\x89PNG\r\n\x1a\n")) return "png";
    if (head.startsWith("\xff\xd8\xff")) return "jpeg";
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a")) return "gif";
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4))) return "tiff";
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") return "webp";
    return {};
}

void chooseFormat(QImageReader& reader, const QByteArray& head) {
    const QByteArray format = formatOf(head);
    if (format.isEmpty()) {
        reader.setDecideFormatFromContent(true);
        return;
    }
    reader.setFormat(format);
    // Otherwise the reader still asks every plugin.
    reader.setAutoDetectImageFormat(false);
}

bool open(QImageReader& reader, QFile& device, const QString& path) {
    // Opened by its descriptor: a device with a file name would have the reader try the plugins
    // that claim the name's suffix. Only a regular file is read.
    const int fd = PosixFile::openRegular(path, O_RDONLY);
    if (fd < 0) return false;
    if (!device.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    reader.setDevice(&device);
    chooseFormat(reader, device.peek(16));
    return true;
}

Kind kindOf(const QByteArray& head) {
    if (head.left(1024).contains("%PDF-")) return Kind::pdf;
    if (head.size() >= 12 && head.mid(4, 4) == "ftyp") {
        static const QSet<QByteArray> brands{"heic", "heix", "hevc", "hevx", "heim", "heis",
                                             "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
        if (brands.contains(head.mid(8, 4))) return Kind::heif;
    }
    return Kind::other;
}

bool isAvailable(Kind kind) {
    switch (kind) {
    case Kind::pdf:
        return pdfFirstPage() != nullptr;
    case Kind::heif:
        return heif() != nullptr;
    case Kind::other:
        break;
    }
    return true;
}

QSize size(const QByteArray& bytes) {
    switch (kindOf(bytes)) {
    case Kind::pdf:
        return pdfSize(bytes);
    case Kind::heif: {
        const QSize found = HeifPicture(bytes).size();
        return found.width() > 0 && found.height() > 0 ? found : QSize();
    }
    case Kind::other:
        break;
    }
    return qtSize(bytes);
}

QSize size(const ShotFile& file) {
    const QByteArray head = file.head(headerBytes);
    if (kindOf(head) == Kind::other) {
        if (const QSize found = qtSize(head); found.isValid()) return found;
        if (head.size() < headerBytes) return {};
    }
    const std::optional<QByteArray> bytes = file.readAll();
    return bytes ? size(*bytes) : QSize();
}

QString problemFor(const QByteArray& head) {
    const Kind kind = kindOf(head);
    if (kind == Kind::other) return {};
    const QString format = kindName(kind, head);
    if (!isAvailable(kind)) return format + QStringLiteral(" pictures cannot be read on this computer.");
    return QStringLiteral("This ") + format + QStringLiteral(" picture could not be read.");
}

QImage read(const QByteArray& bytes, int maxPixels, QString* problem) {
    QImage image;
    const Kind kind = kindOf(bytes);
    switch (kind) {
    case Kind::pdf:
        if (const PdfFirstPage firstPage = pdfFirstPage()) {
            double w = 0, h = 0;
            if (firstPage(bytes.constData(), bytes.size(), 1.0, nullptr, &w, &h) == 0) {
                const double longest = std::max(w, h);
                double scale = maxPixels > 0 && longest > maxPixels ? maxPixels / longest : 1.0;
                // A page is drawn no bigger than the largest picture Qt's readers decode (their
                // allocation limit), whatever size it claims: a few bytes of PDF may ask for
                // gigabytes of pixels. A bigger page is drawn smaller, a pixel spare on each side
                // for the rounding of its edges.
                const double budget = double(decodeBoundBytes()) / 4;
                const auto fits = [&](double s) { return (w * s + 1) * (h * s + 1) <= budget; };
                if (budget > 0 && !fits(scale)) {
                    scale = std::min(scale, std::sqrt(budget / (w * h)));
                    for (int i = 0; i < 1000 && !fits(scale); ++i)
                        scale *= 0.99;
                }
                firstPage(bytes.constData(), bytes.size(), scale, &image, &w, &h);
            }
        }
        break;
    case Kind::heif:
        image = fitted(HeifPicture(bytes).image(), maxPixels);
        break;
    case Kind::other: {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        chooseFormat(reader, bytes);
        const QSize full = reader.size();
        if (maxPixels > 0 && full.isValid() && (full.width() > maxPixels || full.height() > maxPixels))
            reader.setScaledSize(full.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio));
        image = reader.read();
        break;
    }
    }
    if (problem) *problem = image.isNull() ? problemFor(bytes.left(4096)) : QString();
    return image;
}

QImage read(const ShotFile& file, int maxPixels, QString* problem) {
    const std::optional<QByteArray> bytes = file.readAll();
    if (!bytes) {
        if (problem) problem->clear();
        return {};
    }
    return read(*bytes, maxPixels, problem);
}

QImage read(const QString& path, int maxPixels, QString* problem) {
    // Links are followed (a picture named on a command line may be one); anything but a regular
    // file is refused before a read could wait on it.
    const int fd = PosixFile::openRegular(path, O_RDONLY);
    if (fd < 0) {
        if (problem) problem->clear();
        return {};
    }
    const std::optional<QByteArray> bytes = PosixFile::readAll(fd);
    ::close(fd);
    if (!bytes) {
        if (problem) problem->clear();
        return {};
    }
    return read(*bytes, maxPixels, problem);
}

QImage thumbnail(const QString& path, int maxPixels) {
    QFile device;
    QImageReader reader;
    if (!open(reader, device, path)) return {};
    // A PDF's first page and a HEIF picture are drawn by their own readers, at the size asked.
    if (kindOf(device.peek(1024)) != Kind::other) {
        device.close();
        return read(path, maxPixels);
    }
    // A progressive JPEG keeps all its coefficients while it decodes, however small it is drawn:
    // past the decode bound there is no thumbnail.
    if (reader.format() == "jpeg") {
        const std::optional<JpegHeader> header = jpegHeader(device.peek(headerBytes));
        if (header && keepsTooMuch(*header)) return {};
    }
    reader.setAutoTransform(true);
    // Scaled as stored, turned afterwards: a turn keeps the longest side's length.
    const QSize size = reader.size();
    if (maxPixels > 0 && size.isValid() && (size.width() > maxPixels || size.height() > maxPixels))
        reader.setScaledSize(size.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return fitted(reader.read(), maxPixels);
}

} // namespace PictureReader
