/*
 * Draws, measures and reads aloud menu rows that hold more than a text. apply() stores a Row in a
 * property of a QAction, and rowOf() gives it back to the proxy style that sizes and paints it, to
 * the accessible interface made for the action, and to the type-ahead. RowMenu's initStyleOption()
 * puts the action into the style option, which is how the style gets from an option to its row.
 * Sizing and painting use the same helpers and have to change together. RowMenu also runs
 * shortcuts, places submenus and can open as a window the window manager keeps.
 */
#include "deck/MenuRows.h"

#include "deck/Deck.h"
#include "deck/DeckAccessible.h"
#include "deck/KeyCap.h"
#include "deck/KeySentence.h"
#include "deck/Symbols.h"
#include "platform/PlatformWords.h"
#include "platform/X11Keys.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QSet>
#include <QStyleOptionMenuItem>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include <xcb/xcb.h>

namespace MenuRows {

namespace {

// The property of a QAction under which apply() stores its Row; an action without it is drawn from
// its plain text.
const char* const rowProperty = "vantrelMenuRow";

// Spoken words for caps that are glyphs, punctuation or the space. spoken() falls back to the cap
// itself, so letters and digits need no entry here.
const QHash<QString, QString>& capWords() {
    static const QHash<QString, QString> words{
        {QStringLiteral("\u2318"), QStringLiteral("Super")},
        {QStringLiteral("\u2325"), QStringLiteral("Alt")},
        {QStringLiteral("\u2303"), QStringLiteral("Control")},
        {QStringLiteral("\u21E7"), QStringLiteral("Shift")},
        {QStringLiteral("\u21EA"), QStringLiteral("Caps Lock")},
        {QStringLiteral("\u21E5"), QStringLiteral("Tab")},
        {QStringLiteral("\u21A9"), QStringLiteral("Return")},
        {QStringLiteral("\u23CE"), QStringLiteral("Enter")},
        {QStringLiteral("\u2324"), QStringLiteral("Enter")},
        {QStringLiteral("\u232B"), QStringLiteral("Backspace")},
        {QStringLiteral("\u2326"), QStringLiteral("Delete")},
        {QStringLiteral("\u238B"), QStringLiteral("Escape")},
        {QStringLiteral("\u2190"), QStringLiteral("Left Arrow")},
        {QStringLiteral("\u2192"), QStringLiteral("Right Arrow")},
        {QStringLiteral("\u2191"), QStringLiteral("Up Arrow")},
        {QStringLiteral("\u2193"), QStringLiteral("Down Arrow")},
        {QStringLiteral(","), QStringLiteral("Comma")},
        {QStringLiteral("."), QStringLiteral("Period")},
        {QStringLiteral("/"), QStringLiteral("Slash")},
        {QStringLiteral(";"), QStringLiteral("Semicolon")},
        {QStringLiteral("'"), QStringLiteral("Quote")},
        {QStringLiteral("`"), QStringLiteral("Grave")},
        {QStringLiteral("["), QStringLiteral("Left Bracket")},
        {QStringLiteral("]"), QStringLiteral("Right Bracket")},
        {QStringLiteral("-"), QStringLiteral("Minus")},
        {QStringLiteral("="), QStringLiteral("Equals")},
        {QStringLiteral("\\"), QStringLiteral("Backslash")},
        {QStringLiteral("Space"), QStringLiteral("Space")},
        {QStringLiteral("\u2423"), QStringLiteral("Space")},
    };
    return words;
}

// The word joiner: invisible, and it keeps "[[" and "](" from ever standing together.
const QChar joiner(0x2060);

// The words of a subtitle in the key-sentence markup: words as written, key combinations as this
// desktop names them ("Shift+Super+4"), links by their title.
QString subtitleWords(const QString& markup) {
    QStringList words;
    for (const KeySentence::Piece& piece : KeySentence::parse(markup)) {
        switch (piece.kind) {
        case KeySentence::Piece::Kind::word:
            words << piece.text;
            break;
        case KeySentence::Piece::Kind::keys:
            // The leading and trailing characters are joined on without a blank; only whole pieces
            // are parted by one below.
            words << piece.leading + PlatformWords::spokenCombo(KeyCaps::caps(piece.text)) + piece.trailing;
            break;
        case KeySentence::Piece::Kind::link:
            words << piece.text + piece.trailing;
            break;
        }
    }
    // Takes out the joiners that escaped() put in, so they reach neither the screen nor a screen
    // reader.
    return words.join(QLatin1Char(' ')).remove(joiner);
}

// ---- Drawing

QColor inkColor(Ink ink, const QWidget* widget) {
    switch (ink) {
    case Ink::warn:
        return Deck::color(Deck::Token::warnMenu, widget);
    case Ink::white:
        return Qt::white;
    case Ink::accent:
        return Deck::color(Deck::Token::accent, widget);
    }
    return Deck::color(Deck::Token::ink, widget);
}

// A tint makes the title bold as well. Measuring and painting both take the font from here, so the
// width always fits the weight.
QFont titleFont(const Row& row) {
    QFont font = Deck::body();
    if (row.bold || row.tint) font.setWeight(QFont::Bold);
    return font;
}

// The second line: the title's size less 2 points, regular.
QFont subtitleFont(const Row& row) {
    // QFontInfo gives a pixel size even for a font set in points, where QFont::pixelSize() would
    // answer -1.
    return Deck::systemFont(QFontInfo(titleFont(row)).pixelSize() - 2);
}

// The height of a row's first line: at least a key cap's.
qreal firstLine(const Row& row) {
    // The cap height counts for rows without caps too, so giving a row caps doesn't change its
    // height.
    return qMax<qreal>(Style::capHeight, QFontMetricsF(titleFont(row)).height());
}

// A text reports a height of 0, as only its width is used. That is why paintRow() asks isEmpty()
// for caps but compares the width for a text.
QSizeF trailingSize(const Row& row) {
    switch (row.trailing.kind) {
    case Trailing::Kind::keys:
        return capsSize(row.trailing.caps);
    case Trailing::Kind::text:
        return QSizeF(qCeil(QFontMetricsF(trailingFont(row.trailing)).horizontalAdvance(row.trailing.text)), 0);
    case Trailing::Kind::none:
        break;
    }
    // A default QSizeF is -1 by -1, not 0 by 0, so callers have to test for a width above 0 before
    // they add it.
    return {};
}

// Adds up the widths that paintRow() spends. The wider of title and subtitle counts, and the
// trailing part is added to that, even though the subtitle is drawn below it.
QSizeF rowSize(const Row& row, bool submenu) {
    const qreal slot = row.symbol.isEmpty() ? 0 : Style::iconSlot;
    qreal text = QFontMetricsF(titleFont(row)).horizontalAdvance(row.title);
    qreal height = Style::padVertical * 2 + firstLine(row);
    if (row.subtitle) {
        const QFontMetricsF metrics(subtitleFont(row));
        text = qMax(text, metrics.horizontalAdvance(subtitleWords(*row.subtitle)));
        // The extra 1 is the gap paintRow() leaves between the two lines.
        height += metrics.height() + 1;
    }
    const qreal trailing = trailingSize(row).width();
    const qreal width = Style::padLeft + slot + qCeil(text) + (trailing > 0 ? Style::gap + trailing : 0) +
                        (submenu ? Style::arrowRoom : 0) + Style::padRight;
    return QSizeF(qCeil(width), qCeil(height));
}

// A symbol's picture, drawn once per symbol, size and colour: the rows are drawn again on every
// change, and the symbols are few.
QPixmap symbolPixmap(const QString& symbol, int size, const QColor& tint, qreal ratio) {
    static QHash<QString, QPixmap> drawn;
    // Everything that changes the pixels has to be in the key. HexArgb keeps apart two tints that
    // differ only in opacity.
    const QString key = symbol + QLatin1Char('/') + QString::number(size) + QLatin1Char('/') +
                        tint.name(QColor::HexArgb) + QLatin1Char('/') + QString::number(ratio);
    auto it = drawn.constFind(key);
    if (it != drawn.constEnd()) return *it;
    // Drops the whole cache once it holds more than 512 pictures; new tints and ratios keep making
    // new keys, so it would otherwise grow as long as the program runs.
    if (drawn.size() > 512) drawn.clear();
    return drawn.insert(key, Symbols::pixmap(symbol, size, tint, ratio)).value();
}

// The symbol of a row in its slot; two colours draw a disc in the second and the symbol's glyph in
// the first.
void paintIcon(QPainter& painter, const QRectF& slot, const Row& row, const QColor& ink, bool lit,
               const QWidget* widget) {
    const qreal size = Style::iconSize;
    const QRectF box(slot.left(), slot.center().y() - size / 2, size, size);
    const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
    if (row.symbolColors.size() >= 2) {
        QColor glyph = inkColor(row.symbolColors[0], widget);
        QColor disc = inkColor(row.symbolColors[1], widget);
        if (lit) {
            glyph = Qt::white;
            // White at 89 of 255, about 35%, so the accent fill of the lit row shows through the
            // disc.
            disc = QColor(255, 255, 255, 89);
        }
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        painter.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.restore();
        QString symbol = row.symbol;
        // The disc is already drawn, so only the glyph is asked for: "bolt.circle.fill" becomes
        // "bolt".
        symbol.replace(QStringLiteral(".circle.fill"), QString());
        const int inner = qRound(size * 0.7);
        // The empty source rectangle stands for the whole pixmap, so its pixel size needn't be
        // worked out here.
        painter.drawPixmap(
            QRectF(box.center().x() - inner / 2.0, box.center().y() - inner / 2.0, inner, inner),
            symbolPixmap(symbol, inner, glyph, ratio), QRectF());
        return;
    }
    painter.drawPixmap(box, symbolPixmap(row.symbol, int(size), ink, ratio), QRectF());
}

// Call it only for a row with a subtitle: the optional is read without a check.
void paintSubtitle(QPainter& painter, const QRectF& area, const Row& row, const QColor& ink) {
    painter.setFont(subtitleFont(row));
    painter.setPen(ink);
    const QFontMetricsF metrics(subtitleFont(row));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(subtitleWords(*row.subtitle), Qt::ElideRight, area.width()));
}

void paintArrow(QPainter& painter, const QRectF& room, const QColor& ink) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(ink, 1.4);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    const QPointF c = room.center();
    QPainterPath chevron;
    chevron.moveTo(c.x() - 2, c.y() - 4);
    chevron.lineTo(c.x() + 2, c.y());
    chevron.lineTo(c.x() - 2, c.y() + 4);
    painter.drawPath(chevron);
    painter.restore();
}

