#include "platform/MediaInfo.h"

#include "platform/Clock.h"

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
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<MediaInfo*> g_replacement{nullptr};

// The file behind one read: a descriptor of a regular file and the limits of the read.
struct Source {
    int fd = -1;
    qint64 deadlineMs = 0;
    const std::atomic<bool>* stop = nullptr;

    bool expired() const { return (stop && stop->load()) || Clock::bootTimeMs() >= deadlineMs; }
};

int interrupted(void* opaque) {
    return static_cast<Source*>(opaque)->expired() ? 1 : 0;
}

int readPacket(void* opaque, uint8_t* buffer, int size) {
    auto* source = static_cast<Source*>(opaque);
    for (;;) {
        if (source->expired()) return AVERROR_EXIT;
        const ssize_t n = ::read(source->fd, buffer, size_t(size));
        if (n > 0) return int(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

int64_t seekTo(void* opaque, int64_t offset, int whence) {
    auto* source = static_cast<Source*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(source->fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    whence &= ~AVSEEK_FORCE;
    const off_t at = ::lseek(source->fd, off_t(offset), whence);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

// An opened container: the file, FFmpeg's reader over it, and its first video stream.
class Container {
public:
    Container(const QString& path, qint64 deadlineMs, const std::atomic<bool>* stop) {
        m_source.deadlineMs = deadlineMs;
        m_source.stop = stop;
        const QByteArray native = QFile::encodeName(path);
        // Non-blocking so that a FIFO or device cannot hold the open; only regular files are read.
        m_source.fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (m_source.fd < 0) return;
        struct stat st {};
        if (::fstat(m_source.fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
        ::fcntl(m_source.fd, F_SETFL, ::fcntl(m_source.fd, F_GETFL) & ~O_NONBLOCK);

        constexpr int bufferSize = 64 * 1024;
        auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
        if (!buffer) return;
        m_io = avio_alloc_context(buffer, bufferSize, 0, &m_source, readPacket, nullptr, seekTo);
        if (!m_io) {
            av_free(buffer);
            return;
        }
        m_context = avformat_alloc_context();
        if (!m_context) return;
        m_context->pb = m_io;
        m_context->flags |= AVFMT_FLAG_CUSTOM_IO;
        m_context->interrupt_callback = AVIOInterruptCB{interrupted, &m_source};
        // The name only helps the probe; the bytes come through m_io.
        if (avformat_open_input(&m_context, native.constData(), nullptr, nullptr) < 0) {
            m_context = nullptr; // freed by avformat_open_input
            return;
        }
        m_stream = firstVideo();
        if (m_stream && m_stream->codecpar->width <= 0 && !m_source.expired()) {
            avformat_find_stream_info(m_context, nullptr);
            m_stream = firstVideo();
        }
        m_open = true;
    }

    ~Container() {
        if (m_context) avformat_close_input(&m_context);
        if (m_io) {
            av_freep(&m_io->buffer);
            avio_context_free(&m_io);
        }
        if (m_source.fd >= 0) ::close(m_source.fd);
    }

    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    bool open() const { return m_open; }
    bool expired() const { return m_source.expired(); }
    AVFormatContext* context() const { return m_context; }
    AVStream* stream() const { return m_stream; }

    std::optional<double> seconds() const {
        if (m_context->duration != AV_NOPTS_VALUE && m_context->duration >= 0)
            return double(m_context->duration) / AV_TIME_BASE;
        if (m_stream && m_stream->duration != AV_NOPTS_VALUE && m_stream->duration >= 0)
            return double(m_stream->duration) * av_q2d(m_stream->time_base);
        return std::nullopt;
    }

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
        AVRational sar = p->sample_aspect_ratio;
        if (sar.num <= 0 || sar.den <= 0) sar = m_stream->sample_aspect_ratio;
        if (sar.num > 0 && sar.den > 0) width *= av_q2d(sar);
        return {std::max(0.0, width), std::max(0.0, height)};
    }

private:
    AVStream* firstVideo() const {
        for (unsigned i = 0; i < m_context->nb_streams; ++i) {
            AVStream* s = m_context->streams[i];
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

MediaInfo& MediaInfo::shared() {
    static FFmpegMediaInfo ffmpeg;
    static const bool quiet = [] {
        // Damaged and half-written recordings are expected here; FFmpeg need not describe them.
        av_log_set_level(AV_LOG_FATAL);
        return true;
    }();
    (void)quiet;
    MediaInfo* replacement = g_replacement.load();
    return replacement ? *replacement : ffmpeg;
}

void MediaInfo::replaceShared(MediaInfo* info) {
    g_replacement.store(info);
}

QSizeF MediaInfo::displayedSize(QSizeF stored, const std::optional<std::array<int32_t, 9>>& matrix) {
    double width = stored.width(), height = stored.height();
    if (matrix) {
        const auto& m = *matrix;
        const double a = m[0] / 65536.0, b = m[1] / 65536.0, c = m[3] / 65536.0, d = m[4] / 65536.0;
        const double w = std::abs(a * width) + std::abs(c * height);
        const double h = std::abs(b * width) + std::abs(d * height);
        width = w;
        height = h;
    }
    auto whole = [](double v) { return std::isfinite(v) && v > 0 ? std::round(v) : 0.0; };
    return {whole(width), whole(height)};
}

double MediaInfo::posterTime(std::optional<double> seconds) {
    double t = seconds ? *seconds * 0.5 : 0.0;
    if (std::isnan(t) || t < 0) t = 0;
    if (t > 1) t = 1;
    return t;
}

MediaInfo::Facts FFmpegMediaInfo::measure(const QString& path, qint64 deadlineMs,
                                          const std::atomic<bool>* stop) {
    Container file(path, deadlineMs, stop);
    if (!file.open() || file.expired()) return {};
    Facts facts;
    facts.seconds = file.seconds();
    if (file.stream()) facts.size = displayedSize(file.storedSize(), file.matrix());
    return facts;
}

std::optional<QImage> FFmpegMediaInfo::poster(const QString& path, double maxPixels, qint64 deadlineMs,
                                              const std::atomic<bool>* stop) {
    Container file(path, deadlineMs, stop);
    if (!file.open() || !file.stream() || file.expired()) return std::nullopt;
    AVStream* stream = file.stream();
    const double at = posterTime(file.seconds());

    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return std::nullopt;
    std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return std::nullopt;
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return std::nullopt;

    const double base = av_q2d(stream->time_base);
    if (at > 0 && base > 0) {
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
                draining = true;
                avcodec_send_packet(decoder.get(), nullptr);
            } else {
                const bool ours = packet->stream_index == stream->index;
                if (ours) avcodec_send_packet(decoder.get(), packet.get());
                av_packet_unref(packet.get());
                if (!ours) continue;
            }
        }
        int got;
        while ((got = avcodec_receive_frame(decoder.get(), frame.get())) == 0) {
            av_frame_unref(chosen.get());
            av_frame_move_ref(chosen.get(), frame.get());
            have = true;
            const int64_t pts = chosen->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE || double(pts - firstPts) * base >= at - 0.001) {
                reached = true;
                break;
            }
        }
        if (draining && got != 0) break;
    }
    if (!have || file.expired()) return std::nullopt;

    // Square the pixels, fit the longer side into the limit, then turn as the file asks.
    const QSizeF square = file.storedSize();
    double scale = 1.0;
    const double longer = std::max(square.width(), square.height());
    if (maxPixels > 0 && longer > maxPixels) scale = maxPixels / longer;
    const QSize target(std::max(1, int(std::lround(square.width() * scale))),
                       std::max(1, int(std::lround(square.height() * scale))));
    QImage image = toImage(chosen.get(), target);
    if (image.isNull()) return std::nullopt;
    if (const auto m = file.matrix()) {
        const QTransform turn((*m)[0] / 65536.0, (*m)[1] / 65536.0, (*m)[3] / 65536.0, (*m)[4] / 65536.0, 0,
                              0);
        if (!turn.isIdentity() && turn.isInvertible()) image = image.transformed(turn);
    }
    return image;
}
