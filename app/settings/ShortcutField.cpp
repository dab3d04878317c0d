/*
 * Shows one key combination in a box and records a new one from the keyboard. Pressing the box
 * starts the listener, whose change signal leads to listenerChanged(), which installs an
 * application-wide event filter and lays out any refusal. The filter turns Qt key events into
 * flags and key codes for the listener, and stops it on a press outside the box or when the window
 * loses activation. An accepted value goes out through the write callback and is read back through
 * the read callback, so the box shows what the owner stored. The listener holds the recording
 * state; the field caches only the stored combination.
 */
#include "settings/ShortcutField.h"

#include "deck/Deck.h"
#include "deck/KeyCap.h"
#include "deck/KeySentence.h"
#include "deck/ScrollPage.h"
#include "deck/Symbols.h"
#include "platform/DisplayPlatform.h"
#include "platform/X11Keys.h"

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace {

const QString tooltip = QStringLiteral("Click, then press the keys you want");

// X key symbols of Qt keys that are not printable characters.
std::optional<quint32> namedSym(int key) {
    switch (key) {
    case Qt::Key_Return:
        return 0xff0d;
    case Qt::Key_Enter:
        return 0xff8d;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Backtab, but it is the same physical key, so both give the Tab
    // symbol and Shift travels in the flags.
    case Qt::Key_Backtab:
        return 0xff09;
    case Qt::Key_Backspace:
        return 0xff08;
    case Qt::Key_Escape:
        return 0xff1b;
    case Qt::Key_Delete:
        return 0xffff;
    case Qt::Key_Left:
        return 0xff51;
    case Qt::Key_Up:
        return 0xff52;
    case Qt::Key_Right:
        return 0xff53;
    case Qt::Key_Down:
        return 0xff54;
    case Qt::Key_Print:
        return 0xff61;
    default:
        break;
    }
    // The function key symbols are consecutive, so an offset is enough: F5 gives 0xffbe + 4 =
    // 0xffc2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return 0xffbe + quint32(key - Qt::Key_F1);
    return std::nullopt;
}

// The clear button: a small filled cross in the muted colour.
class ClearButton : public QAbstractButton, public DeckAccessibleControl {
public:
    explicit ClearButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(18, 18);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Clear the shortcut"));
        setAccessibleName(QStringLiteral("Clear the shortcut"));
        // A click on the cross must not move the keyboard focus to it.
        setFocusPolicy(Qt::NoFocus);
    }
    QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
    QStringList accessibleActions() const override { return {QAccessibleActionInterface::pressAction()}; }
    void accessibleAction(const QString&) override { click(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QPixmap symbol = Symbols::pixmap(QStringLiteral("xmark.circle.fill"), 14,
                                               Deck::color(Deck::Token::muted, this), devicePixelRatioF());
        // A 14-pixel symbol in the 18-pixel button leaves (18 - 14) / 2 = 2 on each side.
        painter.drawPixmap(QPointF(2, 2), symbol);
    }
};

// The box: the well with its border, the left part and the "Esc to undo" hint.
class ShortcutBox : public QWidget {
public:
    ShortcutBox(ShortcutField& field, QWidget* parent) : QWidget(parent), m_field(field) {
        setFixedSize(ShortcutField::boxWidth, ShortcutField::boxHeight);
        setCursor(Qt::PointingHandCursor);
        setToolTip(tooltip);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) m_field.start();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ShortcutListener& listener = m_field.listener();
        const bool listening = listener.listening();
        const QRectF frame(rect());
        Deck::fillRounded(painter, frame, 6, Deck::color(Deck::Token::well, this));
        if (listening) {
            QPen pen(Deck::color(Deck::Token::accent, this), 2);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            // A 2-pixel pen is centred on its path, so the path is inset by 1 to keep the whole
            // stroke inside the box; the radius drops from 6 to 5 to follow the same curve.
            painter.drawPath(Deck::rounded(frame.adjusted(1, 1, -1, -1), 5));
        } else {
            Deck::strokeInside(painter, frame, 6, Deck::color(Deck::Token::control, this));
        }
        const qreal left = 8;
        qreal right = width() - 8;
        const std::optional<KeyCombo> combo = m_field.combo();
        // The button is visible under the same condition, a stored combination and no listening,
        // so the text area gives up its 18 pixels and an 8-pixel gap just then.
        if (!listening && combo) right -= 18 + 8; // the clear button
        auto text = [&](const QString& words, Deck::Token token, const QFont& font) {
            painter.setFont(font);
            painter.setPen(Deck::color(token, this));
            painter.drawText(QRectF(left, 0, right - left, height()), Qt::AlignVCenter | Qt::AlignLeft,
                             words);
            return QFontMetricsF(font).horizontalAdvance(words);
        };
        // A refusal stands in the left part, drawn by its own sentence; nothing on the right.
        if (listening && listener.refusal()) return;
        // Width taken by the left part. It is filled in only by the two listening branches, since
        // the hint that depends on it is drawn only while listening.
        qreal used = 0;
        if (listening && !listener.held().isEmpty()) {
            const QSizeF caps = KeyCaps::measure(listener.held());
            KeyCaps::paint(painter, QPointF(left, (height() - caps.height()) / 2), caps.height(),
                           listener.held(), false, this);
            used = caps.width();
        } else if (listening) {
            used = text(QStringLiteral("Press the new keys"), Deck::Token::accent, Deck::small());
        } else if (!combo) {
            text(QStringLiteral("Not set"), Deck::Token::muted, Deck::small());
        } else {
            const QString shown = combo->display();
            const QSizeF caps = KeyCaps::measure(shown);
            KeyCaps::paint(painter, QPointF(left, (height() - caps.height()) / 2), caps.height(), shown,
                           false, this);
        }
        if (listening) {
            // The hint, when it fits beside the left part.
            const QSizeF esc = KeyCap::measure(QStringLiteral("Esc"));
            const QString undo = QStringLiteral("to undo");
            const qreal undoWidth = QFontMetricsF(Deck::caption()).horizontalAdvance(undo);
            const qreal hintWidth = esc.width() + 4 + undoWidth;
            // With caps 60 wide and a hint of 50, the sum is 8 + 60 + 8 + 50 = 126; if the right
            // edge is below that, the hint is left out rather than drawn over the caps.
            if (left + used + 8 + hintWidth <= right) {
                const qreal x = right - hintWidth;
                KeyCap::paint(painter, QRectF(QPointF(x, (height() - esc.height()) / 2), esc),
                              QStringLiteral("Esc"), false, this);
                painter.setFont(Deck::caption());
                painter.setPen(Deck::color(Deck::Token::muted, this));
                painter.drawText(QRectF(x + esc.width() + 4, 0, undoWidth + 1, height()),
                                 Qt::AlignVCenter | Qt::AlignLeft, undo);
            }
        }
    }

private:
    ShortcutField& m_field;
};

} // namespace

