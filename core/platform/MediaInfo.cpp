/*
 * Decides which implementation callers reach, through one atomic pointer that overrides a default
 * built on first use, and holds the size and time arithmetic.
 */
#include "platform/MediaInfo.h"

#include "platform/MediaTool.h"

#include <cmath>

namespace {

std::atomic<MediaInfo*> g_replacement{nullptr};

} // namespace

MediaInfo& MediaInfo::shared() {
    static MediaTool tool;
    MediaInfo* replacement = g_replacement.load();
    return replacement ? *replacement : tool;
}

void MediaInfo::replaceShared(MediaInfo* info) {
    g_replacement.store(info);
}

QSizeF MediaInfo::displayedSize(QSizeF stored, const std::optional<std::array<int32_t, 9>>& matrix) {
    double width = stored.width(), height = stored.height();
    if (matrix) {
        const auto& m = *matrix;
        // A quarter turn has a = d = 0, b = 65536 and c = -65536, so a stored 1920 × 1080 gives w
        // = 1080 and h = 1920; taking absolute values drops the sign of the turn.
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
