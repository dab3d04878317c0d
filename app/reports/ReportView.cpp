/*
 * Shows a problem report's screens from its model and turns clicks and keys back into model calls.
 * The phase, the text and the sending permission live in the model, so a screen can be deleted and
 * rebuilt without losing what was written. A phase change reaches build(), which swaps the screen,
 * except between writing and sending, where the same widgets stay and updateWriting() refreshes
 * them. Text and permission travel both ways, and comparisons with blocked signals keep a change
 * from echoing. The builders of the single screens rely on build() having made m_screen and its
 * column first.
 */
#include "reports/ReportView.h"

#include "reports/AccentButton.h"
#include "reports/ReportEditor.h"
#include "reports/ReportModel.h"

#include "deck/Deck.h"
#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/DeckScrollBar.h"
#include "deck/DeckSwitch.h"
#include "deck/FileReveal.h"
#include "deck/Links.h"
#include "deck/Symbols.h"
#include "platform/PlatformWords.h"
#include "platform/Workspace.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

using ReportProblem::Phase;

namespace {

// Margin around each screen's column; in the kit's 520 × 400 window it leaves 520 - 2 × 22 = 476
// by 356 for the content.
constexpr int inset = 22;
constexpr int gap = 14;

// The editor's rounded ground: the text-background colour edged by the ink at 15 %.
class EditorGround final : public QWidget {
public:
    explicit EditorGround(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The fill goes first, so the translucent edge blends with the card colour and not with
        // what lies behind the widget.
        Deck::fillRounded(painter, rect(), 8, Deck::color(Deck::Token::card, this));
        QColor edge = Deck::color(Deck::Token::ink, this);
        edge.setAlphaF(0.15f);
        Deck::strokeInside(painter, rect(), 8, edge);
    }
};

// Installs the layout on the parent, which must not have one yet. Margins are zeroed because the
// screen's column already supplies the inset.
QHBoxLayout* row(QWidget* parent, int spacing = 8) {
    auto* layout = new QHBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

ReportView::ReportView(std::shared_ptr<ReportProblem::Model> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)) {
    Deck::initialize();
    setAccessibleName(QStringLiteral("Report a Problem"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    // A shortcut fires whatever the state of the Send button, so the model is asked here again.
    auto sendKeys = [this] {
        if (m_model->canSend()) m_model->send();
    };
    // Key_Return is the main key and Key_Enter the keypad's; Qt tells them apart, so sending and
    // the default button are each bound to both.
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this, sendKeys);
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this, sendKeys);
    new QShortcut(QKeySequence(Qt::Key_Escape), this, [this] { m_model->close(); });
    for (const int key : {Qt::Key_Return, Qt::Key_Enter})
        new QShortcut(QKeySequence(key), this, [this] { pressDefault(); });

    // With this view as the context object, the connections end when the view goes, even if the
    // model lives on through other owners.
    connect(m_model.get(), &ReportProblem::Model::phaseChanged, this, [this] { build(); });
    // The screen keeps colours of the look it was built in (the editor's palette, the symbols).
    connect(&Deck::LookNotifier::shared(), &Deck::LookNotifier::changed, this, [this](QWidget* changed) {
        // A null widget stands for a change that concerns every window; otherwise only a change of
        // this view's own window matters.
        if (changed && changed != window()) return;
        // Without this build() would find the right screen already up and merely refresh it,
        // keeping the old colours.
        m_hasScreen = false;
        build();
    });
    connect(m_model.get(), &ReportProblem::Model::textChanged, this, [this] {
        // When the change came from typing, the texts already match and the editor is left alone.
        // Setting the text again would move the cursor to the start and drop the undo history.
        if (m_editor && m_editor->toPlainText() != m_model->text()) {
            const QSignalBlocker quiet(m_editor);
            m_editor->setPlainText(m_model->text());
        }
        // Needed for typed text too, as whether the report can be sent or mailed is asked of the
        // model anew.
        updateWriting();
    });
    connect(m_model.get(), &ReportProblem::Model::sendingAllowedChanged, this, [this] {
        if (m_consent && m_consent->isChecked() != m_model->sendingAllowed()) {
            // Blocked so that showing the model's value does not run the toggled handler and write
            // the same value back.
            const QSignalBlocker quiet(m_consent);
            m_consent->setChecked(m_model->sendingAllowed());
        }
        updateWriting();
    });
    // Comes last, so that the first screen is made for the phase the model is already in, which
    // may be a later one than writing.
    build();
}

QString ReportView::mailLead(const ReportProblem::Config& config) {
    return QStringLiteral("A new mail to %1 has the report attached.")
        .arg(config.supportEmail.value_or(QStringLiteral("support")));
}

void ReportView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Deck::color(Deck::Token::paper, this));
}

