/*
 * Reads a recording's length and displayed size, and takes a still picture from it, with FFmpeg
 * kept to one descriptor that is already open. Container puts that descriptor behind a custom
 * AVIOContext whose callbacks read and seek, and the deadline and stop flag are checked from
 * inside FFmpeg's own work. measure() stops at what the opened container tells, while poster()
 * goes on to seek, decode, scale and turn a frame. The overloads that take a path open the file
 * and pass its descriptor on. Failures come out as empty facts or nullopt.
 */
#include "platform/FFmpegMediaInfo.h"

#include "platform/Clock.h"
#include "records/PosixFile.h"

#include <QFile>
#include <QTransform>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file behind one read: a descriptor of a regular file and the limits of the read.
struct Source {
    int fd = -1;
    qint64 deadlineMs = 0;
    const std::atomic<bool>* stop = nullptr;

    // deadlineMs is a point in time on the clock of Clock::bootTimeMs(), not a duration; `stop`
    // may be null.
    bool expired() const { return (stop && stop->load()) || Clock::bootTimeMs() >= deadlineMs; }
};

// FFmpeg polls this during blocking work and gives up as soon as it returns nonzero.
int interrupted(void* opaque) {
    return static_cast<Source*>(opaque)->expired() ? 1 : 0;
}

