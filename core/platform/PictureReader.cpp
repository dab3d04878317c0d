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

// libjpeg's error manager first, so that the library's pointer to it is a pointer to all of it.
struct JpegErrors {
    jpeg_error_mgr manager;
    jmp_buf failed;
    bool damaged;
};

[[noreturn]] void jpegFailed(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->failed, 1);
}

// Level -1 is a warning: libjpeg's word for data that ended early or does not decode.
void jpegMessage(j_common_ptr info, int level) {
    if (level < 0) reinterpret_cast<JpegErrors*>(info->err)->damaged = true;
}

void jpegSilent(j_common_ptr) {}

// Decodes the whole JPEG, small and in grey where it can (every coefficient is read all the same),
// and tells whether it decoded to its end with nothing missing. Only plain data lives in this frame:
// a failure jumps back into it.
bool jpegWhole(const unsigned char* bytes, unsigned long size) {
    jpeg_decompress_struct info {};
    JpegErrors errors {};
    if (!jpeg_std_error(&errors.manager)) return false; // no libjpeg on this computer
    info.err = &errors.manager;
    errors.manager.error_exit = jpegFailed;
    errors.manager.emit_message = jpegMessage;
    errors.manager.output_message = jpegSilent;
    if (setjmp(errors.failed)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, size);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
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
    return whole;
}

} // namespace

std::optional<bool> isWhole(const QByteArray& bytes) {
    const QByteArray format = formatOf(bytes.left(16));
    if (format == "jpeg")
        return jpegWhole(reinterpret_cast<const unsigned char*>(bytes.constData()), (unsigned long)bytes.size());
    static const QByteArray pngEnd("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    if (format == "png") return bytes.endsWith(pngEnd) && !read(bytes).isNull();
    return std::nullopt;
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
                const double budget = double(QImageReader::allocationLimit()) * 1024 * 1024 / 4;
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
    reader.setAutoTransform(true);
    // Scaled as stored, turned afterwards: a turn keeps the longest side's length.
    const QSize size = reader.size();
    if (maxPixels > 0 && size.isValid() && (size.width() > maxPixels || size.height() > maxPixels))
        reader.setScaledSize(size.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return fitted(reader.read(), maxPixels);
}

} // namespace PictureReader