void ReportView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The constructor builds the screen while the view is still hidden, when focusEditor() does
    // nothing, so the focus is given here.
    focusEditor();
}

void ReportView::focusEditor() {
    // While sending the editor is disabled, and before the first show the view is not visible; in
    // both cases the focus is left alone.
    if (m_editor && m_editor->isEnabled() && isVisible()) m_editor->setFocus(Qt::OtherFocusReason);
}

// On the writing screen m_default is null, so plain Return presses nothing there.
void ReportView::pressDefault() {
    if (m_default && m_default->isEnabled() && m_default->isVisibleTo(this)) m_default->click();
}

// Brings the screen in line with the model's phase. It either refreshes the screen that is up or
// deletes it and builds another, and it can be called again for the same phase at no cost to the
// editor.
void ReportView::build() {
    using Kind = Phase::Kind;
    const Kind kind = m_model->phase().kind;
    // Sending counts as writing here. Going from writing to sending therefore keeps the editor,
    // its cursor and its undo history, while going from sending to failed gives two different
    // values and a new screen.
    const auto screenOf = [](Kind k) { return k == Kind::sending ? Kind::writing : k; };
    if (m_hasScreen && screenOf(kind) == screenOf(m_built)) {
        // Recorded even though no widget is replaced, so that the next comparison starts from the
        // current phase.
        m_built = kind;
        updateWriting();
        return;
    }
    m_built = kind;
    m_hasScreen = true;
    // Must be asked before the delete, which takes the focused widget along with the screen.
    const bool hadFocus = m_screen && m_screen->isAncestorOf(QApplication::focusWidget());
    // Deleted at once rather than later: the QPointers to its children become null here, so the
    // code below sees only widgets of the new screen. The layout drops its entry for the deleted
    // widget by itself.
    delete m_screen;
    // Only the screens after writing set a default button again.
    m_default = nullptr;
    m_screen = new QWidget(this);
    auto* column = new QVBoxLayout(m_screen);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(gap);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // m_layout holds one screen at a time; the previous one left it when it was deleted.
    m_layout->addWidget(m_screen);
    switch (kind) {
    case Kind::writing:
    case Kind::sending:
        buildWriting();
        break;
    case Kind::sent:
        buildSent();
        break;
    case Kind::failed:
        buildFailed();
        break;
    case Kind::saved:
        buildSaved(false);
        break;
    case Kind::emailed:
        buildSaved(true);
        break;
    }
    // A child created after its parent was shown stays hidden until it is shown explicitly.
    m_screen->show();
    // The builders leave enabled states and the choice of e-mail button open; this settles them.
    // On screens without an editor it returns at once.
    updateWriting();
    if (m_editor)
        focusEditor();
    else if (hadFocus && m_default)
        m_default->setFocus(Qt::OtherFocusReason);
}

QWidget* ReportView::head(const QString& title, const QString& symbol) {
    auto* box = new QWidget(m_screen);
    auto* layout = row(box, 8);
    // An empty symbol gives a null pixmap, and then no icon label is added and the title starts at
    // the left edge. The pixmap is asked for at the device's pixel ratio to stay sharp on dense
    // screens.
    const QPixmap mark =
        symbol.isEmpty()
            ? QPixmap()
            : Symbols::pixmap(symbol, 20, Deck::color(Deck::Token::accentText, this), devicePixelRatioF());
    if (!mark.isNull()) {
        auto* icon = new QLabel(box);
        icon->setPixmap(mark);
        layout->addWidget(icon);
    }
    auto* label = new DeckLabel(title, Deck::systemFont(20, QFont::Bold), Deck::Token::ink,
                                DeckLabel::Lines::whole, box);
    label->setObjectName(QStringLiteral("title"));
    layout->addWidget(label);
    layout->addStretch(1);
    return box;
}