// The callbacks may be empty: without a reader the field shows "Not set", without a writer changes
// go nowhere. The listener is a child of the field, so its callback, which captures the field,
// does not outlive it in normal use.
ShortcutField::ShortcutField(Read read, Write write, ShortcutListener::Services services, bool macKeysRouted,
                             QWidget* parent)
    : QWidget(parent), m_read(std::move(read)), m_write(std::move(write)), m_macKeysRouted(macKeysRouted),
      m_listener(new ShortcutListener(std::move(services), this)) {
    Deck::initialize();
    setAccessibleName(QStringLiteral("Shortcut"));
    // Focus comes by click or from start(), not by tabbing.
    setFocusPolicy(Qt::ClickFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_box = new ShortcutBox(*this, this);
    column->addWidget(m_box, 0, Qt::AlignRight);
    m_clear = new ClearButton(m_box);
    // Placed once, for the box at its normal height. That holds because the box grows only while
    // listening, when the button is hidden.
    m_clear->move(boxWidth - refusalInset - 18, (boxHeight - 18) / 2);
    connect(m_clear, &QAbstractButton::clicked, this, &ShortcutField::clear);
    m_refusalLine = new KeySentence(QString(), Deck::caption(), Deck::Token::warn, m_box);
    m_refusalLine->setObjectName(QStringLiteral("refusal"));
    m_refusalLine->setAccessibleDescription(QStringLiteral("Refusal"));
    // Presses on the sentence fall through to the box under it.
    m_refusalLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_refusalLine->hide();
    connect(m_listener, &ShortcutListener::changed, this, &ShortcutField::listenerChanged);
    // Must come last: it uses the button, the box and the listener made above.
    refresh();
}

// Reads the stored combination again and updates what depends on it. Call it when the value has
// been changed from elsewhere, since the field keeps a copy in m_combo.
void ShortcutField::refresh() {
    m_combo = m_read ? m_read() : std::nullopt;
    m_clear->setVisible(m_combo && !m_listener->listening());
    Deck::announceValue(this);
    m_box->update();
}

void ShortcutField::start() {
    if (m_listener->listening()) return;
    setFocus(Qt::MouseFocusReason);
    // The callback writes first and then reads back, so a value the owner adjusts or declines to
    // store shows as it really is.
    m_listener->start(m_macKeysRouted, m_combo, [this](std::optional<KeyCombo> value) {
        if (m_write) m_write(value);
        refresh();
    });
}

void ShortcutField::clear() {
    if (m_write) m_write(std::nullopt);
    refresh();
}

// Brings the filter, the keyboard grab and the layout in line with the listener. It runs on every
// change, also several times within one recording, so m_filtering limits the install and the
// removal to the first and last of them.
void ShortcutField::listenerChanged() {
    const bool listening = m_listener->listening();
    if (listening && !m_filtering) {
        // Installed on the application because keys must be caught before any widget acts on them,
        // and presses elsewhere have to be seen too.
        qApp->installEventFilter(this);
        m_filtering = true;
        // While it listens the field takes the whole keyboard, as the desktop's own shortcut fields
        // do: a key the window manager or another program holds (PrintScreen bound to a screenshot
        // program) comes here instead of running what it is bound to. Only on an X server of its
        // own: through XWayland the compositor's keys never reach an X grab, and KWin leaves the
        // window without the keyboard once the grab ends.
        m_grabbing = QGuiApplication::platformName() == QLatin1String("xcb") && !DisplayPlatform::onXWayland();
        if (m_grabbing) grabKeyboard();
    } else if (!listening && m_filtering) {
        // m_grabbing remembers whether this recording took the grab, so that only a grab made here
        // is released.
        if (m_grabbing) releaseKeyboard();
        m_grabbing = false;
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
    const std::optional<QString>& refusal = m_listener->refusal();
    m_refusalLine->setMarkup(refusal.value_or(QString()));
    m_refusalLine->setAccessibleName(KeySentence::spoken(m_refusalLine->pieces()));
    // In place of the box's left part; a sentence longer than the box wraps and the box grows.
    const int inner = boxWidth - 2 * refusalInset;
    const int lines = refusal ? m_refusalLine->heightForWidth(inner) : 0;
    // Text 40 high asks for 40 + 2 * 5 = 50, used when that exceeds the normal height. A short
    // refusal, or none, leaves the normal height, which also shrinks the box again afterwards.
    const int height = listening && refusal ? std::max(boxHeight, lines + 2 * 5) : boxHeight;
    m_box->setFixedHeight(height);
    m_refusalLine->setGeometry(refusalInset, (height - lines) / 2, inner, lines);
    m_refusalLine->setVisible(listening && refusal.has_value());
    // On a page that scrolls, the box grown by a refusal is kept in view, clear of the bottom fade,
    // while the refusal shows.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget())
        if (auto* page = qobject_cast<ScrollPage*>(up)) {
            if (listening && refusal)
                page->keepWhole(m_box);
            else
                page->letGo(m_box);
            // Only the nearest scrolling page is told; pages further out are left alone.
            break;
        }
    m_clear->setVisible(m_combo && !listening);
    Deck::announceValue(this);
    m_box->update();
}

// Listening comes before the stored value, so a screen reader hears that the field waits for keys
// even when a combination is set. listenerChanged() and refresh() announce the changes.
QString ShortcutField::accessibleValue() const {
    if (m_listener->listening()) return QStringLiteral("Listening for new keys");
    if (!m_combo) return QStringLiteral("Not set");
    return KeySentence::spoken({KeySentence::Piece::keys(m_combo->display(), QString())});
}

QStringList ShortcutField::accessibleActions() const {
    return {QAccessibleActionInterface::pressAction(), QStringLiteral("Clear")};
}

// Any name other than "Clear" counts as a press and starts recording.
void ShortcutField::accessibleAction(const QString& name) {
    if (name == QLatin1String("Clear"))
        clear();
    else
        start();
}

// Translates Qt's modifiers to the flags of KeyCombo, where Alt is option and Meta is command:
// Ctrl+Alt gives control | option. Other modifiers, such as the keypad's, are dropped.
quint64 ShortcutField::flagsOf(Qt::KeyboardModifiers modifiers) {
    quint64 flags = 0;
    if (modifiers & Qt::ShiftModifier) flags |= KeyCombo::shift;
    if (modifiers & Qt::ControlModifier) flags |= KeyCombo::control;
    if (modifiers & Qt::AltModifier) flags |= KeyCombo::option;
    if (modifiers & Qt::MetaModifier) flags |= KeyCombo::command;
    return flags;
}

// The flag of a key that is itself a modifier, or 0 for an ordinary key; the event filter uses the
// 0 to tell the two apart.
quint64 ShortcutField::flagOfKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
        return KeyCombo::shift;
    case Qt::Key_Control:
        return KeyCombo::control;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
        return KeyCombo::option;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return KeyCombo::command;
    default:
        return 0;
    }
}

