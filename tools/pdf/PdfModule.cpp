// vantrel-pdf: the first page of a PDF, measured and drawn with Poppler. A module of its own, loaded
// by PictureReader when the first PDF comes, so that Poppler and everything it brings are mapped only
// by a process that meets a PDF.
#include <QByteArray>
#include <QImage>
#include <QSizeF>

#include <poppler-qt6.h>

#include <memory>

extern "C" {

// Measures the first page of the PDF in `data` (its size in points into *width and *height) and,
// when `image` is not null, draws it at `scale` pixels per point into *image. Returns 0; -1 when the
// document or its first page cannot be read; -2 when the document is locked with a password.
__attribute__((visibility("default"))) int vantrel_pdf_first_page(const char* data, long long size,
                                                                  double scale, QImage* image, double* width,
                                                                  double* height) {
    const QByteArray bytes = QByteArray::fromRawData(data, qsizetype(size));
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(bytes);
    if (!document) return -1;
    if (document->isLocked()) return -2;
    if (document->numPages() < 1) return -1;
    const std::unique_ptr<Poppler::Page> page = document->page(0);
    if (!page) return -1;
    const QSizeF points = page->pageSizeF();
    if (!(points.width() > 0) || !(points.height() > 0)) return -1;
    *width = points.width();
    *height = points.height();
    if (!image) return 0;
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    *image = page->renderToImage(72.0 * scale, 72.0 * scale);
    return image->isNull() ? -1 : 0;
}

} // extern "C"