// Makes a wrapping label owned by the screen; the caller still has to add it to a layout. The
// result is in fact a DeckLabel, which buildWriting() relies on when it casts the text limit line.
QWidget* ReportView::line(const QString& text, qreal size, bool secondary) {
    return new DeckLabel(text, Deck::systemFont(size), secondary ? Deck::Token::muted : Deck::Token::ink,
                         DeckLabel::Lines::wrap, m_screen);
}

DeckButton* ReportView::plain(const QString& title, QWidget* parent) {
    return new DeckButton(title, OutlineButtonStyle{}, parent);
}

AccentButton* ReportView::accent(const QString& title, QWidget* parent) {
    return new AccentButton(title, m_model->config().accent, m_model->config().onAccent, parent);
}

void ReportView::buildWriting() {
    const ReportProblem::Config& config = m_model->config();
    // The cast holds because build() gives m_screen a QVBoxLayout just before it calls a builder.
    auto* column = static_cast<QVBoxLayout*>(m_screen->layout());
    column->addWidget(head(QStringLiteral("What happened?"), {}));
    column->addWidget(line(QStringLiteral("What you were doing, what you expected, and what %1 did instead.")
                               .arg(config.appName),
                           12.5, true));

    auto* ground = new EditorGround(m_screen);
    auto* groundLayout = new QVBoxLayout(ground);
    groundLayout->setContentsMargins(8, 8, 8, 8);
    auto* editor = new ReportEditor(ground);
    m_editor = editor;
    m_editor->setAccessibleName(QStringLiteral("What happened"));
    m_editor->setFrameShape(QFrame::NoFrame);
    DeckScrollBar::dress(m_editor);
    m_editor->setFont(Deck::systemFont(13));
    m_editor->setPlaceholderText(config.example);
    // Tab leads on to the controls below instead of being typed into the text.
    m_editor->setTabChangesFocus(true);
    QPalette palette = m_editor->palette();
    // Base and viewport are both kept from painting, so the rounded ground behind the editor shows
    // through; an opaque base would cover it with a square.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Deck::color(Deck::Token::ink, this));
    QColor tertiary = Deck::color(Deck::Token::muted, this);
    tertiary.setAlphaF(0.7f);
    palette.setColor(QPalette::PlaceholderText, tertiary);
    m_editor->setPalette(palette);
    m_editor->viewport()->setAutoFillBackground(false);
    // Restores what was written before a rebuild. It precedes the connect below, so loading the
    // text is not reported to the model as an edit.
    m_editor->setPlainText(m_model->text());
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (m_editor->toPlainText() != m_model->text()) m_model->setText(m_editor->toPlainText());
    });
    groundLayout->addWidget(m_editor);
    // The stretch of 1 gives the spare height to the editor and keeps the buttons at the bottom.
    column->addWidget(ground, 1);
    // The text's bound, said under the field; after a paste that did not fit, what became of it.
    auto* bound = static_cast<DeckLabel*>(line(editor->boundLine(), 11.5, true));
    bound->setAccessibleName(QStringLiteral("Text limit"));
    // The label is the context object, so the connection ends when either the label or the editor
    // is deleted.
    connect(editor, &ReportEditor::cut, bound, [bound, editor] { bound->setText(editor->boundLine()); });
    column->addWidget(bound);

    // One arg() call fills both places, since it replaces every occurrence of the lowest-numbered
    // marker.
    column->addWidget(
        line(QStringLiteral("Sent with it: %1's version, your system's version, your computer's "
                            "model, a random install id, and %1's own log of which apps it moved, "
                            "never what was in their windows.")
                 .arg(config.appName),
             11.5, true));

    auto* bottom = new QWidget(m_screen);
    auto* stack = new QVBoxLayout(bottom);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    // Without a consent in the configuration m_consent stays null and the handler for the
    // permission skips it.
    if (config.consent) {
        m_consent = new DeckSwitch(
            QStringLiteral("Send this report to %1 over the internet").arg(config.appName), bottom);
        m_consent->setFont(Deck::systemFont(12.5));
        // Set before the connect, so the starting value is not written back as a choice of the
        // user.
        m_consent->setChecked(m_model->sendingAllowed());
        connect(m_consent, &QAbstractButton::toggled, this,
                [this](bool on) { m_model->setSendingAllowed(on); });
        stack->addWidget(m_consent, 0, Qt::AlignLeft);
    }
    auto* buttons = new QWidget(bottom);
    auto* buttonRow = row(buttons);
    if (config.supportEmail) {
        const QString email = QStringLiteral("Email It Instead");
        // Two buttons with the same title and action, one in each style; updateWriting() shows one
        // of them at a time. Without a support address neither exists.
        m_emailAccent = accent(email, buttons);
        m_emailPlain = plain(email, buttons);
        for (QAbstractButton* b :
             {static_cast<QAbstractButton*>(m_emailAccent), static_cast<QAbstractButton*>(m_emailPlain)}) {
            connect(b, &QAbstractButton::clicked, this, [this] {
                if (m_model->canEmail()) m_model->emailInstead();
            });
            buttonRow->addWidget(b);
        }
    }
    // Pushes Cancel and Send to the right, away from the e-mail button.
    buttonRow->addStretch(1);
    DeckButton* cancel = plain(QStringLiteral("Cancel"), buttons);
    connect(cancel, &QAbstractButton::clicked, this, [this] { m_model->close(); });
    buttonRow->addWidget(cancel);
    m_send = accent(QStringLiteral("Send"), buttons);
    m_send->setMinimumWidth(80);
    connect(m_send, &QAbstractButton::clicked, this, [this] {
        if (m_model->canSend()) m_model->send();
    });
    buttonRow->addWidget(m_send);
    stack->addWidget(buttons);
    column->addWidget(bottom);
}

