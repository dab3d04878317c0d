#include "deck/KeySentence.h"

#include "deck/KeyCap.h"
#include "deck/Links.h"
#include "deck/WordFlow.h"
#include "platform/PlatformWords.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

#include <limits>

namespace {

constexpr qreal keysGap = 1; // between the caps and their trailing text

// The words of a stretch of text: its runs of non-white-space characters.
void words(QStringView text, QList<KeySentence::Piece>& out) {
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool blank = i == text.size() || text.at(i).isSpace();
        if (blank && start >= 0) {
            out.append(KeySentence::Piece::word(text.mid(start, i - start).toString()));
            start = -1;
        } else if (!blank && start < 0) {
            start = i;
        }
    }
}

// Takes the run of non-white-space characters at the start of `rest` off it.
QString trailing(QStringView& rest) {
    qsizetype n = 0;
    while (n < rest.size() && !rest.at(n).isSpace())
        ++n;
    const QString out = rest.left(n).toString();
    rest = rest.mid(n);
    return out;
}

qsizetype firstSpace(QStringView text, qsizetype from) {
    for (qsizetype i = from; i < text.size(); ++i)
        if (text.at(i).isSpace()) return i;
    return -1;
}

// The room round a link's title, where its focus ring goes (never over the title): less than the
// blank between two words, and than the spacing of two lines; a sentence with links keeps that much
// above its first line and below its last.
constexpr qreal linkPadX = 3;
constexpr qreal linkPadY = 2;