int readPacket(void* opaque, uint8_t* buffer, int size) {
    auto* source = static_cast<Source*>(opaque);
    for (;;) {
        // Checked before every read, also before one repeated after a signal, so interruptions
        // cannot carry the loop past the deadline.
        if (source->expired()) return AVERROR_EXIT;
        const ssize_t n = ::read(source->fd, buffer, size_t(size));
        if (n > 0) return int(n);
        // FFmpeg expects the end of the file as AVERROR_EOF, not as the 0 that read() gives.
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

int64_t seekTo(void* opaque, int64_t offset, int whence) {
    auto* source = static_cast<Source*>(opaque);
    // With AVSEEK_SIZE FFmpeg asks for the file's size and the position must not move.
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(source->fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is a flag mixed into `whence` that lseek() would refuse as an unknown value.
    whence &= ~AVSEEK_FORCE;
    const off_t at = ::lseek(source->fd, off_t(offset), whence);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

// An opened container: the file, FFmpeg's reader over it, and its first video stream.
class Container {
public:
    // Reads the regular file open as `fd` (not taken over); `name` only helps the probe.
    Container(int fd, const QByteArray& name, qint64 deadlineMs, const std::atomic<bool>* stop) {
        // The limits are stored before the first return, so that expired() also answers properly
        // for a container that did not open.
        m_source.deadlineMs = deadlineMs;
        m_source.stop = stop;
        m_source.fd = fd;
        struct stat st {};
        // This and the later early returns leave m_open false; the destructor frees whatever had
        // been made by then.
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // The caller's descriptor may stand anywhere in the file, and this moves it: the position
        // is shared with whoever else uses the descriptor.
        if (::lseek(fd, 0, SEEK_SET) != 0) return;

        constexpr int bufferSize = 64 * 1024;
        auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
        if (!buffer) return;
        // From here the buffer belongs to m_io, and FFmpeg may replace it with another. The
        // destructor therefore frees m_io->buffer, not this pointer.
        m_io = avio_alloc_context(buffer, bufferSize, 0, &m_source, readPacket, nullptr, seekTo);
        if (!m_io) {
            av_free(buffer);
            return;
        }
        m_context = avformat_alloc_context();
        if (!m_context) return;
        m_context->pb = m_io;
        // With this flag avformat_close_input() leaves pb alone, so m_io remains the destructor's
        // to free.
        m_context->flags |= AVFMT_FLAG_CUSTOM_IO;
        m_context->interrupt_callback = AVIOInterruptCB{interrupted, &m_source};
        // Only the one file is read: a playlist or a reference inside it never opens another file
        // or an address.
        m_context->io_open = refuseOpen;
        // The name only helps the probe; the bytes come through m_io.
        if (avformat_open_input(&m_context, name.constData(), nullptr, nullptr) < 0) {
            m_context = nullptr; // freed by avformat_open_input
            return;
        }
        m_stream = firstVideo();
        // Probing reads and may decode packets, so it is done only when the header gave no width.
        // Its result is not needed: whatever it found is in the streams, and the search is
        // repeated because it can add some.
        if (m_stream && m_stream->codecpar->width <= 0 && !m_source.expired()) {
            avformat_find_stream_info(m_context, nullptr);
            m_stream = firstVideo();
        }
        // A file without a video stream counts as open too, so callers check stream() before they
        // use what depends on it.
        m_open = true;
    }

    ~Container() {
        // The context goes first, since it still refers to m_io until it is closed.
        if (m_context) avformat_close_input(&m_context);
        if (m_io) {
            av_freep(&m_io->buffer);
            avio_context_free(&m_io);
        }
    }

    // FFmpeg holds the address of m_source in two places, so a copy would leave its callbacks
    // pointing at another object.
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    bool open() const { return m_open; }
    bool expired() const { return m_source.expired(); }
    AVFormatContext* context() const { return m_context; }
    AVStream* stream() const { return m_stream; }

    // Needs an open container. The container's duration is in microseconds (2500000 is 2.5 s);
    // failing that, the stream's is in its own time base (225000 at 1/90000 is also 2.5 s).
    std::optional<double> seconds() const {
        if (m_context->duration != AV_NOPTS_VALUE && m_context->duration >= 0)
            return double(m_context->duration) / AV_TIME_BASE;
        if (m_stream && m_stream->duration != AV_NOPTS_VALUE && m_stream->duration >= 0)
            return double(m_stream->duration) * av_q2d(m_stream->time_base);
        return std::nullopt;
    }

    // Needs a video stream. The bytes are copied out because the side data is a plain byte
    // pointer; data shorter than nine numbers counts as no matrix.
    std::optional<std::array<int32_t, 9>> matrix() const {
        size_t size = 0;
        const uint8_t* data = av_stream_get_side_data(m_stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (!data || size < sizeof(int32_t) * 9) return std::nullopt;
        std::array<int32_t, 9> m{};
        memcpy(m.data(), data, sizeof(int32_t) * 9);
        return m;
    }

    // The stored frame size with non-square pixels made square.
    QSizeF storedSize() const {
        const AVCodecParameters* p = m_stream->codecpar;
        double width = p->width, height = p->height;
        // The pixel shape comes from the codec parameters, else from the stream; zero means
        // unknown and leaves the width alone. 720x576 with 16:15 pixels becomes 768x576.
        AVRational sar = p->sample_aspect_ratio;
        if (sar.num <= 0 || sar.den <= 0) sar = m_stream->sample_aspect_ratio;
        if (sar.num > 0 && sar.den > 0) width *= av_q2d(sar);
        return {std::max(0.0, width), std::max(0.0, height)};
    }

private:
    AVStream* firstVideo() const {
        for (unsigned i = 0; i < m_context->nb_streams; ++i) {
            AVStream* s = m_context->streams[i];
            // Cover art is also listed as a video stream, but holds one attached picture and not
            // the recording.
            if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
                return s;
        }
        return nullptr;
    }

    Source m_source;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_context = nullptr;
    AVStream* m_stream = nullptr;
    bool m_open = false;
};

// A descriptor of the file at `path`, closed at the end of the scope. Non-blocking so that a FIFO or
// device cannot hold the open; the container reads only regular files.
class OpenFile {
public:
    explicit OpenFile(const QString& path)
        : m_name(QFile::encodeName(path)),
          m_fd(PosixFile::openRegular(m_name, O_RDONLY)) {}
    ~OpenFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return m_fd; }
    const QByteArray& name() const { return m_name; }

private:
    QByteArray m_name;
    int m_fd;
};

// FFmpeg's free functions take the address of the pointer and null it; here that is only the
// deleter's own copy. The next two work alike.
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

QImage toImage(const AVFrame* frame, QSize size) {
    SwsContext* sws =
        sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), size.width(), size.height(),
                       AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return {};
    // swscale may write past the end of a row: give it its own padded buffer, then copy.
    uint8_t* planes[4] = {};
    int strides[4] = {};
    QImage image;
    // Rows are padded to 64 bytes, so they can be longer than the image's: 100 pixels take 400
    // bytes but the stride is 448. Hence the copy below goes row by row.
    if (av_image_alloc(planes, strides, size.width(), size.height() + 1, AV_PIX_FMT_RGB32, 64) >= 0) {
        const int rows = sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
        if (rows > 0) {
            image = QImage(size, QImage::Format_RGB32);
            for (int y = 0; y < size.height(); ++y)
                memcpy(image.scanLine(y), planes[0] + qsizetype(y) * strides[0], size_t(size.width()) * 4);
        }
        av_freep(&planes[0]);
    }
    sws_freeContext(sws);
    return image;
}

} // namespace

FFmpegMediaInfo::FFmpegMediaInfo() {
    // The log level is shared by the whole process, so it is set once however many objects are
    // made.
    static std::once_flag once;
    // Damaged and half-written recordings are expected here; FFmpeg need not describe them.
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

MediaInfo::Facts FFmpegMediaInfo::measure(const QString& path, qint64 deadlineMs,
                                          const std::atomic<bool>* stop) {
    // The descriptor is only lent, so `file` has to live until the call returns. A failed open
    // passes a negative descriptor, which Container turns down.
    const OpenFile file(path);
    return measure(file.fd(), file.name(), deadlineMs, stop);
}

std::optional<QImage> FFmpegMediaInfo::poster(const QString& path, double maxPixels, qint64 deadlineMs,
                                              const std::atomic<bool>* stop) {
    const OpenFile file(path);
    return poster(file.fd(), file.name(), maxPixels, deadlineMs, stop);
}

MediaInfo::Facts FFmpegMediaInfo::measure(int fd, const QByteArray& name, qint64 deadlineMs,
                                          const std::atomic<bool>* stop) {
    Container file(fd, name, deadlineMs, stop);
    if (!file.open() || file.expired()) return {};
    Facts facts;
    facts.seconds = file.seconds();
    // Without video the size stays at its default, while the length may still be known, as for a
    // file with sound only.
    if (file.stream()) facts.size = displayedSize(file.storedSize(), file.matrix());
    return facts;
}

std::optional<QImage> FFmpegMediaInfo::poster(int fd, const QByteArray& name, double maxPixels,
                                              qint64 deadlineMs, const std::atomic<bool>* stop) {
    Container file(fd, name, deadlineMs, stop);
    if (!file.open() || !file.stream() || file.expired()) return std::nullopt;
    AVStream* stream = file.stream();
    const double at = posterTime(file.seconds());

    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return std::nullopt;
    std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return std::nullopt;
    // With one thread the decoder does not hold frames back for frame threading.
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return std::nullopt;

    const double base = av_q2d(stream->time_base);
    if (at > 0 && base > 0) {
        // The seek target is in stream ticks counted from the stream's start: 1.5 s at 1/90000
        // adds 135000. The backward flag lands on a key frame at or before it, which decoding
        // needs to begin from. If the seek fails, decoding simply goes on from the current
        // position.
        const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        av_seek_frame(file.context(), stream->index, start + int64_t(at / base), AVSEEK_FLAG_BACKWARD);
    }

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVFrame, FrameFree> chosen(av_frame_alloc());
    if (!packet || !frame || !chosen) return std::nullopt;
    bool have = false, reached = false, draining = false;
    const int64_t firstPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;

    // Decode from the key frame before the poster time up to the first frame at or after it; a
    // file that ends first gives its last frame.
    while (!reached && !file.expired()) {
        if (!draining) {
            const int read = av_read_frame(file.context(), packet.get());
            if (read < 0) {
                // Any read error, not just the end of the file, starts draining: the null packet
                // makes the decoder hand out the frames it still holds.
                draining = true;
                avcodec_send_packet(decoder.get(), nullptr);
            } else {
                const bool ours = packet->stream_index == stream->index;
                // A refused packet is passed over, so a damaged stretch costs its own frames and
                // not the poster.
                if (ours) avcodec_send_packet(decoder.get(), packet.get());
                av_packet_unref(packet.get());
                if (!ours) continue;
            }
        }
        int got;
        while ((got = avcodec_receive_frame(decoder.get(), frame.get())) == 0) {
            // av_frame_move_ref() overwrites its target without releasing it, so the former frame
            // has to be let go first. `chosen` thus holds the latest frame, which serves if the
            // file ends early.
            av_frame_unref(chosen.get());
            av_frame_move_ref(chosen.get(), frame.get());
            have = true;
            const int64_t pts = chosen->best_effort_timestamp;
            // The millisecond of slack absorbs rounding to ticks: for 1/3 s, a frame stamped 333
            // at 1/1000 is accepted. A frame without a timestamp cannot be compared and is taken
            // at once.
            if (pts == AV_NOPTS_VALUE || double(pts - firstPts) * base >= at - 0.001) {
                reached = true;
                break;
            }
        }
        // Before draining, a nonzero result just leads to the next packet; while draining, it
        // means no more frames will come.
        if (draining && got != 0) break;
    }
    if (!have || file.expired()) return std::nullopt;

    // Square the pixels, fit the longer side into the limit, then turn as the file asks.
    const QSizeF square = file.storedSize();
    double scale = 1.0;
    const double longer = std::max(square.width(), square.height());
    // Only shrinks, and a limit of zero or less means none. 3840x2160 with a limit of 640 gives
    // 640x360; the lower bound of 1 below keeps very thin pictures from rounding to nothing.
    if (maxPixels > 0 && longer > maxPixels) scale = maxPixels / longer;
    const QSize target(std::max(1, int(std::lround(square.width() * scale))),
                       std::max(1, int(std::lround(square.height() * scale))));
    QImage image = toImage(chosen.get(), target);
    if (image.isNull()) return std::nullopt;
    if (const auto m = file.matrix()) {
        // The entries are 16.16 fixed point, so 65536 is 1.0 and a quarter turn of 0, 65536,
        // -65536, 0 becomes 0, 1, -1, 0. Shifts are left out, as transformed() fits the result to
        // its own bounds.
        const QTransform turn((*m)[0] / 65536.0, (*m)[1] / 65536.0, (*m)[3] / 65536.0, (*m)[4] / 65536.0, 0,
                              0);
        // A matrix that cannot be inverted would flatten the picture, so the frame then stays as
        // stored.
        if (!turn.isIdentity() && turn.isInvertible()) image = image.transformed(turn);
    }
    return image;
}
