#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMenu>
#include <QMetaType>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QAction;
class QPainter;
class QStyleOption;
class QWindow;

// The kit's menus (the status menu, a Shot Log row's Send To menu), their rows drawn by us: an icon in a fixed slot, the title (bold where asked,
// coloured where the row is tinted), an optional second line in a smaller muted font, and on the
// right either a run of key caps or a short text, lined up at the menu's right edge. A row is a
// value registered on its action; the menu draws every registered row through its own style, so
// the desktop's menu look never shows, and a row that is registered again with a different value
// is measured and drawn anew.
namespace MenuRows {

// The colours a row can ask for; each is resolved in the look of the menu that draws the row.
enum class Ink {
    warn,   // the warning tint of problem rows
    white,  // plain white
    accent, // the accent colour
};

// The right-hand part of a row.
struct Trailing {
    enum class Kind { none, keys, text };
    Kind kind = Kind::none;
    QStringList caps; // keys: one text per cap, in drawing order ("⌃", ",")
    QString text;     // text: drawn as it is, in the muted ink
    bool strong = false; // text: drawn in the title's ink instead (a mark, not a note)
    bool words = false;  // text: words, in the menu's proportional font; else figures, in monospace

    static Trailing nothing() { return {}; }
    static Trailing keys(const QStringList& caps) { return {Kind::keys, caps, {}}; }
    // Figures, such as a version ("v1.4").
    static Trailing label(const QString& text) { return {Kind::text, {}, text}; }
    static Trailing mark(const QString& text) { return {Kind::text, {}, text, true}; }
    // A few words, such as "Not set up".
    static Trailing note(const QString& text) { return {Kind::text, {}, text, false, true}; }
    bool operator==(const Trailing&) const = default;
};

// One row.
struct Row {
    QString title;
    // A second line under the title, in the key-sentence markup ("[[⇧⌘5]]" draws caps); texts from
    // outside go through escaped() first.
    std::optional<QString> subtitle;
    QString symbol;          // the symbol drawn in the icon slot; none leaves the slot empty
    QList<Ink> symbolColors; // two colours: a disc in the second, the symbol in the first
    Trailing trailing;
    bool bold = false;
    std::optional<Ink> tint; // colour of the title and the symbol; a tinted title is bold too
    bool destructive = false; // title and symbol in the warning colour, at the plain weight
    std::optional<QString> spokenTrailing;

    bool operator==(const Row&) const = default;
};

// The fixed measures of the rows, in points.
struct Style {
    static constexpr qreal capHeight = 19;  // the height of a key cap and the least height of a line
    static constexpr qreal capGap = 3;      // between two caps
    static constexpr qreal capCornerRadius = 4;
    static constexpr qreal iconSlot = 21;   // the width of the icon slot
    static constexpr qreal iconSize = 16;   // the drawn symbol
    static constexpr qreal gap = 24;        // least room between the text and the right-hand part
    static constexpr qreal padLeft = 10;    // before the icon slot
    static constexpr qreal padRight = 12;   // after the right-hand part (and the submenu arrow)
    static constexpr qreal arrowRoom = 14;  // the submenu arrow's room
    static constexpr qreal padVertical = 3; // above and below a row's lines
    static constexpr qreal separator = 9;   // the height of a separator row
};

// The key caps on the right of a row, 19 points tall, 3 apart. A cap is its text and 4 points on
// each side, never narrower than tall; a glyph ("←", "↑") in the 14-point medium glyph font, a word
// ("Ctrl", "Super", "F5") or a letter in the 12-point semibold name font. Each is a rounded box
// filled with the ink at 6 % and edged with it at 50 %, its text in the ink at 85 % (35 % on a
// disabled row); on the highlighted row the box has no fill, its edge and text are the highlight's
// text colour, the edge at 70 %.
QFont capFont(const QString& cap);
// The font of a right-hand text: 12 points, monospaced for figures, proportional for words.
QFont trailingFont(const Trailing& trailing);
QList<qreal> capWidths(const QStringList& caps);
QSizeF capsSize(const QStringList& caps);
void paintCaps(QPainter& painter, const QPointF& topLeft, const QStringList& caps, bool lit, bool enabled,
               const QWidget* widget);

// The words a screen reader says for key caps: "⌃", "⌥", "⇧", "⌘" as this desktop names the keys
// (Control, Alt, Shift, Super), the other key symbols and punctuation by name, anything else as
// it is; joined with single blanks.
QString spoken(const QStringList& caps);

// The row's title as a screen reader reads it: the title, or with a subtitle the title, ". " and
// the subtitle read as words.
QString accessibleTitle(const Row& row);
// The value a screen reader reads for the right-hand part: spokenTrailing when given, the caps'
// spoken words, the text, or nothing.
std::optional<QString> accessibleValue(const Row& row);

// A text from outside (an error message, a file name) made safe to put into the key-sentence
// markup: it is read as the words it is, never as caps or a link.
QString escaped(const QString& text);

// Marks the row of a place the shot already reached: a check in the right-hand column, where the
// marks of all rows line up, in the title's ink, read as "Sent".
void markReached(Row& row);
// Marks the row of a destination that takes no shot now with why ("Not set up"), shown and spoken.
void markNotSetUp(Row& row, const QString& why);

// Marks the row of a command that destroys something (Delete Kept Copy), alike in every menu.
void markDestructive(Row& row);

// Registers `row` for `action`, and the menus that show the action measure and draw it anew when
// the row changed. Screen readers hear the row's accessible title and value. The action's own text
// stays its plain title when it was given one before; else it is the row's title. The registration
// lives as long as the action.
void apply(const Row& row, QAction* action);
// The row registered for an action, if any.
std::optional<Row> rowOf(const QAction* action);
// The registered row's title, or the action's own text without a row.
QString title(const QAction* action);

// A menu whose rows are drawn by the row style: every action with a registered row is drawn as that
// row; separators are hairlines; the menu's panel takes the kit's colours of its look.
class RowMenu : public QMenu {
    Q_OBJECT
public:
    explicit RowMenu(QWidget* parent = nullptr);