// Lays the first line out from both ends. The symbol moves x to the right, the arrow and then the
// trailing part move `right` to the left, and the title is cut to what remains between them.
void paintRow(QPainter& painter, const QStyleOptionMenuItem& option, const Row& row, const QWidget* widget) {
    const QRectF r = option.rect;
    const bool enabled = option.state & QStyle::State_Enabled;
    // The selected row can be a disabled one; it then keeps its faded look and gets no accent
    // fill.
    const bool lit = enabled && (option.state & QStyle::State_Selected);
    const bool submenu = option.menuItemType == QStyleOptionMenuItem::SubMenu;
    if (lit) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        Deck::fillRounded(painter, r.adjusted(4, 1, -4, -1), 5, Deck::color(Deck::Token::accent, widget));
        painter.restore();
    }
    QColor ink = Deck::color(Deck::Token::ink, widget);
    QColor muted = Deck::color(Deck::Token::muted, widget);
    if (row.tint)
        ink = inkColor(*row.tint, widget);
    else if (row.destructive)
        ink = inkColor(Ink::warn, widget);
    // Being lit overrides the tint and the warning colour chosen above, which would be hard to
    // read on the accent fill. A disabled row loses them too, for the faded muted colour.
    if (lit) {
        ink = Deck::color(Deck::Token::onAccent, widget);
        muted = ink;
        muted.setAlphaF(0.85f);
    } else if (!enabled) {
        ink = muted;
        ink.setAlphaF(0.6f);
    }

    const qreal line = firstLine(row);
    const QRectF first(r.left(), r.top() + Style::padVertical, r.width(), line);
    qreal x = r.left() + Style::padLeft;
    if (!row.symbol.isEmpty()) {
        paintIcon(painter, QRectF(x, first.top(), Style::iconSlot, line), row, ink, lit, widget);
        x += Style::iconSlot;
    }
    qreal right = r.right() - Style::padRight;
    if (submenu) {
        // The first 4 of the arrow's room stay empty, as a gap before the arrow.
        paintArrow(painter, QRectF(right - Style::arrowRoom + 4, first.top(), Style::arrowRoom - 4, line),
                   ink);
        right -= Style::arrowRoom;
    }
    const QSizeF trailing = trailingSize(row);
    if (row.trailing.kind == Trailing::Kind::keys && !trailing.isEmpty()) {
        paintCaps(painter, QPointF(right - trailing.width(), first.top() + (line - Style::capHeight) / 2),
                  row.trailing.caps, lit, enabled, widget);
        // rowSize() reserves a whole gap and only half of it is spent here, which leaves the title
        // some slack before rounding could cut it.
        right -= trailing.width() + Style::gap / 2;
    } else if (row.trailing.kind == Trailing::Kind::text && trailing.width() > 0) {
        painter.setFont(trailingFont(row.trailing));
        painter.setPen(row.trailing.strong ? ink : muted);
        painter.drawText(QRectF(right - trailing.width(), first.top(), trailing.width(), line),
                         Qt::AlignRight | Qt::AlignVCenter, row.trailing.text);
        right -= trailing.width() + Style::gap / 2;
    }
    const QFont font = titleFont(row);
    painter.setFont(font);
    painter.setPen(ink);
    // Held at 0 because in a narrow menu `right` can end up to the left of x.
    const QRectF titleRect(x, first.top(), qMax<qreal>(0, right - x), line);
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(font).elidedText(row.title, Qt::ElideRight, titleRect.width()));
    if (row.subtitle) {
        const qreal top = first.bottom() + 1;
        // Runs on beneath the trailing part and the arrow to the row's padding, since those take
        // up only the first line.
        const QRectF area(x, top, qMax<qreal>(0, r.right() - Style::padRight - x),
                          QFontMetricsF(subtitleFont(row)).height());
        paintSubtitle(painter, area, row, muted);
    }
}

