/*
 * Shows the current choice in a closed field and opens a scrolling list of rows in a SquarePopup.
 * DeckSelect owns the selection and the highlighted index; the rows and the list read both from it
 * when they paint and pass pointer and key events back to highlight(), choose() and listKey().
 * Opening goes through toggle(), which sets the highlight before open() builds the list. When the
 * popup reports that it has closed, both list pointers are reset, and being open means nothing
 * more than that the popup pointer is set.
 */
#include "deck/DeckSelect.h"

#include "deck/Deck.h"
#include "deck/DeckScrollBar.h"
#include "deck/SquarePopup.h"
#include "deck/Symbols.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// One choice of the open list.
class ChoiceRow final : public QWidget, public DeckAccessibleControl {
public:
    // The row keeps only its index and asks the select for title, selection and highlight each
    // time, so there is no copy to keep in step. The index must be valid, as it is used with at()
    // unchecked.
    ChoiceRow(DeckSelect* select, int index, QWidget* parent)
        : QWidget(parent), m_select(select), m_index(index) {
        setAccessibleName(select->options().at(index).first);
        setFixedHeight(DeckSelect::rowHeight);
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
    }
    bool current() const { return m_select->options().at(m_index).second == m_select->selection(); }

    QAccessible::Role accessibleRole() const override { return QAccessible::ListItem; }
    QString accessibleValue() const override { return m_select->options().at(m_index).first; }
    void accessibleStates(QAccessible::State& state) const override {
        state.selectable = true;
        state.selected = current();
        // The keyboard focus stays with the list as a whole, so the highlighted row is the one
        // reported as focused.
        state.focused = m_select->highlighted() == m_index;
    }
    QStringList accessibleActions() const override { return {QAccessibleActionInterface::pressAction()}; }
    void accessibleAction(const QString&) override { m_select->choose(m_index); }

protected:
    // The pointer moves the same highlight as the arrow keys, so there is never more than one, and
    // a key pressed next goes on from the row under the pointer.
    void enterEvent(QEnterEvent*) override { m_select->highlight(m_index); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Dragging off the row before letting go chooses nothing.
        if (rect().contains(event->position().toPoint())) m_select->choose(m_index);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_select->highlighted() == m_index)
            painter.fillRect(rect(), Deck::color(Deck::Token::well, this));
        const QColor ink = Deck::color(Deck::Token::ink, this);
        const bool tick = current();
        const int tickSide = 10;
        // Leaves 8 on each side, and 8 more before the tick. In a row 230 wide with a tick, the
        // text runs from 8 to 204 and the tick from 212 to 222.
        const qreal room = width() - 16 - (tick ? tickSide + 8 : 0);
        painter.setFont(Deck::small());
        painter.setPen(ink);
        const QString label = QFontMetricsF(Deck::small())
                                  .elidedText(m_select->options().at(m_index).first, Qt::ElideRight, room);
        painter.drawText(QRectF(8, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter, label);
        if (tick)
            painter.drawPixmap(
                QPoint(width() - 8 - tickSide, (height() - tickSide) / 2),
                Symbols::pixmap(QStringLiteral("checkmark"), tickSide, ink, devicePixelRatioF()));
    }

private:
    DeckSelect* m_select;
    int m_index;
};

} // namespace

// The list's border, drawn over the rows.
class ListBorder final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The corners outside the rounded shape take the panel's own background back.
        QPainterPath outside;
        outside.addRect(rect());
        outside = outside.subtracted(Deck::rounded(rect(), 6));
        painter.setRenderHint(QPainter::Antialiasing);
        // The rows are square and paint over the rounded corners. In a translucent window those
        // pixels are erased, so that what lies behind the window shows; otherwise the corners get
        // the card colour.
        if (window()->testAttribute(Qt::WA_TranslucentBackground)) {
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.fillPath(outside, Qt::transparent);
            // Must be restored before the border is stroked, since in Clear mode the stroke would
            // erase instead of paint.
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        } else {
            painter.fillPath(outside, Deck::color(Deck::Token::card, this));
        }
        Deck::strokeInside(painter, rect(), 6, Deck::color(Deck::Token::control, this));
    }
};