// Goes by the physical key first, through its unshifted symbol, so Shift+1 on a US layout is
// recorded as 1 and not as an exclamation mark. Without an X connection, or when that lookup finds
// nothing, Qt's own key value decides.
std::optional<quint16> ShortcutField::keyCodeOf(const QKeyEvent& event) {
    if (xcb_connection_t* connection = X11Keys::connection()) {
        const quint32 scan = event.nativeScanCode();
        if (scan > 0 && scan < 256)
            if (const std::optional<quint32> sym = X11Keys::unshiftedSym(connection, quint8(scan)))
                if (const std::optional<quint16> code = X11Keys::keyCode(*sym)) return code;
    }
    const int key = event.key();
    if (const std::optional<quint32> sym = namedSym(key)) return X11Keys::keyCode(*sym);
    // Printable ASCII characters have the same numbers as their X symbols. Qt names letters by
    // their capitals, so Key_A (0x41) is lowered to 0x61 before the lookup.
    if (key >= 0x20 && key <= 0x7e) return X11Keys::keyCode(quint32(QChar(key).toLower().unicode()));
    return std::nullopt;
}

bool ShortcutField::landsInBox(const QPoint& global, QWidget* target) const {
    if (!target || target->window() != m_box->window()) return false;
    // The box counts as 3 pixels larger on each side, so a press just past its edge still belongs
    // to it.
    const QRect grown = m_box->rect().adjusted(-3, -3, 3, 3);
    return grown.contains(m_box->mapFromGlobal(global));
}