// The application's style with the menu's own panel, separators and rows.
class RowStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        switch (metric) {
        // Room for the 1-wide border that PE_FrameMenu draws below.
        case PM_MenuPanelWidth:
            return 1;
        case PM_MenuHMargin:
            return 0;
        case PM_MenuVMargin:
            return 5;
        // Submenus stand clear of their parent; RowMenu::showEvent() places them by the same rule.
        case PM_SubMenuOverlap:
            return 0;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        switch (hint) {
        // No flash and no fade, so closing the menu doesn't wait for an effect.
        case SH_Menu_FlashTriggeredItem:
        case SH_Menu_FadeOutOnHide:
            return 0;
        case SH_Menu_KeyboardSearch:
            return 1;
        default:
            return QProxyStyle::styleHint(hint, option, widget, data);
        }
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        switch (element) {
        case PE_PanelMenu:
            painter->fillRect(option->rect, Deck::color(Deck::Token::card, widget));
            return;
        case PE_FrameMenu:
            painter->save();
            painter->setPen(Deck::color(Deck::Token::cardBorder, widget));
            // Half a pixel in on each side, so that the 1-wide pen covers the outermost pixels
            // instead of being cut in half by the edge.
            painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
            painter->restore();
            return;
        default:
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        // These parts hold no row, so the card colour is all they need; left to the base style
        // they could stand out from the panel.
        if (element == CE_MenuEmptyArea || element == CE_MenuScroller || element == CE_MenuTearoff) {
            painter->fillRect(option->rect, Deck::color(Deck::Token::card, widget));
            return;
        }
        if (element != CE_MenuItem) return QProxyStyle::drawControl(element, option, painter, widget);
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (!item) return;
        painter->save();
        // The whole rectangle is filled first, because paintRow() fills only lit rows, and those
        // with an inset, rounded shape that leaves the corners open.
        painter->fillRect(option->rect, Deck::color(Deck::Token::card, widget));
        if (item->menuItemType == QStyleOptionMenuItem::Separator) {
            // Floored so that the line fills one row of pixels: for a separator 9 tall from 0, the
            // centre is 4.5 and the line runs from 4 to 5.
            const qreal y = QRectF(option->rect).center().y();
            painter->fillRect(QRectF(option->rect.left() + Style::padLeft, qFloor(y),
                                     option->rect.width() - 2 * Style::padLeft, 1),
                              Deck::color(Deck::Token::hairline, widget));
        } else if (const std::optional<Row> row = rowOf(RowMenu::actionOf(option))) {
            paintRow(*painter, *item, *row, widget);
        } else {
            // An action without a Row is drawn as a row with only a title. QMenu puts the shortcut
            // after a tab, so "Open\tCtrl+O" gives "Open".
            Row plain;
            plain.title = item->text.section(QLatin1Char('\t'), 0, 0);
            paintRow(*painter, *item, plain, widget);
        }
        painter->restore();
    }

