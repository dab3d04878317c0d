/*
 * Holds the palette's light and dark colour texts and does the contrast arithmetic on them. A text
 * goes through scanHex() and rgb() to channels from 0 to 1, then through linear() and luminance()
 * to ratio(). over() works on channels too, so a translucent colour can be blended first and the
 * result measured.
 */
#include "records/PaletteTokens.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace PaletteTokens {

// A tone given one value uses it in both appearances. These objects are built at program start, so
// a global in another source file must not read them in its own initialiser: the order between
// files is not fixed.
const Tone board(QStringLiteral("#4D148C"));
const Tone boardDeep(QStringLiteral("#3A0F6A"));
const Tone onBoard(QStringLiteral("#FFFFFF"));
const Tone orange(QStringLiteral("#FF6600"));
const Tone orangeText(QStringLiteral("#C24E00"), QStringLiteral("#FF8A3D"));
const Tone paper(QStringLiteral("#F4F3F8"), QStringLiteral("#15121F"));
const Tone card(QStringLiteral("#FFFFFF"), QStringLiteral("#1E1A2B"));
const Tone well(QStringLiteral("#EEEDF4"), QStringLiteral("#17141F"));
const Tone ink(QStringLiteral("#1E1533"), QStringLiteral("#ECE8F4"));
const Tone muted(QStringLiteral("#5F5876"), QStringLiteral("#A9A3BA"));
const Tone hairline(QStringLiteral("#DEDCE6"), QStringLiteral("#2E2940"));
const Tone cardBorder(QStringLiteral("#D4D1DF"), QStringLiteral("#35304A"));
const Tone control(QStringLiteral("#7E7A90"), QStringLiteral("#8E89A0"));
const Tone accent(QStringLiteral("#4D148C"), QStringLiteral("#7E4BD8"));
const Tone accentDeep(QStringLiteral("#3A0F6A"), QStringLiteral("#6A3BC0"));
const Tone accentText(QStringLiteral("#4D148C"), QStringLiteral("#B48CF0"));
const Tone onAccent(QStringLiteral("#FFFFFF"));
// Equal to orangeText but a separate object, so a change to one does not reach the other; good and
// accentText are paired in the same way.
const Tone warn(QStringLiteral("#C24E00"), QStringLiteral("#FF8A3D"));
const Tone good(QStringLiteral("#4D148C"), QStringLiteral("#B48CF0"));
const Tone warnMenu(QStringLiteral("#D85A00"));

namespace {

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// A hexadecimal number as a scanner reads it: leading white space skipped, an optional "0x",
// digits up to the first other character; a number too large for 64 bits reads as the largest.
std::uint64_t scanHex(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) ++i;
    if (i + 2 < text.size() && text.at(i) == QLatin1Char('0')
        && (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X')) && hexDigit(text.at(i + 2)) >= 0)
        i += 2;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hexDigit(text.at(i));
        if (digit < 0) break;
        // Tested before the shift, which would otherwise push the top four bits out.
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::numeric_limits<std::uint64_t>::max();
        value = (value << 4) | std::uint64_t(digit);
    }
    return value;
}

// Undoes the sRGB transfer curve for one channel, since luminance must be summed in linear light.
double linear(double c) {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

RGB rgb(const QString& hex) {
    // The mask keeps the last six digits, so "#123456789" reads as 456789 and an overflowing
    // number as white. Short forms are not expanded: "#FFF" is 000FFF. For "#FF6600" the channels
    // are 1, 0.4 and 0.
    const std::uint64_t value = scanHex(QString(hex).remove(QLatin1Char('#'))) & 0xFFFFFF;
    return {double((value >> 16) & 0xFF) / 255.0, double((value >> 8) & 0xFF) / 255.0, double(value & 0xFF) / 255.0};
}

RGB over(const RGB& foreground, double alpha, const RGB& background) {
    return {foreground.r * alpha + background.r * (1 - alpha), foreground.g * alpha + background.g * (1 - alpha),
            foreground.b * alpha + background.b * (1 - alpha)};
}

double luminance(const RGB& colour) {
    // The weights add up to 1, so black gives 0 and white 1.
    return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b);
}

double ratio(const RGB& a, const RGB& b) {
    const double la = luminance(a), lb = luminance(b);
    // The 0.05 also keeps the divisor above zero: white on black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double ratio(const QString& foreground, const QString& background) {
    return ratio(rgb(foreground), rgb(background));
}

} // namespace PaletteTokens
