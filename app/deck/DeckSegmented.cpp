/*
 * Builds a row of buttons on a painted track, where exactly one value is held by the parent and
 * the buttons keep no checked state. A click sets the parent's selection and then emits the
 * signal; every button works out whether it is selected by comparing its position with
 * selectedIndex() when it paints or is asked for its states. The track paints the background and
 * dividers, and arrange() places the buttons whenever the size changes.
 */
#include "deck/DeckSegmented.h"

#include "deck/Deck.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QPainter>

namespace {

constexpr int pad = 2;       // the track around the segments
constexpr qreal divider = 2; // a 1-point divider with half a point on each side

// One segment: its title in 12-point type, semibold on the accent when selected.
class Segment final : public QAbstractButton, public DeckAccessibleControl {
public:
    Segment(const QString& title, DeckSegmented* owner) : QAbstractButton(owner), m_owner(owner) {
        setText(title);
        setAccessibleName(title);
        setFocusPolicy(Qt::TabFocus);
    }
    bool selected() const {
        // The position in the parent's list is compared, not the value, so if two options hold
        // equal values only the first is shown as selected. The cast only lets indexOf() compare
        // pointers; nothing is modified.
        return m_owner->segments().indexOf(const_cast<Segment*>(this)) == m_owner->selectedIndex();
    }

    QAccessible::Role accessibleRole() const override { return QAccessible::RadioButton; }
    QString accessibleValue() const override { return text(); }
    void accessibleStates(QAccessible::State& state) const override {
        state.checkable = true;
        state.checked = selected();
        state.selected = selected();
    }
    QStringList accessibleActions() const override { return {QAccessibleActionInterface::pressAction()}; }
    // Goes through click(), so a press from a screen reader sets the selection and emits the
    // signal just as the pointer does.
    void accessibleAction(const QString&) override { click(); }

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool on = selected();
        if (on) Deck::fillRounded(painter, rect(), 5, Deck::color(Deck::Token::accent, this));
        QFont font = Deck::systemFont(12, on ? QFont::DemiBold : QFont::Medium);
        // Shrinks to 85 % before the title is cut.
        const qreal room = width() - 4;
        const qreal wide = QFontMetricsF(font).horizontalAdvance(text());
        // A title 100 wide in a room of 70 asks for 0.7, which is raised to 0.85: 12 * 0.85 =
        // 10.2, rounded to 10 pixels. If it is still too wide, it is elided below.
        if (wide > room) font.setPixelSize(qMax(1, qRound(12 * qMax(0.85, room / wide))));
        painter.setFont(font);
        painter.setPen(Deck::color(on ? Deck::Token::onAccent : Deck::Token::ink, this));
        const QString shown = QFontMetricsF(font).elidedText(text(), Qt::ElideRight, room);
        painter.drawText(rect(), Qt::AlignCenter, shown);
        // Reached with Tab (a click gives no focus): the ring shows which segment Space chooses.
        if (hasFocus()) Deck::focusRing(painter, rect(), 5, this, on);
    }

private:
    DeckSegmented* m_owner;
};

} // namespace

DeckSegmented::DeckSegmented(const QString& name, const Options& options, const QVariant& selection,
                             QWidget* parent)
    : QWidget(parent), m_options(options), m_selection(selection) {
    Deck::initialize();
    setAccessibleName(name);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    for (int i = 0; i < m_options.size(); ++i) {
        auto* segment = new Segment(m_options.at(i).first, this);
        connect(segment, &QAbstractButton::clicked, this, [this, i] {
            // The selection is set before the signal, so a slot that reads selection() already
            // sees the new value.
            setSelection(m_options.at(i).second);
            Q_EMIT chosen(m_options.at(i).second);
        });
        m_segments.append(segment);
    }
    arrange();
}

int DeckSegmented::selectedIndex() const {
    for (int i = 0; i < m_options.size(); ++i)
        if (m_options.at(i).second == m_selection) return i;
    // No option matches: no segment is filled, and dividerShown() is then true for every divider.
    return -1;
}

bool DeckSegmented::dividerShown(int i, int selectedIndex) {
    // Divider i lies between segments i - 1 and i. With segment 1 of four selected, dividers 1 and
    // 2 touch it and are hidden, and only divider 3 is seen.
    return i != selectedIndex && i - 1 != selectedIndex;
}

// Does not emit chosen(), so a change made by the program is not reported as a user's choice. The
// value is not checked against the options.
void DeckSegmented::setSelection(const QVariant& value) {
    m_selection = value;
    for (QWidget* segment : std::as_const(m_segments))
        segment->update();
    // The track is repainted too, because it draws the dividers and these depend on the selection.
    update();
    Deck::announceValue(this);
}

QString DeckSegmented::accessibleValue() const {
    const int i = selectedIndex();
    return i < 0 ? QString() : m_options.at(i).first;
}

QSize DeckSegmented::sizeHint() const {
    // The buttons lose pad above and below in arrange(), so each keeps the text height plus 10.
    return QSize(trackWidth,
                 qCeil(QFontMetricsF(Deck::systemFont(12, QFont::DemiBold)).height()) + 10 + 2 * pad);
}

void DeckSegmented::resizeEvent(QResizeEvent*) {
    arrange();
}

void DeckSegmented::arrange() {
    const int n = int(m_segments.size());
    if (n == 0) return;
    // Three segments share 230 - 4 - 4 = 222, which is 74 each. The early return above keeps the
    // shares from dividing by zero.
    const qreal inner = trackWidth - 2 * pad - divider * (n - 1);
    // Equal segments where every title fits its share; otherwise each title gets its own width (in
    // the selected weight) and the room left is shared out, so a longer title is not cut.
    const QFontMetricsF metrics(Deck::systemFont(12, QFont::DemiBold));
    QList<qreal> widths;
    qreal needed = 0;
    bool fits = true;
    for (const auto& option : std::as_const(m_options)) {
        const qreal wide = metrics.horizontalAdvance(option.first) + 8;
        fits = fits && wide <= inner / n;
        widths << wide;
        needed += wide;
    }
    for (qreal& each : widths)
        each = fits || needed > inner ? inner / n : each + (inner - needed) / n;
    qreal x = pad;
    for (int i = 0; i < n; ++i) {
        if (i > 0) x += divider;
        m_segments.at(i)->setGeometry(QRectF(x, pad, widths.at(i), height() - 2 * pad).toRect());
        x += widths.at(i);
    }
}

void DeckSegmented::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, trackWidth, height());
    Deck::fillRounded(painter, track, 7, Deck::color(Deck::Token::well, this));
    Deck::strokeInside(painter, track, 7, Deck::color(Deck::Token::control, this));
    QColor line = Deck::color(Deck::Token::control, this);
    line.setAlphaF(line.alphaF() * 0.7f);
    const int selected = selectedIndex();
    for (int i = 1; i < m_segments.size(); ++i) {
        if (!dividerShown(i, selected)) continue;
        const QRect before = m_segments.at(i)->geometry();
        // The gap is the 2 points left of segment i. If it starts at 78, the line runs from 76.5
        // to 77.5, centred in the gap.
        painter.fillRect(QRectF(before.left() - divider + 0.5, (height() - 14) / 2.0, 1, 14), line);
    }
}
