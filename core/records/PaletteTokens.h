#pragma once

#include <QString>

// A colour with a value for the light and one for the dark appearance, each "#RRGGBB".
struct Tone {
    Tone(QString light, QString dark) : light(std::move(light)), dark(std::move(dark)) {}
    explicit Tone(const QString& both) : light(both), dark(both) {}

    QString light;
    QString dark;

    bool operator==(const Tone&) const = default;
};

// The application's palette as data, the one source the design kit builds its colours from, and the
// WCAG relative-luminance and contrast-ratio computations on such colours.
namespace PaletteTokens {

struct RGB {
    double r = 0;   // each channel from 0 to 1
    double g = 0;
    double b = 0;

    bool operator==(const RGB&) const = default;
};

extern const Tone board;
extern const Tone boardDeep;
extern const Tone onBoard;
extern const Tone orange;
extern const Tone orangeText;
extern const Tone paper;
extern const Tone card;
extern const Tone well;
extern const Tone ink;
extern const Tone muted;
extern const Tone hairline;
extern const Tone cardBorder;
extern const Tone control;
extern const Tone accent;
extern const Tone accentDeep;
extern const Tone accentText;
extern const Tone onAccent;
extern const Tone warn;
extern const Tone good;
extern const Tone warnMenu;

// The opacity of muted text on the board.
inline constexpr double onBoardMutedAlpha = 0.66;

// "#RRGGBB" (any number of "#" anywhere) as channels; reading stops at the first character that is
// not a hexadecimal digit, and an unreadable text gives black.
RGB rgb(const QString& hex);
// `foreground` at opacity `alpha` over `background`.
RGB over(const RGB& foreground, double alpha, const RGB& background);
// WCAG 2 relative luminance.
double luminance(const RGB& colour);
// WCAG 2 contrast ratio, from 1 to 21; the order of the arguments does not matter.
double ratio(const RGB& a, const RGB& b);
double ratio(const QString& foreground, const QString& background);

} // namespace PaletteTokens