    // Has to find the row, or the plain title, just as drawControl() does; otherwise a row would
    // be measured for something other than what it draws.
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        if (type != CT_MenuItem) return QProxyStyle::sizeFromContents(type, option, size, widget);
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (!item) return size;
        // A width of 1 leaves the menu's width to its other rows.
        if (item->menuItemType == QStyleOptionMenuItem::Separator) return QSize(1, int(Style::separator));
        const bool submenu = item->menuItemType == QStyleOptionMenuItem::SubMenu;
        if (const std::optional<Row> row = rowOf(RowMenu::actionOf(option)))
            return rowSize(*row, submenu).toSize();
        Row plain;
        plain.title = item->text.section(QLatin1Char('\t'), 0, 0);
        // rowSize() has already rounded up, so toSize() can't take anything off.
        return rowSize(plain, submenu).toSize();
    }
};

// A row as screen readers meet it: a menu item named by the row's accessible title, with its value
// (the caps read as words, or the right-hand text), also readable as the item's text.
class RowAccessible final : public QAccessibleInterface,
                            public QAccessibleActionInterface,
                            public DeckReadOnlyText {
public:
    RowAccessible(QAction* action, QMenu* owner) : m_action(action), m_owner(owner) {}

    // A screen reader can hold on to this interface after the action or the menu is destroyed. The
    // QPointers then turn null, and the methods that use both objects check here first.
    bool isValid() const override { return m_action && m_owner; }
    QObject* object() const override { return m_action; }
    QWindow* window() const override { return m_owner ? m_owner->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_owner); }
    // The row's submenu, if it has one, is its only child; child(), childAt() and indexOfChild()
    // build on this count.
    int childCount() const override { return m_action && m_action->menu() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 && childCount() ? QAccessible::queryAccessibleInterface(m_action->menu()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && childCount() && child->object() == m_action->menu() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        QAccessibleInterface* menu = child(0);
        return menu && menu->rect().contains(x, y) ? menu : nullptr;
    }
    QAccessible::Role role() const override { return QAccessible::MenuItem; }
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = m_owner->actionGeometry(m_action);
        // actionGeometry() is in the menu's own coordinates, while accessible rectangles are in
        // those of the screen.
        return r.translated(m_owner->mapToGlobal(QPoint(0, 0)));
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) return s;
        s.invisible = !m_owner->isVisible() || !m_action->isVisible();
        s.focused = m_owner->activeAction() == m_action;
        s.disabled = !m_action->isEnabled();
        s.hasPopup = m_action->menu() != nullptr;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        const std::optional<Row> row = rowOf(m_action);
        if (!row) return {};
        if (t == QAccessible::Name) return accessibleTitle(*row);
        if (t == QAccessible::Value) return value();
        if (t == QAccessible::Accelerator && m_action->shortcut().count())
            return m_action->shortcut().toString(QKeySequence::NativeText);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        // The caller gets a bare void*, so the cast to the exact base has to happen here: with
        // several base classes, each one sits at its own address inside the object.
        if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override {
        if (!isValid()) return {};
        return {m_action->menu() ? showMenuAction() : pressAction()};
    }
    void doAction(const QString& name) override {
        if (!isValid() || !m_action->isEnabled()) return;
        if (name == pressAction()) {
            m_action->trigger();
        } else if (name == showMenuAction() && m_action->menu()) {
            // Works as a toggle. An open submenu is hidden; otherwise making the row the active
            // one opens it.
            if (m_action->menu()->isVisible())
                m_action->menu()->hide();
            else
                m_owner->setActiveAction(m_action);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

protected:
    // The value as read-only text.
    QString readOnlyText() const override { return value(); }

private:
    // Feeds both the Value text and the read-only text interface, so the two can't differ.
    QString value() const {
        const std::optional<Row> row = rowOf(m_action);
        return row ? accessibleValue(*row).value_or(QString()) : QString();
    }

    QPointer<QAction> m_action;
    QPointer<QMenu> m_owner;
};

// Qt may call this for any object it needs an interface for. Null means "not mine" and leaves the
// object to others, so only actions that carry a Row and are shown in a RowMenu get one.
QAccessibleInterface* rowFactory(const QString&, QObject* object) {
    auto* action = qobject_cast<QAction*>(object);
    if (!action || !rowOf(action)) return nullptr;
    // An action shown in several row menus is tied to the first one found, whose geometry and
    // active row then speak for it.
    for (QObject* shown : action->associatedObjects())
        if (auto* menu = qobject_cast<RowMenu*>(shown)) return new RowAccessible(action, menu);
    return nullptr;
}

QStyle* rowStyle() {
    // One style serves all the menus. QWidget::setStyle() takes no ownership, so the application
    // becomes its parent; when that takes the style with it, the QPointer turns null and the next
    // call makes a new one.
    static QPointer<QStyle> style;
    if (!style) {
        style = new RowStyle;
        style->setParent(qApp);
    }
    return style;
}

} // namespace

