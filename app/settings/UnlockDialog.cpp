/*
 * Shows the one unlock dialog whenever an attached prompt asks for it, and keeps it in step with
 * that prompt. A change in the prompt first reaches the handler made by attach(), which builds and
 * shows the dialog, and then refresh(), which copies the texts, sizes the window or closes it.
 * Typed text goes back through unlock(), and every dismissal through reject(). The prompt is held
 * by reference, so it must outlive the dialog.
 */
#include "settings/UnlockDialog.h"

#include "deck/Deck.h"
#include "deck/DeckButton.h"
#include "deck/DeckField.h"
#include "deck/DeckLabel.h"
#include "deck/Symbols.h"
#include "settings/UnlockPrompt.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Turns null by itself when the dialog is deleted, so the next shown prompt gets a new one.
QPointer<UnlockDialog> g_current;

// The lock symbol at the head of the dialog.
class LockMark : public QWidget {
public:
    explicit LockMark(QWidget* parent) : QWidget(parent) { setFixedSize(30, 30); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawPixmap(rect(), Symbols::pixmap(QStringLiteral("lock.fill"), 30,
                                             Deck::color(Deck::Token::accent, this), devicePixelRatioF()));
    }
};

} // namespace

UnlockDialog::UnlockDialog(UnlockPrompt& prompt, QWidget* parent)
    : QDialog(parent), m_prompt(prompt),
      m_message(new DeckLabel(QString(), Deck::heading(), Deck::Token::ink, DeckLabel::Lines::wrap, this)),
      m_detail(new DeckLabel(QString(), Deck::small(), Deck::Token::muted, DeckLabel::Lines::wrap, this)),
      m_password(new DeckField(QStringLiteral("Password"), true, this)),
      m_notice(new DeckLabel(QString(), Deck::caption(), Deck::Token::warn, DeckLabel::Lines::wrap, this)),
      m_cancel(new DeckButton(QStringLiteral("Cancel"), OutlineButtonStyle{}, this)),
      m_unlock(new DeckButton(QStringLiteral("Unlock"), PrimaryButtonStyle{}, this)) {
    Deck::initialize();
    setObjectName(QStringLiteral("unlockDialog"));
    setWindowTitle(QStringLiteral("Unlock the Shot Log"));
    setAccessibleName(QStringLiteral("Unlock the Shot Log"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setAccessibleName(QStringLiteral("Password"));
    // Keys go straight to the field, not through an input method that would compose the password
    // itself.
    m_password->setAttribute(Qt::WA_InputMethodEnabled, false);
    m_cancel->setAccessibleName(QStringLiteral("Cancel"));
    m_unlock->setAccessibleName(QStringLiteral("Unlock"));
    m_message->setAccessibleName(QStringLiteral("Message"));
    m_notice->setAccessibleName(QStringLiteral("Notice"));

    auto* head = new QHBoxLayout;
    head->setSpacing(14);
    head->addWidget(new LockMark(this), 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(4);
    words->addWidget(m_message);
    words->addWidget(m_detail);
    head->addLayout(words, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_unlock);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);
    layout->addLayout(head);
    layout->addWidget(m_password);
    layout->addWidget(m_notice);
    layout->addLayout(buttons);
    setFixedWidth(380);

    connect(m_cancel, &QAbstractButton::clicked, this, &UnlockDialog::reject);
    connect(m_unlock, &QAbstractButton::clicked, this, &UnlockDialog::unlock);
    connect(m_password, &QLineEdit::returnPressed, this, &UnlockDialog::unlock);
    connect(&m_prompt, &UnlockPrompt::changed, this, &UnlockDialog::refresh);
    // The connection above hears later changes only, so the state the prompt already has is read
    // here.
    refresh();
}

UnlockDialog* UnlockDialog::current() {
    return g_current;
}

namespace {
// The QPointer goes null when the settings window is destroyed, so no dangling parent is handed
// out.
QPointer<QWidget>& settingsFrame() {
    static QPointer<QWidget> frame;
    return frame;
}
} // namespace

void UnlockDialog::setSettingsWindow(QWidget* window) { settingsFrame() = window; }

QWidget* UnlockDialog::settingsWindow() {
    QWidget* window = settingsFrame();
    return window && window->isVisible() ? window : nullptr;
}

// The prompt is also the connection's context, so the handler and its copy of `host` last as long
// as the prompt. Hiding is left to refresh().
void UnlockDialog::attach(UnlockPrompt& prompt, std::function<QWidget*()> host) {
    QObject::connect(&prompt, &UnlockPrompt::changed, &prompt, [&prompt, host] {
        // Widgets need a QApplication; under a plain core or GUI application the prompt changes
        // without a dialog.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
        if (prompt.shown() && !g_current) {
            // A dialog of the settings window (the window manager frames it as the window's own),
            // modal to it alone; without it, of the active window.
            QWidget* over = host ? host() : nullptr;
            if (!over) over = QApplication::activeWindow();
            g_current = new UnlockDialog(prompt, over);
            g_current->setAttribute(Qt::WA_DeleteOnClose);
            if (over) g_current->setWindowModality(Qt::WindowModal);
        }
        if (!g_current) return;
        // Placed before it is shown, so it doesn't appear elsewhere and jump. A dialog already up
        // is not raised again by later changes.
        if (prompt.shown() && !g_current->isVisible()) {
            g_current->place();
            g_current->show();
            g_current->raise();
            g_current->activateWindow();
        }
    });
}

// Asks isHidden() and not isVisible(), which is false for every child until the dialog itself is
// up.
QString UnlockDialog::notice() const {
    return m_notice->isHidden() ? QString() : m_notice->text();
}

// Runs on every change of the prompt. Once the prompt is no longer shown, the texts stay as they
// were and only the field is cleared before closing.
void UnlockDialog::refresh() {
    if (!m_prompt.shown()) {
        m_password->clear();
        if (isVisible()) close();
        return;
    }
    m_message->setText(m_prompt.message());
    m_detail->setText(m_prompt.detail());
    m_notice->setText(m_prompt.notice());
    m_notice->setVisible(!m_prompt.notice().isEmpty());
    m_password->setEnabled(m_prompt.asking());
    m_unlock->setEnabled(m_prompt.asking());
    if (m_prompt.asking()) m_password->setFocus();
    // The texts wrap within the fixed width, beside the lock symbol.
    const int words = width() - 20 - 20 - 30 - 14;
    // The words get 380 - 20 - 20 - 30 - 14 = 296 pixels and the notice 340. These numbers repeat
    // the constructor's margins, symbol size and spacing, and must change with them.
    for (DeckLabel* label : {m_message, m_detail})
        label->setMinimumHeight(label->heightForWidth(words));
    m_notice->setMinimumHeight(m_notice->heightForWidth(width() - 40));
    layout()->activate();
    const int height =
        layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : sizeHint().height();
    const int wanted = std::max(height, layout()->totalMinimumSize().height());
    // A hidden dialog always takes its height here but is placed by attach(); a visible one is
    // centred again only when its height changes.
    if (wanted == this->height() && isVisible()) return;
    setFixedHeight(wanted);
    if (isVisible()) place();
}

// For an 800 × 600 window at (0, 0) and a 380 × 200 dialog the middle is (210, 200). A heading
// from y 180, 40 high, has bottom() 219, so the dialog moves down to 219 + 1 + 12 = 232.
QPoint UnlockDialog::placement(const QRect& window, const QRect& heading, const QSize& size) {
    QPoint at(window.x() + (window.width() - size.width()) / 2,
              window.y() + (window.height() - size.height()) / 2);
    // Never over the page's heading: below it when the middle would cover it.
    if (heading.isValid()) at.setY(std::max(at.y(), heading.bottom() + 1 + headingGap));
    return at;
}

// Without a parent window the position is left as it is. A missing or hidden heading leaves the
// rectangle invalid, which means plain centring.
void UnlockDialog::place() {
    QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    if (!host) return;
    QRect heading;
    if (const auto* title = host->findChild<QWidget*>(QString::fromLatin1(headingName)); title && title->isVisible())
        heading = QRect(title->mapToGlobal(QPoint(0, 0)), title->size());
    move(placement(QRect(host->mapToGlobal(QPoint(0, 0)), host->size()), heading, size()));
}

void UnlockDialog::unlock() {
    if (!m_prompt.asking()) return;
    QString typed = m_password->text();
    // Cleared before submit(), since the answer it calls may change the prompt and so run
    // refresh().
    m_password->clear();
    m_prompt.submit(typed);
}

// cancel() signals a change while the dialog is still visible, so refresh() closes it and
// QDialog's close handling enters here again; that second cancel() returns at once because the
// prompt is already hidden.
void UnlockDialog::reject() {
    m_password->clear();
    m_prompt.cancel();
    QDialog::reject();
}

void UnlockDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Deck::color(Deck::Token::paper, this));
}