// A link of a sentence: takes clicks over its title and tells screen readers it is a link. Reached
// with Tab, it shows the focus ring round its title, and Return, Enter or Space follow it (Return is
// not the window's default button while a link has the keyboard).
class SentenceLink final : public QAbstractButton, public DeckAccessibleControl {
public:
    SentenceLink(const QString& title, const QUrl& address, QWidget* parent)
        : QAbstractButton(parent), m_address(address) {
        setText(title);
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        connect(this, &QAbstractButton::clicked, this, [this] { Links::follow(m_address, this); });
    }
    QAccessible::Role accessibleRole() const override { return QAccessible::Link; }
    QString accessibleValue() const override { return m_address.toString(); }
    QStringList accessibleActions() const override { return {QAccessibleActionInterface::pressAction()}; }
    void accessibleAction(const QString&) override { click(); }

protected:
    static bool follows(const QKeyEvent* key) {
        return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
               !(key->modifiers() & ~Qt::KeypadModifier);
    }
    bool event(QEvent* event) override {
        // Return here is the link's, before any shortcut of the window takes it.
        if (event->type() == QEvent::ShortcutOverride && follows(static_cast<QKeyEvent*>(event))) {
            event->accept();
            return true;
        }
        return QAbstractButton::event(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (follows(event)) {
            event->accept();
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent*) override {} // the sentence draws the title, and the focus ring
    // The sentence draws the ring round the title while the link has the keyboard.
    void focusInEvent(QFocusEvent* event) override {
        QAbstractButton::focusInEvent(event);
        if (parentWidget()) parentWidget()->update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QAbstractButton::focusOutEvent(event);
        if (parentWidget()) parentWidget()->update();
    }

private:
    QUrl m_address;
};

} // namespace

QList<KeySentence::Piece> KeySentence::parse(const QString& markup) {
    QList<Piece> out;
    QStringView rest(markup);
    for (;;) {
        const qsizetype open = rest.indexOf(QLatin1Char('['));
        if (open < 0) {
            words(rest, out);
            return out;
        }
        if (open + 1 < rest.size() && rest.at(open + 1) == QLatin1Char('[')) {
            const QStringView after = rest.mid(open + 2);
            const qsizetype close = after.indexOf(QLatin1String("]]"));
            if (close < 0) {
                words(rest.left(open), out);
                words(after, out);
                return out;
            }
            // The characters right before the brackets (an opening parenthesis) stay with the caps.
            qsizetype lead = open;
            while (lead > 0 && !rest.at(lead - 1).isSpace())
                --lead;
            words(rest.left(lead), out);
            const QString before = rest.mid(lead, open - lead).toString();
            const QString combo = after.left(close).toString();
            rest = after.mid(close + 2);
            const QString tail = trailing(rest);
            out.append(Piece::keys(combo, tail, before));
            continue;
        }
        const QStringView after = rest.mid(open + 1);
        const qsizetype middle = after.indexOf(QLatin1String("]("));
        if (middle >= 0) {
            const QStringView tail = after.mid(middle + 2);
            const qsizetype close = tail.indexOf(QLatin1Char(')'));
            if (close >= 0) {
                const QString address = tail.left(close).toString();
                const QUrl url(address, QUrl::StrictMode);
                if (!address.isEmpty() && url.isValid()) {
                    words(rest.left(open), out);
                    const QString title = after.left(middle).toString();
                    rest = tail.mid(close + 1);
                    const QString trail = trailing(rest);
                    out.append(Piece::link(title, url, trail));
                    continue;
                }
            }
        }
        // An ordinary "[": it stays inside its word.
        const qsizetype blank = firstSpace(rest, open + 1);
        if (blank < 0) {
            words(rest, out);
            return out;
        }
        words(rest.left(blank), out);
        rest = rest.mid(blank);
    }
}

QString KeySentence::spoken(const QList<Piece>& pieces) {
    QStringList parts;
    for (const Piece& piece : pieces) {
        switch (piece.kind) {
        case Piece::Kind::word:
            parts << piece.text;
            break;
        case Piece::Kind::keys:
            parts << piece.leading + PlatformWords::spokenCombo(KeyCaps::caps(piece.text)) + piece.trailing;
            break;
        case Piece::Kind::link:
            parts << piece.text + piece.trailing;
            break;
        }
    }
    return parts.join(QLatin1Char(' '));
}

KeySentence::KeySentence(const QString& markup, const QFont& font, Deck::Token token, QWidget* parent)
    : QWidget(parent), m_font(font), m_token(token) {
    Deck::initialize();
    // Grows to the height its width needs.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMarkup(markup);
}

void KeySentence::setMarkup(const QString& markup) {
    m_markup = markup;
    m_pieces = parse(markup);
    setAccessibleName(spoken(m_pieces));
    rebuildLinks();
    updateGeometry();
    update();
}

QList<QSizeF> KeySentence::sizes() const {
    const QFontMetricsF metrics(m_font);
    QList<QSizeF> out;
    for (const Piece& piece : m_pieces) {
        switch (piece.kind) {
        case Piece::Kind::word:
            out.append(QSizeF(metrics.horizontalAdvance(piece.text), metrics.height()));
            break;
        case Piece::Kind::keys: {
            QSizeF caps = KeyCaps::measure(piece.text);
            if (!piece.leading.isEmpty())
                caps = QSizeF(metrics.horizontalAdvance(piece.leading) + keysGap + caps.width(),
                              qMax(caps.height(), metrics.height()));
            if (!piece.trailing.isEmpty())
                caps = QSizeF(caps.width() + keysGap + metrics.horizontalAdvance(piece.trailing),
                              qMax(caps.height(), metrics.height()));
            out.append(caps);
            break;
        }
        case Piece::Kind::link:
            out.append(QSizeF(metrics.horizontalAdvance(piece.text + piece.trailing), metrics.height()));
            break;
        }
    }
    return out;
}

qreal KeySentence::ringRoom() const {
    return m_links.isEmpty() ? 0 : linkPadY;
}

QList<QRectF> KeySentence::pieceRects() const {
    const auto broken = WordFlow::lines(sizes(), width(), space);
    return WordFlow::place(broken, QPointF(0, ringRoom()), space, lineSpacing, int(m_pieces.size()));
}

QSize KeySentence::sizeHint() const {
    if (m_pieces.isEmpty()) return QSize(0, 0);
    const auto one = WordFlow::lines(sizes(), std::numeric_limits<qreal>::infinity(), space);
    const QSizeF s = WordFlow::size(one, std::nullopt, lineSpacing);
    return QSize(qCeil(s.width()), qCeil(s.height() + 2 * ringRoom()));
}

QSize KeySentence::minimumSizeHint() const {
    qreal widest = 0;
    for (const QSizeF& s : sizes())
        widest = qMax(widest, s.width());
    return QSize(qMin(qCeil(widest), 160), m_pieces.isEmpty() ? 0 : heightForWidth(qMin(qCeil(widest), 160)));
}

int KeySentence::heightForWidth(int width) const {
    if (m_pieces.isEmpty()) return 0;
    return qCeil(WordFlow::size(WordFlow::lines(sizes(), width, space), qreal(width), lineSpacing).height() +
                 2 * ringRoom());
}

void KeySentence::rebuildLinks() {
    qDeleteAll(m_links);
    m_links.clear();
    for (const Piece& piece : std::as_const(m_pieces)) {
        if (piece.kind != Piece::Kind::link) continue;
        auto* link = new SentenceLink(piece.text, piece.address, this);
        link->show();
        m_links.append(link);
    }
    placeLinks();
}

void KeySentence::placeLinks() {
    const QList<QRectF> rects = pieceRects();
    const QFontMetricsF metrics(m_font);
    int next = 0;
    for (int i = 0; i < m_pieces.size() && next < m_links.size(); ++i) {
        if (m_pieces.at(i).kind != Piece::Kind::link) continue;
        QRectF title = rects.at(i);
        title.setWidth(metrics.horizontalAdvance(m_pieces.at(i).text));
        m_links.at(next++)->setGeometry(title.toAlignedRect());
    }
}

void KeySentence::resizeEvent(QResizeEvent*) {
    placeLinks();
}

void KeySentence::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QColor ink = Deck::color(m_token, this);
    const QFontMetricsF metrics(m_font);
    const QList<QRectF> rects = pieceRects();
    qsizetype link = 0; // the link widget of the next link piece
    const auto text = [&](const QPointF& topLeft, qreal height, const QString& s, bool underline) {
        QFont font = m_font;
        font.setUnderline(underline);
        painter.setFont(font);
        painter.drawText(
            QPointF(topLeft.x(), topLeft.y() + (height - metrics.height()) / 2 + metrics.ascent()), s);
    };
    for (int i = 0; i < m_pieces.size(); ++i) {
        const Piece& piece = m_pieces.at(i);
        const QRectF r = rects.at(i);
        switch (piece.kind) {
        case Piece::Kind::word:
            painter.setPen(ink);
            text(r.topLeft(), r.height(), piece.text, false);
            break;
        case Piece::Kind::keys: {
            qreal left = r.left();
            painter.setPen(ink);
            if (!piece.leading.isEmpty()) {
                text(QPointF(left, r.top()), r.height(), piece.leading, false);
                left += metrics.horizontalAdvance(piece.leading) + keysGap;
            }
            KeyCaps::paint(painter, QPointF(left, r.top()), r.height(), piece.text, false, this);
            if (!piece.trailing.isEmpty()) {
                painter.setPen(ink);
                text(QPointF(left + KeyCaps::measure(piece.text).width() + keysGap, r.top()), r.height(),
                     piece.trailing, false);
            }
            break;
        }
        case Piece::Kind::link: {
            // Links are drawn in the ink colour, underlined; the trailing text follows at once.
            painter.setPen(Deck::color(Deck::Token::ink, this));
            text(r.topLeft(), r.height(), piece.text, true);
            text(QPointF(r.left() + metrics.horizontalAdvance(piece.text), r.top()), r.height(), piece.trailing,
                 false);
            // The link that has the keyboard: its ring round the title and what sticks to it (a full
            // stop), in the room round them; at the sentence's left or right edge, along that edge.
            if (link < m_links.size() && m_links.at(link)->hasFocus()) {
                QRectF ring = r.adjusted(-linkPadX, -linkPadY, linkPadX, linkPadY);
                ring.setLeft(qMax<qreal>(0, ring.left()));
                ring.setRight(qMin<qreal>(width(), ring.right()));
                Deck::focusRing(painter, ring, 4, this, false);
            }
            ++link;
            break;
        }
        }
    }
}