// ---- Key caps

QString capText(const QString& cap) {
    return KeyCap::shown(cap);
}

QFont capFont(const QString& cap) {
    static const QSet<QString> glyphs{
        QStringLiteral("\u2303"), QStringLiteral("\u2325"), QStringLiteral("\u21E7"), QStringLiteral("\u2318"),
        QStringLiteral("\u21EA"), QStringLiteral("\u21E5"), QStringLiteral("\u21A9"), QStringLiteral("\u23CE"),
        QStringLiteral("\u232B"), QStringLiteral("\u2326"), QStringLiteral("\u238B"), QStringLiteral("\u2190"),
        QStringLiteral("\u2192"), QStringLiteral("\u2191"), QStringLiteral("\u2193"), QStringLiteral("\u22EF"),
    };
    // A glyph drawn as itself takes the glyph font; a modifier this desktop names by a word
    // ("Ctrl", "Super") takes the name font, as letters, digits and key names do.
    const QString text = capText(cap);
    if (glyphs.contains(cap) && text == cap) return Deck::systemFont(14, QFont::Medium);
    return Deck::systemFont(12, QFont::DemiBold);
}

QFont trailingFont(const Trailing& trailing) {
    return Deck::systemFont(12, QFont::Normal, !trailing.words);
}

// A cap is never narrower than it is tall, so a single letter doesn't get a sliver of a key. A
// name 41.3 wide gives 42 + 8 = 50, with 4 on each side of it, unless the cap height is more.
QList<qreal> capWidths(const QStringList& caps) {
    QList<qreal> out;
    for (const QString& cap : caps)
        out << qMax<qreal>(Style::capHeight,
                           qCeil(QFontMetricsF(capFont(cap)).horizontalAdvance(capText(cap))) + 8);
    return out;
}

QSizeF capsSize(const QStringList& caps) {
    // Without this return an empty list would count -1 gaps and give a negative width.
    if (caps.isEmpty()) return {};
    qreal width = Style::capGap * qreal(caps.size() - 1);
    for (const qreal w : capWidths(caps))
        width += w;
    return QSizeF(width, Style::capHeight);
}

// Steps through the caps with the same widths and gaps that capsSize() adds up, so a row that
// starts at its right edge less that size ends exactly on the edge.
void paintCaps(QPainter& painter, const QPointF& topLeft, const QStringList& caps, bool lit, bool enabled,
               const QWidget* widget) {
    const QColor label = Deck::color(Deck::Token::ink, widget);
    const QColor selected = Deck::color(Deck::Token::onAccent, widget);
    const auto faded = [](QColor c, qreal opacity) {
        // Multiplies the alpha instead of setting it, so a colour that is already translucent
        // stays in proportion.
        c.setAlphaF(float(c.alphaF() * opacity));
        return c;
    };
    const QColor text = lit ? selected : faded(label, enabled ? 0.85 : 0.35);
    const QList<qreal> widths = capWidths(caps);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    qreal x = topLeft.x();
    for (int i = 0; i < caps.size(); ++i) {
        const QRectF box(x, topLeft.y(), widths.at(i), Style::capHeight);
        const QRectF edge = box.adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(lit ? faded(selected, 0.7) : faded(label, 0.5), 1));
        // A lit cap is only an outline, and the accent fill shows through it.
        painter.setBrush(lit ? QBrush(Qt::NoBrush) : QBrush(faded(label, 0.06)));
        painter.drawRoundedRect(edge, Style::capCornerRadius, Style::capCornerRadius);
        const QFont font = capFont(caps.at(i));
        const QFontMetricsF metrics(font);
        const QString shown = capText(caps.at(i));
        painter.setFont(font);
        painter.setPen(text);
        const qreal w = metrics.horizontalAdvance(shown);
        // drawText() wants the baseline: the top of the centred text plus the ascent. For a centre
        // at 10, a height of 14 and an ascent of 11, that is 10 - 7 + 11 = 14.
        painter.drawText(QPointF(box.center().x() - w / 2, box.center().y() - metrics.height() / 2 + metrics.ascent()),
                         shown);
        x += widths.at(i) + Style::capGap;
    }
    painter.restore();
}