// The open list: the rows in a scroll view, clipped to the field's shape with a control border;
// it holds the keyboard while open.
class ChoiceList final : public QWidget {
public:
    // This class stands outside the unnamed namespace because the header names it as a friend and
    // as the type of m_list. It has no parent here; open() hands it to the popup.
    ChoiceList(DeckSelect* select, int width) : m_select(select) {
        setAccessibleName(select->accessibleName());
        setFocusPolicy(Qt::StrongFocus);
        m_scroll = new QScrollArea(this);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        DeckScrollBar::dress(m_scroll);
        m_scroll->setWidgetResizable(true);
        // The scroll area must not take the focus, or the arrow keys would scroll it instead of
        // reaching keyPressEvent() below.
        m_scroll->setFocusPolicy(Qt::NoFocus);
        m_scroll->viewport()->setAutoFillBackground(false);
        auto* rows = new QWidget;
        rows->setAutoFillBackground(false);
        auto* layout = new QVBoxLayout(rows);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (int i = 0; i < select->options().size(); ++i) {
            auto* row = new ChoiceRow(select, i, rows);
            m_rows.append(row);
            layout->addWidget(row);
        }
        // Takes up any spare height, so the rows stay together at the top.
        layout->addStretch(1);
        // The scroll area takes ownership of the rows here. setWidget() also turns their
        // autoFillBackground on, which is why it is switched off again after this call.
        m_scroll->setWidget(rows);
        // The rows and the scroll view draw nothing of their own: the list's card colour shows.
        rows->setAutoFillBackground(false);
        m_scroll->viewport()->setAutoFillBackground(false);
        m_scroll->setAutoFillBackground(false);
        m_border = new ListBorder(this);
        // The border covers the whole list, so the pointer has to pass through it to reach the
        // rows.
        m_border->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Comes last, because resizeEvent() uses m_scroll and m_border without checking them.
        resize(width, DeckSelect::listHeight(int(select->options().size())));
    }

    // Scrolls only as far as needed to show the row, then repaints all rows, since both the old
    // and the new highlighted row change. An index out of range, such as the -1 from
    // setSelection(), only repaints.
    void showRow(int index) {
        if (index >= 0 && index < m_rows.size()) m_scroll->ensureWidgetVisible(m_rows.at(index), 0, 0);
        for (QWidget* row : std::as_const(m_rows))
            row->update();
    }
    QScrollArea* scroll() const { return m_scroll; }
    const QList<QWidget*>& rows() const { return m_rows; }

protected:
    void resizeEvent(QResizeEvent*) override {
        m_scroll->setGeometry(rect());
        m_border->setGeometry(rect());
        // Keeps the border above the scroll area, or the rows would cover the rounded corners.
        m_border->raise();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (!m_select->listKey(event->key())) QWidget::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        Deck::fillRounded(painter, rect(), 6, Deck::color(Deck::Token::card, this));
    }

private:
    DeckSelect* m_select;
    QScrollArea* m_scroll;
    QWidget* m_border;
    QList<QWidget*> m_rows;
};

int DeckSelect::listHeight(int count) {
    // Five options give 140; eleven would give 308 and are held to 300, from where the list
    // scrolls. A negative count is treated as 0.
    return qMin(rowHeight * qMax(0, count), maxListHeight);
}

QString DeckSelect::title(const Options& options, const QVariant& selection) {
    for (const auto& option : options)
        if (option.second == selection) return option.first;
    return {};
}

int DeckSelect::startRow(const Options& options, const QVariant& selection) {
    for (int i = 0; i < options.size(); ++i)
        if (options.at(i).second == selection) return i;
    // Row 0 is returned even when there are no options; choose() and highlight() check the range
    // themselves.
    return 0;
}

// Works out the effect of a key without touching any state; listKey() carries it out. With three
// rows, Down on row 2 stays at 2 and Up on row 0 stays at 0. With no rows, Down gives min(1, -1) =
// -1, which highlight() ignores.
DeckSelect::KeyStep DeckSelect::key(int key, int highlighted, int count) {
    switch (key) {
    case Qt::Key_Up:
        return {true, qMax(highlighted - 1, 0), false, false};
    case Qt::Key_Down:
        return {true, qMin(highlighted + 1, count - 1), false, false};
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return {true, highlighted, true, false};
    case Qt::Key_Escape:
        return {true, highlighted, false, true};
    default:
        return {false, highlighted, false, false};
    }
}

DeckSelect::DeckSelect(const Options& options, const QVariant& selection, int width, QWidget* parent)
    : QWidget(parent), m_options(options), m_selection(selection), m_width(width) {
    Deck::initialize();
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(width, 28);
    setAccessibleDescription(QStringLiteral("Opens choices. Use arrow keys and Return to choose."));
}

DeckSelect::~DeckSelect() {
    if (m_popup) {
        // Disconnected first, so that closing the popup does not run the handler from open(),
        // which would repaint and emit signals from an object being destroyed.
        m_popup->disconnect(this);
        m_popup->close();
    }
}

// Only sets the value and does not emit chosen(); that is left to choose(). A value that matches
// no option leaves the field's title empty.
void DeckSelect::setSelection(const QVariant& value) {
    m_selection = value;
    update();
    // Moves the tick in an open list without scrolling it.
    if (m_list) m_list->showRow(-1);
    Deck::announceValue(this);
}

void DeckSelect::toggle() {
    if (m_popup) {
        close();
        return;
    }
    // Must come before open(), which scrolls the list to m_highlighted.
    m_highlighted = startRow(m_options, m_selection);
    open();
}