    // The action whose row the style is asked to measure or draw.
    static const QAction* actionOf(const QStyleOption* option);
    // Where a submenu of `size` opens from a menu at `parent`: beside it on the right, or on the left
    // when `leftFirst` or when the right has no room; at the height `proposed` gives, on the screen.
    static QPoint besideParent(const QRect& parent, const QPoint& proposed, const QSize& size,
                               const QRect& available, bool leftFirst);
    // Where a menu of `size` opened from a button at `button` goes: its left edge at the button's,
    // `gap` below it, or `gap` above it when the room below is short and above is not; never over
    // the button. Kept on the screen sideways.
    static QPoint besideButton(const QRect& button, const QSize& size, const QRect& available, int gap);

    // Opens the menu at `globalPos` as a window of its own that the window manager activates, so the
    // keyboard is the menu's (arrows, Return, letters, Escape) also where a popup gets no grab: an X
    // program on a Wayland desktop while a native window is active. It closes as a popup does: on
    // Escape, on a chosen row (Qt closes only popups itself), and when the focus goes to a window not
    // its own (a click elsewhere); that no window has the focus closes it only once it has had the
    // focus itself.
    void popupAsWindow(const QPoint& globalPos);
    // Closes this menu and every menu opened from it, as choosing a row does.
    void closeAll();
    // Runs `work` once this menu, closed, is off the screen, so that a picture of the screen taken
    // then does not show it. A menu opened as a window is off the screen when the window manager has
    // let go of its window (at most goneLimitMs later, should it never say so); a popup, at once.
    // Nothing runs when the menu is destroyed first.
    void whenGone(std::function<void()> work);

    static constexpr int goneLimitMs = 2'000;
    static constexpr int goneLookMs = 10;

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
    // A key combination that is the shortcut of a shown row of this menu or of a menu it opened
    // from closes the menus and chooses that row. Letters and digits typed one after another
    // highlight the first row whose title begins with them; once typing has begun, a space is typed
    // too, and otherwise chooses the highlighted row.
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QAction* typedRow() const;
    void highlight(QAction* row);
    void focusMoved(QWindow* now);

    QString m_typed;
    QElapsedTimer m_lastTyped;
    bool m_window = false;
    bool m_hadKeyboard = false; // since it opened as a window, the menu or a submenu of it had the keyboard
};

} // namespace MenuRows

Q_DECLARE_METATYPE(MenuRows::Row)