QString spoken(const QStringList& caps) {
    QStringList words;
    for (const QString& cap : caps)
        words << capWords().value(cap, cap);
    return words.join(QLatin1Char(' '));
}

// For plain text that goes into a subtitle's markup. A joiner follows each bracket, so "[[" no
// longer stands together and isn't taken for key caps; subtitleWords() takes the joiners out
// again.
QString escaped(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        out += c;
        if (c == QLatin1Char('[') || c == QLatin1Char(']')) out += joiner;
    }
    return out;
}

// The title "Copy" with the subtitle "To the clipboard" is read as "Copy. To the clipboard".
QString accessibleTitle(const Row& row) {
    if (!row.subtitle) return row.title;
    return row.title + QStringLiteral(". ") + subtitleWords(*row.subtitle);
}

// The spoken text goes before what is drawn, so that a bare mark can be read as a word. A row with
// nothing on the right gives no value, which is not the same as an empty one.
std::optional<QString> accessibleValue(const Row& row) {
    if (row.spokenTrailing) return row.spokenTrailing;
    switch (row.trailing.kind) {
    case Trailing::Kind::keys:
        return spoken(row.trailing.caps);
    case Trailing::Kind::text:
        return row.trailing.text;
    case Trailing::Kind::none:
        break;
    }
    return std::nullopt;
}

// Replaces whatever the row had on its right, and gives the check mark a word to be read by.
void markReached(Row& row) {
    row.trailing = Trailing::mark(QStringLiteral("\u2713"));
    row.spokenTrailing = QStringLiteral("Sent");
}

// Sets the spoken text as well, or one left from an earlier markReached() would still be read
// instead of the reason.
void markNotSetUp(Row& row, const QString& why) {
    row.trailing = Trailing::note(why);
    row.spokenTrailing = why;
}

// Gives the title the warning colour, unless the row also has a tint, which paintRow() puts first.
void markDestructive(Row& row) {
    row.destructive = true;
}

void apply(const Row& row, QAction* action) {
    if (!action) return;
    const QVariant old = action->property(rowProperty);
    // An equal row ends here, so applying the same row again doesn't make the menus measure
    // anything.
    if (old.isValid() && old.value<Row>() == row) return;
    // The action's own text is its plain title: one given before the row stays (a kept shot's
    // caption, a destination's label); else it follows the row's title.
    const bool ownTitle =
        !action->text().isEmpty() && (!old.isValid() || action->text() != old.value<Row>().title);
    // The row is stored before the text changes, because setText() makes the action announce a
    // change by itself, and menus that answer it should already find the new row.
    action->setProperty(rowProperty, QVariant::fromValue(row));
    // When the title goes from "Start" to "Stop", an action still called "Start" follows it, while
    // one called "Shot 3" keeps its name.
    if (!ownTitle) action->setText(row.title);
    // The menus showing the action measure it again (a changed property alone tells them nothing).
    QActionEvent changed(QEvent::ActionChanged, action);
    // Sent directly and not posted: the event lives on the stack, and it is handled before apply()
    // returns.
    for (QObject* shown : action->associatedObjects())
        QCoreApplication::sendEvent(shown, &changed);
}

// Hands out a copy, so changing it does nothing to the menu until it goes back through apply().
std::optional<Row> rowOf(const QAction* action) {
    if (!action) return std::nullopt;
    const QVariant value = action->property(rowProperty);
    if (!value.isValid()) return std::nullopt;
    return value.value<Row>();
}

// The row's title goes before the action's text, as the two differ when apply() has kept the
// action's own.
QString title(const QAction* action) {
    if (const std::optional<Row> row = rowOf(action)) return row->title;
    return action ? action->text() : QString();
}

RowMenu::RowMenu(QWidget* parent) : QMenu(parent) {
    Deck::initialize();
    // The initialiser of a static runs once, so the factory is installed with the first menu and
    // not again for each later one.
    static const bool accessible = [] {
        QAccessible::installFactory(rowFactory);
        return true;
    }();
    Q_UNUSED(accessible)
    setStyle(rowStyle());
    setFont(Deck::body());
}

// The counterpart of initStyleOption(). The cast gives null when the style object isn't an action,
// and the style then falls back to the option's text.
const QAction* RowMenu::actionOf(const QStyleOption* option) {
    return option ? qobject_cast<const QAction*>(option->styleObject) : nullptr;
}