void DeckSelect::open() {
    if (!window()->isVisible()) return;
    m_list = new ChoiceList(this, m_width);
    // The popup is made 8 larger than the list in each direction.
    m_popup = new SquarePopup(this, m_list, QSize(m_width + 8, listHeight(int(m_options.size())) + 8));
    connect(m_popup, &SquarePopup::closed, this, [this] {
        // Both pointers are cleared before the signal, so showing() is already false for its
        // listeners. m_list is a plain pointer and would not become null by itself when the list
        // is deleted.
        m_popup = nullptr;
        m_list = nullptr;
        // Gives the keyboard back to the window that holds the field.
        if (window()->isVisible()) window()->activateWindow();
        update();
        Q_EMIT showingChanged(false);
    });
    // From here on keys go to the list, not to the field's own keyPressEvent().
    m_list->setFocus(Qt::PopupFocusReason);
    m_list->showRow(m_highlighted);
    update();
    Q_EMIT showingChanged(true);
}

void DeckSelect::close() {
    if (m_popup) m_popup->close();
}

void DeckSelect::choose(int index) {
    if (index < 0 || index >= m_options.size()) return;
    // The selection is set and the popup asked to close before chosen() is emitted, so a listener
    // finds the new value in place. Choosing the current row again is reported as well.
    setSelection(m_options.at(index).second);
    close();
    Q_EMIT chosen(m_selection);
}

void DeckSelect::highlight(int index) {
    // An unchanged index is dropped too, so Down on the last row neither scrolls nor repaints.
    if (index < 0 || index >= m_options.size() || index == m_highlighted) return;
    m_highlighted = index;
    if (m_list) m_list->showRow(index);
}

// Called by the list for each key press. False tells it to pass the key on to QWidget; true means
// the key is used up, even if the highlight could not move.
bool DeckSelect::listKey(int k) {
    const KeyStep step = key(k, m_highlighted, int(m_options.size()));
    if (!step.handled) return false;
    if (step.close) {
        close();
        return true;
    }
    if (step.choose) {
        choose(step.highlighted);
        return true;
    }
    highlight(step.highlighted);
    return true;
}

QSize DeckSelect::sizeHint() const {
    return QSize(m_width, 28);
}

// Without the check below, a press on the field that has just closed the list would find no popup,
// and toggle() would open it again at once.
void DeckSelect::mousePressEvent(QMouseEvent* event) {
    // The press that closed the list from outside is not a new press on the field.
    if (SquarePopup::closedByPressOn(this)) return;
    if (event->button() == Qt::LeftButton) toggle();
}

void DeckSelect::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
    case Qt::Key_Up:
        // Up and Down only open the list here and leave the selection as it is; the highlight
        // starts on the current choice, and the next key goes to the list.
        toggle();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void DeckSelect::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF whole = rect();
    Deck::fillRounded(painter, whole, 6, Deck::color(Deck::Token::card, this));
    Deck::strokeInside(painter, whole, 6, Deck::color(Deck::Token::control, this));
    // No ring while the list is open, since the list then holds the keyboard.
    if (hasFocus() && !m_popup) Deck::focusRing(painter, whole, 6, this, false);
    const int chevron = 9;
    // At a width of 230 this is 195: the text runs from 8 to 203, then a gap of 10, and the
    // chevron from 213 to 222.
    const qreal room = width() - 16 - chevron - 10;
    painter.setFont(Deck::small());
    painter.setPen(Deck::color(Deck::Token::ink, this));
    painter.drawText(QRectF(8, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(Deck::small()).elidedText(title(), Qt::ElideRight, room));
    painter.drawPixmap(QPoint(width() - 8 - chevron, (height() - chevron) / 2),
                       Symbols::pixmap(QStringLiteral("chevron.down"), chevron,
                                       Deck::color(Deck::Token::muted, this), devicePixelRatioF()));
}

void DeckSelect::accessibleStates(QAccessible::State& state) const {
    state.expandable = true;
    state.expanded = showing();
    state.collapsed = !showing();
    state.hasPopup = true;
}

QList<QObject*> DeckSelect::accessibleChildren() const {
    // The open list is a popup, which screen readers do not find among the application's windows:
    // its rows are children of the field.
    QList<QObject*> rows;
    // The result is empty while the list is closed. The rows belong to the list, so they are
    // collected anew on each call and not stored.
    if (m_list)
        for (QWidget* row : m_list->rows())
            rows.append(row);
    return rows;
}

QStringList DeckSelect::accessibleActions() const {
    return {QAccessibleActionInterface::showMenuAction(), QAccessibleActionInterface::pressAction()};
}

void DeckSelect::accessibleAction(const QString&) {
    // Both actions offered above do what a press on the field does, so the name is not looked at.
    toggle();
}