// Brings the writing screen's controls in line with the model. Safe to call on other screens,
// where the editor pointer is null.
void ReportView::updateWriting() {
    if (!m_editor) return;
    const bool sending = m_model->phase().kind == Phase::Kind::sending;
    m_editor->setEnabled(!sending);
    if (m_emailAccent && m_emailPlain) {
        // The e-mail road takes the accent while sending over the internet is not allowed.
        const bool accentEmail = !m_model->sendingAllowed();
        // With sending not allowed the accent button shows and the plain one hides; once it is
        // allowed they trade places. Both get the same enabled state, so the swap does not change
        // what can be done.
        m_emailAccent->setVisible(accentEmail);
        m_emailPlain->setVisible(!accentEmail);
        m_emailAccent->setEnabled(m_model->canEmail());
        m_emailPlain->setEnabled(m_model->canEmail());
    }
    if (m_send) {
        m_send->setEnabled(m_model->canSend());
        // The title and the busy mark go back by themselves when the phase returns to writing,
        // because both are derived from the phase on each call.
        m_send->setTitle(sending ? QStringLiteral("Sending\u2026") : QStringLiteral("Send"));
        m_send->setBusy(sending);
    }
}

void ReportView::buildSent() {
    auto* column = static_cast<QVBoxLayout*>(m_screen->layout());
    column->addWidget(head(QStringLiteral("Sent"), QStringLiteral("checkmark.circle.fill")));
    // In this phase the text is the report's number. A QLabel is used here so that it can be
    // selected and copied by mouse or keyboard.
    auto* thanks =
        new QLabel(QStringLiteral("Thanks. Your report is %1. If anybody asks about it, that is the "
                                  "number to give them.")
                       .arg(m_model->phase().text),
                   m_screen);
    thanks->setObjectName(QStringLiteral("thanks"));
    thanks->setFont(Deck::systemFont(13));
    thanks->setWordWrap(true);
    // Keeps the label from reading the inserted number as rich text, which it would otherwise
    // detect by itself.
    thanks->setTextFormat(Qt::PlainText);
    thanks->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette palette = thanks->palette();
    palette.setColor(QPalette::WindowText, Deck::color(Deck::Token::ink, this));
    thanks->setPalette(palette);
    thanks->setAccessibleName(thanks->text());
    column->addWidget(thanks);
    column->addStretch(1);
    auto* buttons = new QWidget(m_screen);
    auto* buttonRow = row(buttons);
    buttonRow->addStretch(1);
    AccentButton* close = accent(QStringLiteral("Close"), buttons);
    connect(close, &QAbstractButton::clicked, this, [this] { m_model->close(); });
    buttonRow->addWidget(close);
    m_default = close;
    column->addWidget(buttons);
}