// Tries three things in turn: a shortcut in this menu or one it was opened from, then type-ahead,
// then QMenu's own keys.
void RowMenu::keyPressEvent(QKeyEvent* event) {
    const QKeySequence pressed(event->keyCombination());
    QList<QMenu*> chain;
    // Goes up through the parents, passing over those that aren't menus, so that a submenu also
    // answers to the shortcuts of the menus above it. Its own come first.
    for (QWidget* w = this; w; w = w->parentWidget())
        if (auto* menu = qobject_cast<QMenu*>(w)) chain << menu;
    for (QMenu* menu : chain)
        for (QAction* action : menu->actions()) {
            if (action->shortcut().isEmpty() || action->shortcut() != pressed) continue;
            // The search goes on past a hidden or disabled action, so another one with the same
            // shortcut can still run.
            if (!action->isVisible() || !action->isEnabled()) continue;
            // The whole chain is hidden before the action runs, so its work starts with the menus
            // closed.
            for (QMenu* open : chain)
                open->hide();
            action->trigger();
            return;
        }
    const QString text = event->text();
    const bool typing = !m_typed.isEmpty() && m_lastTyped.isValid() &&
                        m_lastTyped.elapsed() <= QApplication::keyboardInputInterval();
    // A space chooses the lit row, except once typing has begun: then it is part of what is typed
    // ("capture sc"), as in the desktop's own menus.
    const bool typed = text.size() == 1 && (text.at(0).isLetterOrNumber() || (typing && text.at(0) == u' '));
    // Shift may be held for capitals. With any other modifier, the key isn't typing and goes to
    // QMenu.
    if ((event->modifiers() & ~Qt::ShiftModifier) == 0 && typed) {
        if (!typing) m_typed.clear();
        // Restarted with each key, so the limit applies to the pause between two keys and not to
        // the whole word.
        m_lastTyped.start();
        m_typed += text;
        QAction* row = typedRow();
        // With the rows "Area" and "Window", "a" lights the first. A quick "w" makes "aw", which
        // starts no title, so "w" alone is tried and lights the second.
        if (!row && m_typed.size() > 1) {
            m_typed = text; // no row goes on so: a new word
            row = typedRow();
        }
        if (row) highlight(row);
        // A typed key ends here even when no row matches, so QMenu doesn't run a search of its own
        // with it.
        return;
    }
    QMenu::keyPressEvent(event);
}

void RowMenu::highlight(QAction* row) {
    // The menu's own arrow keys move the highlight without opening the submenu of a row they pass
    // or land on (choosing a row directly would open it, and the keys typed next would go there).
    const QList<QAction*> all = actions();
    const qsizetype to = all.indexOf(row);
    // The active row is looked up anew in each round, since one key press can skip separators. The
    // limit on the steps ends the loop if the row can't be reached.
    for (qsizetype steps = 0; activeAction() != row && steps <= all.size(); ++steps) {
        const qsizetype from = all.indexOf(activeAction());
        // With no active row, indexOf() gives -1 and the walk starts with Down.
        QKeyEvent step(QEvent::KeyPress, from < 0 || to > from ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier);
        // Goes to QMenu's handler and not to this class's, which would look for shortcuts and
        // typing first.
        QMenu::keyPressEvent(&step);
    }
}

// Pure geometry in screen coordinates. QRect::right() is the last pixel inside, hence the added
// 1s: a parent 200 wide from 100 has its right() at 299, so a submenu starts at 300, or, if 80
// wide and on the left, at 20.
QPoint RowMenu::besideParent(const QRect& parent, const QPoint& proposed, const QSize& size,
                             const QRect& available, bool leftFirst) {
    const int right = parent.right() + 1;
    const int left = parent.left() - size.width();
    const bool rightFits = right + size.width() <= available.right() + 1;
    const bool leftFits = left >= available.left();
    // When neither side fits: on a screen from 0 to 799, a parent from 300 to 599 leaves 200 on
    // the right and 300 on the left, so a submenu 400 wide goes to 0 and covers part of the
    // parent.
    int x;
    // leftFirst is a wish, not a rule: if the left has no room, the right is still tried. Without
    // it, the left is taken only when the right doesn't fit.
    if (leftFirst ? leftFits : !rightFits && leftFits)
        x = left;
    else if (rightFits)
        x = right;
    else // no room on either side: the side with more, kept on the screen
        x = available.right() + 1 - right >= parent.left() - available.left()
                ? std::max(available.left(), available.right() + 1 - size.width())
                : available.left();
    // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp()
    // doesn't allow. A menu taller than the screen thus starts at the top.
    const int y = std::clamp(proposed.y(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - size.height()));
    return {x, y};
}

QPoint RowMenu::besideButton(const QRect& button, const QSize& size, const QRect& available, int gap) {
    const int below = button.bottom() + 1 + gap;
    const int above = button.top() - gap - size.height();
    const bool belowFits = below + size.height() <= available.bottom() + 1;
    const bool aboveFits = above >= available.top();
    // Below is the first choice. For a button 30 tall at 700, a gap of 4 and a menu 100 tall on a
    // screen 768 tall, below would run from 734 to 834, so the menu goes above, at 596.
    int y = below;
    if (!belowFits && aboveFits)
        y = above;
    else if (!belowFits) // no room either way: the side with more
        y = available.bottom() + 1 - below >= button.top() - available.top() ? below : above;
    // Lines up with the button's left edge, moved in as far as needed to keep the menu's right
    // side on the screen.
    const int x = std::clamp(button.left(), available.left(),
                             std::max(available.left(), available.right() + 1 - size.width()));
    return {x, y};
}