// Returning true swallows the event for the whole application, returning false lets it go on to
// its receiver.
bool ShortcutField::eventFilter(QObject* watched, QEvent* event) {
    if (!m_listener->listening()) return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // Keys go to the recorder, not to the window's shortcuts.
        event->accept();
        // Once accepted, the key arrives again as an ordinary KeyPress, which the next case
        // records.
        return true;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        const quint64 own = flagOfKey(key->key());
        if (own) {
            // The flag of the pressed key is added in case the event's modifiers do not count it
            // yet: Shift pressed while Ctrl is held gives control | shift. The release below
            // removes it for the same reason.
            m_listener->modifiersChanged(flagsOf(key->modifiers()) | own);
            return true;
        }
        // A key held down counts once; its repeats are swallowed without reaching the listener.
        if (key->isAutoRepeat()) return true;
        // The result is inverted: when the listener returns true the event goes on to its
        // receiver, when it returns false the event ends here.
        return !m_listener->key(keyCodeOf(*key), flagsOf(key->modifiers()));
    }
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (const quint64 own = flagOfKey(key->key())) {
            m_listener->modifiersChanged(flagsOf(key->modifiers()) & ~own);
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!landsInBox(mouse->globalPosition().toPoint(), qobject_cast<QWidget*>(watched)))
            m_listener->stop();
        return false;
    }
    case QEvent::WindowDeactivate:
        // The filter sees the deactivation of every window in the application, so those of other
        // windows are ignored.
        if (watched == window()) m_listener->stop();
        return false;
    case QEvent::ApplicationDeactivate:
        m_listener->stop();
        return false;
    default:
        return false;
    }
}

void ShortcutField::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A hidden field must not go on taking the keyboard, so recording ends with its visibility,
    // for example when another page is shown.
    m_listener->stop();
}
