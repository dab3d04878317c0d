/*
 * Joins a line edit and an eye button inside one painted text-field frame. Whether the secret can
 * be read is held in one flag, m_shown, which starts false. A click on the eye goes through
 * setShown(), which stores the flag, switches the line edit's echo mode and then lets the button
 * rename and redraw itself from the new state. Typing is passed on through the textEdited signal.
 */
#include "deck/SecretField.h"

#include "deck/Deck.h"
#include "deck/DeckAccessible.h"
#include "deck/DeckField.h"
#include "deck/Symbols.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

namespace {

// The eye: "eye" while the secret is masked, "eye.slash" while it shows.
class EyeButton final : public QAbstractButton, public DeckAccessibleControl {
public:
    explicit EyeButton(SecretField* owner) : QAbstractButton(owner), m_owner(owner) {
        // Tab reaches the button but a click does not focus it, so clicking the eye leaves the
        // cursor in the entry.
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(22, 22); // the symbol, and room round it for the focus ring
        refresh();
    }
    void refresh() {
        // The name tells what a press will do, so it must change with the state; setShown()
        // therefore stores m_shown before it calls this.
        setAccessibleName(m_owner->shown() ? QStringLiteral("Hide password")
                                           : QStringLiteral("Show password"));
        update();
    }
    QAccessible::Role accessibleRole() const override { return QAccessible::PushButton; }
    QStringList accessibleActions() const override { return {QAccessibleActionInterface::pressAction()}; }
    void accessibleAction(const QString&) override { click(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // A 14-point symbol in the 22-point button leaves (22 - 14) / 2 = 4 points on each side.
        const int side = 14;
        const QPixmap symbol =
            Symbols::pixmap(m_owner->shown() ? QStringLiteral("eye.slash") : QStringLiteral("eye"), side,
                            Deck::color(Deck::Token::muted, this), devicePixelRatioF());
        painter.drawPixmap(QPoint((width() - side) / 2, (height() - side) / 2), symbol);
        if (hasFocus()) Deck::focusRing(painter, rect(), 5, this, false);
    }

private:
    SecretField* m_owner;
};

} // namespace

SecretField::SecretField(const QString& prompt, bool wide, QWidget* parent) : QWidget(parent) {
    Deck::initialize();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 5, 0);
    layout->setSpacing(6);
    m_entry = new QLineEdit(this);
    DeckField::styleInside(m_entry, Deck::systemFont(12, QFont::Normal, true));
    m_entry->setPlaceholderText(prompt);
    m_entry->setAccessibleName(prompt);
    m_entry->setEchoMode(QLineEdit::Password);
    // No correction or completion of any kind on a secret.
    m_entry->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                 Qt::ImhNoAutoUppercase);
    layout->addWidget(m_entry, 1);
    // The button's constructor already asks this field for shown(); m_shown has its initial false
    // by then, as member initialisers run before this body.
    auto* eye = new EyeButton(this);
    m_eye = eye;
    layout->addWidget(m_eye, 0, Qt::AlignVCenter);
    connect(m_eye, &QAbstractButton::clicked, this, [this] { setShown(!m_shown); });
    // QLineEdit sends textEdited only for the user's edits, so setText() does not raise this
    // signal.
    connect(m_entry, &QLineEdit::textEdited, this, &SecretField::textEdited);
    setFixedHeight(DeckField::fieldHeight);
    if (wide)
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    else
        setFixedWidth(DeckField::fieldWidth);
}

QString SecretField::text() const {
    return m_entry->text();
}

void SecretField::setText(const QString& text) {
    m_entry->setText(text);
}

void SecretField::setShown(bool shown) {
    m_shown = shown;
    m_entry->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    // The cast holds because the constructor alone sets m_eye, and always to an EyeButton.
    static_cast<EyeButton*>(m_eye)->refresh();
}

void SecretField::paintEvent(QPaintEvent*) {
    DeckField::paintFrame(this);
}