void RowMenu::popupAsWindow(const QPoint& globalPos) {
    // Done once for each menu: the flags and connections last, and connecting again would run the
    // slots twice on every later opening.
    if (!m_window) {
        m_window = true;
        // A window the window manager keeps, without a frame, above the others and with no
        // taskbar entry.
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &RowMenu::focusMoved);
        // Qt closes only popups when a row is chosen; this window closes itself, with the menus
        // opened from it, whatever row of theirs was chosen.
        connect(this, &QMenu::triggered, this, &RowMenu::closeAll);
    }
    // Cleared before each opening and ahead of popup(), which may already move the focus. Left
    // true from last time, it would make focusMoved() take the first report of no focused window
    // as a reason to close.
    m_hadKeyboard = false;
    popup(globalPos);
    raise();
    activateWindow();
}

void RowMenu::closeAll() {
    // findChildren() searches all levels, so submenus opened from submenus are found too.
    for (QMenu* menu : findChildren<QMenu*>())
        if (menu->isVisible()) menu->hide();
    hide();
}

// Runs `work` once the window manager has let go of the menu's window, or at the first look after
// goneLimitMs if it hasn't. A menu opened as a plain popup has nothing to wait for and runs it at
// once.
void RowMenu::whenGone(std::function<void()> work) {
    xcb_connection_t* c = m_window ? X11Keys::connection() : nullptr;
    // The created flag is tested before winId(), which would otherwise make a native window for a
    // menu that has none.
    if (!c || !testAttribute(Qt::WA_WState_Created)) return work();
    const quint32 window = quint32(winId());
    // A child of the menu: if the menu is destroyed while waiting, the timer goes with it and
    // `work` is not run.
    auto* look = new QTimer(this);
    look->setInterval(goneLookMs);
    QElapsedTimer since;
    since.start();
    const auto lookNow = [this, c, window, look, since, work = std::move(work)] {
        // A query without an answer counts as gone, so a lost reply can't hold the work back.
        if (X11Keys::managed(c, window).value_or(false) && since.elapsed() < goneLimitMs) return;
        look->deleteLater();
        work();
    };
    connect(look, &QTimer::timeout, this, lookNow);
    look->start();
}

void RowMenu::focusMoved(QWindow* now) {
    // The connection stays after the menu has closed, so focus changes also arrive while it is
    // hidden and have to be ignored then.
    if (!m_window || !isVisible()) return;
    // The menu keeps the focus while it is on the menu or on a submenu opened from it; anywhere
    // else (another window of the application, or none: another program's window) closes it.
    if (now)
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->windowHandle() == now)
                for (QWidget* w = window; w; w = w->parentWidget())
                    if (w == this) {
                        // From here on, a report that no window has the focus closes the menu. A
                        // submenu that gets the focus counts as well.
                        m_hadKeyboard = true;
                        return;
                    }
    // No window of the application's having the keyboard is news only once the menu has had it.
    // Before that it is the late word on the window that had it before the menu opened (the toolkit
    // waits a moment after such a window loses the keyboard before it says that none has it), while
    // the window manager has yet to give the menu the keyboard.
    if (!now && !m_hadKeyboard) return;
    hide();
}

void RowMenu::showEvent(QShowEvent* event) {
    // Otherwise a key pressed soon after reopening could carry on the word typed last time.
    m_typed.clear();
    // A submenu opens beside the menu it came from, never over it; it goes on the way its parent went
    // (to the left when the parent opened to the left of its own parent).
    auto* parentMenu = qobject_cast<QMenu*>(parentWidget());
    // Only a menu opened from its row in a visible parent is moved; one that merely has a menu as
    // its parent stays where it was put.
    if (parentMenu && parentMenu->isVisible() && parentMenu->actions().contains(menuAction())) {
        const QRect parent = parentMenu->geometry();
        bool leftFirst = false;
        if (auto* grand = qobject_cast<QMenu*>(parentMenu->parentWidget()); grand && grand->isVisible())
            leftFirst = parent.left() < grand->geometry().left();
        const QScreen* screen = parentMenu->screen();
        // Without a screen to ask, the area of the two menus together gives the placement some
        // bounds.
        const QRect available = screen ? screen->availableGeometry() : parent.united(geometry());
        const QPoint place = besideParent(parent, pos(), size(), available, leftFirst);
        if (place != pos()) move(place);
    }
    // Closed, a menu that had the keyboard hands it on: to the window that had it before, not to
    // another window of the application (the settings window), as a window of its group would.
    if (m_window)
        if (xcb_connection_t* c = X11Keys::connection()) X11Keys::leaveGroup(c, quint32(winId()));
    QMenu::showEvent(event);
}

// The first match in the menu's order wins. Every title starts with an empty text, so m_typed has
// to hold something before this is called.
QAction* RowMenu::typedRow() const {
    for (QAction* action : actions())
        if (action->isVisible() && action->isEnabled() && !action->isSeparator() &&
            MenuRows::title(action).startsWith(m_typed, Qt::CaseInsensitive))
            return action;
    return nullptr;
}

void RowMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
    // The base call fills in the style object itself, so the action has to be set after it.
    QMenu::initStyleOption(option, action);
    // The row style finds the row through the action.
    option->styleObject = const_cast<QAction*>(action);
}

} // namespace MenuRows
