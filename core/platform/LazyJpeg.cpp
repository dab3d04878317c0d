// The libjpeg entry points that tell whether a JPEG is whole, forwarding to libjpeg opened at the
// first such question (see LazyLibrary.h), so that the resident process maps it only once a picture
// is looked at. Without the library jpeg_std_error gives nothing and no picture is decoded.
// Compiled with hidden visibility: these definitions never take the place of the library's own
// (Qt's JPEG reader calls the library itself).
#include <cstdio>
#include <jpeglib.h>

#include "platform/LazyLibrary.h"

namespace {

LazyLibrary& jpeg() {
    static LazyLibrary library("libjpeg.so.62");
    return library;
}

} // namespace

#define VANTREL_JPEG(...) VANTREL_LAZY_FORWARD(jpeg(), __VA_ARGS__)

VANTREL_JPEG(struct jpeg_error_mgr*, jpeg_std_error, nullptr, (struct jpeg_error_mgr * errors), (errors))
VANTREL_LAZY_FORWARD_VOID(jpeg(), jpeg_CreateDecompress, (j_decompress_ptr info, int version, size_t size),
                          (info, version, size))
VANTREL_LAZY_FORWARD_VOID(jpeg(), jpeg_mem_src,
                          (j_decompress_ptr info, const unsigned char* bytes, unsigned long size),
                          (info, bytes, size))
VANTREL_JPEG(int, jpeg_read_header, JPEG_SUSPENDED, (j_decompress_ptr info, boolean image), (info, image))
VANTREL_JPEG(boolean, jpeg_start_decompress, FALSE, (j_decompress_ptr info), (info))
VANTREL_JPEG(JDIMENSION, jpeg_read_scanlines, 0, (j_decompress_ptr info, JSAMPARRAY rows, JDIMENSION count),
             (info, rows, count))
VANTREL_JPEG(boolean, jpeg_finish_decompress, FALSE, (j_decompress_ptr info), (info))
VANTREL_LAZY_FORWARD_VOID(jpeg(), jpeg_destroy_decompress, (j_decompress_ptr info), (info))
