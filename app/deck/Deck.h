#pragma once

#include "records/SettingsRecords.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;
class QScreen;
class QWidget;

// The design kit's foundation: colour tokens resolved per window, the type scale, the wordmark
// font and the shapes every kit control is drawn with.
namespace Deck {

// The two looks a window can be drawn in.
enum class Look { light, dark };

// The kit's colour tokens, in the order of the palette.
enum class Token {
    board,
    onBoard,
    onBoardMuted,
    orange,
    orangeText,
    paper,
    card,
    well,
    ink,
    muted,
    hairline,
    cardBorder,
    control,
    accent,
    accentDeep,
    accentText,
    onAccent,
    warn,
    good,
    warnMenu,
};

// A six-digit hex colour ("#4D148C", "4d148c", blanks and tabs around it allowed; line breaks are
// not trimmed) as an opaque sRGB colour; nothing for any other text.
std::optional<QColor> hexColor(const QString& text);

// The colour a pair of light and dark texts gives in a look; a text that does not read gives the
// label colour of that look.
QColor dynamic(const QString& light, const QString& dark, Look look);

// The label colour of a look (text of the platform's own kind).
QColor labelColor(Look look);

// A token's colour in a look, and in the look of the window that shows `widget`.
QColor color(Token token, Look look);
QColor color(Token token, const QWidget* widget);

// The look a widget is drawn in: its window's own look when one is set, else the application's.
Look lookOf(const QWidget* widget);
// Sets (or, with nothing, clears) a window's own look and repaints it.
void setLook(QWidget* window, std::optional<Look> look);

// Ctrl+W closes `window` (through its close(), as its title bar's button does), as on every
// window of the desktop.
void closeOnCtrlW(QWidget* window);

// A window's content size up to `wanted` that fits, with the desktop's frame round it, inside the area
// of `screen` that panels leave free (the frame as the window manager drew it last, else a title bar's
// allowance); and the top-left that centres such a window there, kept inside that area.
QSize fitAvailable(const QWidget* window, QSize wanted, const QScreen* screen);
QPoint centredIn(const QWidget* window, QSize size, const QScreen* screen);

// Marks a window as holding what the person typed and has not sent yet (a report being written):
// while it is on screen, the application counts as in use, whatever is in front.
void holdUnsentInput(QWidget* window, bool holds);
bool holdsUnsentInput(const QWidget* window);

// The application's look from its Appearance setting; "system" follows the desktop's colour-scheme
// preference and its changes. Every top-level window is repainted when the look changes.
void setAppearance(Appearance appearance);
Appearance appearance();
Look applicationLook();

// Announces look changes (of the application or of one window) to the kit's widgets that keep
// something derived from colours (the text fields' style sheets).
class LookNotifier : public QObject {
    Q_OBJECT
public:
    static LookNotifier& shared();
Q_SIGNALS:
    void changed(QWidget* window); // null: the application's look changed
};

// Type scale: the system font at the kit's sizes, in points (one point is one logical pixel).
QFont title();   // 20, bold
QFont heading(); // 15, semibold
QFont body();    // 13
QFont small();   // 12
QFont caption(); // 11
QFont kicker();  // 11, bold
// The system font at `size` points and weight; monospaced when asked.
QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal, bool monospaced = false);

// The wordmark font: "Archivo" at weight 800, width 88 (shipped with the application), else the
// system font at heavy weight.
QFont wordmark(qreal size);
// Whether the shipped wordmark face is registered (false only when its resource is missing).
bool wordmarkFontLoaded();

// A rounded rectangle; the kit's smooth corners.
QPainterPath rounded(const QRectF& rect, qreal radius);
// Fills a rounded rectangle.
void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill);
// A 1-point border drawn inside the rounded rectangle; dashed when `dash` is given (points drawn,
// points left out).
void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, const QColor& stroke,
                  std::optional<std::pair<qreal, qreal>> dash = std::nullopt);

// The keyboard-focus ring: a 2-point border inside the rounded rectangle. On a control filled with the
// accent it is drawn in `Token::onAccent` two points in from the edge, so it shows against the fill;
// elsewhere in the accent itself.
void focusRing(QPainter& painter, const QRectF& rect, qreal radius, const QWidget* widget, bool onAccentFill);

// Gives the keyboard's focus to the first button of `made` that Tab reaches: `made` was made in place
// of a part that had the focus (a row redrawn after a confirmation), which went with it. `made` is
// shown at once: while its window is not active (a chooser or a question had the keyboard) the focus
// is only noted, and the window takes it back when it is activated again only if that control is
// visible by then; otherwise the focus would start over at the window's first control.
void focusFirstButton(QWidget* made);

// Registers the kit's resources (fonts, symbols, marks) and its accessibility; idempotent.
void initialize();

} // namespace Deck