void ReportView::buildFailed() {
    const ReportProblem::Config& config = m_model->config();
    auto* column = static_cast<QVBoxLayout*>(m_screen->layout());
    column->addWidget(head(QStringLiteral("Not Sent"), QStringLiteral("exclamationmark.triangle.fill")));
    // In this phase the text is the message saying what went wrong.
    column->addWidget(line(m_model->phase().text, 13, false));
    column->addWidget(
        line(QStringLiteral("What you wrote is kept. Copy Report puts it, with what %1 attaches, on "
                            "the clipboard to paste into a mail.")
                 .arg(config.appName),
             11.5, true));
    column->addStretch(1);
    auto* buttons = new QWidget(m_screen);
    auto* buttonRow = row(buttons);
    DeckButton* copy = plain(QStringLiteral("Copy Report"), buttons);
    connect(copy, &QAbstractButton::clicked, this, [this] { m_model->copyReport(); });
    buttonRow->addWidget(copy);
    buttonRow->addStretch(1);
    DeckButton* close = plain(QStringLiteral("Close"), buttons);
    connect(close, &QAbstractButton::clicked, this, [this] { m_model->close(); });
    buttonRow->addWidget(close);
    AccentButton* again = accent(QStringLiteral("Try Again"), buttons);
    connect(again, &QAbstractButton::clicked, this, [this] { m_model->tryAgain(); });
    buttonRow->addWidget(again);
    // Return tries again here, whereas on the sent and saved screens it closes.
    m_default = again;
    column->addWidget(buttons);
}

// Serves both the saved and the mailed phase; the phase's text is the path of the saved file and
// its reason the opening sentence, if there is one.
void ReportView::buildSaved(bool mailed) {
    const ReportProblem::Config& config = m_model->config();
    const Phase& phase = m_model->phase();
    auto* column = static_cast<QVBoxLayout*>(m_screen->layout());
    column->addWidget(
        head(QStringLiteral("Saved on your Desktop"), QStringLiteral("tray.and.arrow.down.fill")));
    // An e-mail road's reason says that no mail was started.
    const bool mailOpened = mailed && phase.reason.isEmpty();
    // Three cases: mailed without a reason names the support address, mailed with a reason gives
    // that reason, and merely saved gives the reason too.
    const QString lead = mailOpened ? mailLead(config) : phase.reason;
    // The three values go in with a single arg() call, so a percent sign and digit inside the
    // reason is not taken for a marker. Only the file's name is shown: a path ending in
    // Desktop/report.txt gives report.txt.
    column->addWidget(
        line(QStringLiteral("%1 Everything you wrote, and what %2 attached, is in %3 on your Desktop.")
                 .arg(lead, config.appName, QFileInfo(phase.text).fileName()),
             13, false));
    if (mailOpened)
        column->addWidget(
            line(QStringLiteral("Changed your mind? Go back, and close the mail that opened."), 11.5, true));
    column->addStretch(1);
    auto* buttons = new QWidget(m_screen);
    auto* buttonRow = row(buttons);
    // Back depends on the road taken, not on the mail having opened, so it is also there when no
    // mail was started.
    if (mailed) {
        DeckButton* back = plain(QStringLiteral("Back"), buttons);
        connect(back, &QAbstractButton::clicked, this, [this] { m_model->backToWriting(); });
        buttonRow->addWidget(back);
    }
    buttonRow->addStretch(1);
    DeckButton* show = plain(PlatformWords::showInFiles, buttons);
    connect(show, &QAbstractButton::clicked, this, [this] {
        // The phase is read at the click, not captured: in other phases the same text field holds
        // a report number or an error message, which is no path to reveal.
        const Phase& now = m_model->phase();
        if (now.kind == Phase::Kind::saved || now.kind == Phase::Kind::emailed)
            FileReveal::revealOrSay(m_model->services().desktop(), now.text, this);
    });
    buttonRow->addWidget(show);
    if (config.fallbackPage) {
        DeckButton* page = plain(QStringLiteral("Open the Report Page"), buttons);
        connect(page, &QAbstractButton::clicked, this, [this] {
            if (const std::optional<QUrl>& address = m_model->config().fallbackPage)
                Links::openOrSay(m_model->services().desktop(), *address, this);
        });
        buttonRow->addWidget(page);
    }
    AccentButton* close = accent(QStringLiteral("Close"), buttons);
    connect(close, &QAbstractButton::clicked, this, [this] { m_model->close(); });
    buttonRow->addWidget(close);
    m_default = close;
    column->addWidget(buttons);
}
