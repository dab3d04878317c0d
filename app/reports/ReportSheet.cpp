/*
 * Draws the content of the report window: a masthead above one area that is rebuilt for each
 * screen. Control runs in a circle: the buttons and the editor call the VantrelReportContent, its
 * changed signal runs refresh(), and refresh() either rebuilds the area through build() or brings
 * the present widgets up to date. Sending shares the writing screen, so the editor and its text
 * stay in place while a request runs. The build functions leave pointers to the widgets that later
 * updates need, and m_default names the button that Return presses.
 */
#include "reports/ReportSheet.h"

#include "reports/ReportEditor.h"
#include "reports/ReportModel.h"
#include "reports/VantrelReportContent.h"

#include "deck/Card.h"
#include "deck/Deck.h"
#include "deck/DeckButton.h"
#include "deck/DeckField.h"
#include "deck/DeckLabel.h"
#include "deck/DeckScrollBar.h"
#include "deck/DeckSwitch.h"
#include "deck/Kicker.h"
#include "deck/MenuBarMark.h"
#include "deck/Row.h"
#include "deck/Spinner.h"
#include "deck/Stack.h"
#include "platform/PlatformWords.h"
#include "records/Branding.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QVBoxLayout>

using Kind = ReportSheetPhase::Kind;

namespace {

const QString product = Branding::productName;

// The band at the top: the product mark in white and the product's name on the board colour.
class Masthead final : public QWidget {
public:
    explicit Masthead(QWidget* parent) : QWidget(parent) {
        setFixedHeight(ReportSheet::mastheadHeight);
        auto* row = new QHBoxLayout(this);
        // The left margin of 49 leaves room for the mark that paintEvent() draws: 18 to its left
        // edge, 22 for its width and a gap of 9.
        row->setContentsMargins(18 + 22 + 9, 0, 18, 0);
        auto* name = new DeckLabel(product, Deck::systemFont(14, QFont::Bold), Deck::Token::onBoard,
                                   DeckLabel::Lines::whole, this);
        row->addWidget(name, 0, Qt::AlignVCenter);
        row->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Deck::color(Deck::Token::board, this));
        const qreal ratio = devicePixelRatioF();
        // Made for the screen's pixel ratio but drawn into a 22-point square, so the mark keeps
        // its size on displays of different density.
        const QImage mark = MenuBarMark::lockup(22, true, ratio);
        painter.drawImage(QRectF(18, (height() - 22) / 2.0, 22, 22), mark);
    }
};

// A well: the recessed fill with a control-coloured border around what it holds.
class Well final : public QWidget {
public:
    explicit Well(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Deck::fillRounded(painter, rect(), 6, Deck::color(Deck::Token::well, this));
        Deck::strokeInside(painter, rect(), 6, Deck::color(Deck::Token::control, this));
    }
};

// One value (a report number or a file name) on one line, cut in the middle when it does not fit;
// focused, it shows whole so that it can be selected and copied.
class ReadoutField final : public QLineEdit {
public:
    // The full value is kept apart from the shown text, because fit() replaces the shown text with
    // a shortened one.
    ReadoutField(const QString& value, QWidget* parent) : QLineEdit(parent), m_value(value) {
        setReadOnly(true);
        setFrame(false);
        DeckField::styleInside(this, Deck::systemFont(12, QFont::Normal, true));
        setText(value);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLineEdit::resizeEvent(event);
        fit();
    }
    void focusInEvent(QFocusEvent* event) override {
        // The whole value goes in before the base class handles the focus, so whatever is selected
        // on entering the field comes from the full text and not from the shortened one.
        setText(m_value);
        QLineEdit::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QLineEdit::focusOutEvent(event);
        fit();
    }

private:
    void fit() {
        // A resize while the field has the focus must not swap the text under the user's
        // selection; the field is fitted when the focus leaves.
        if (hasFocus()) return;
        const QFontMetricsF metrics(font());
        setText(metrics.elidedText(m_value, Qt::ElideMiddle, qMax(0, width() - 6)));
        // Brings the start of the value into view, since setText() leaves the cursor at the end.
        setCursorPosition(0);
    }

    QString m_value;
};

// Disabled kit buttons show at 45 % opacity (the kit's styles draw no disabled look of their own).
void dimWhenDisabled(QWidget* widget) {
    if (!widget) return;
    // Runs again with each update of the writing screen, so a button that stays disabled keeps the
    // effect it has. Setting a null effect makes Qt delete the old one.
    if (widget->isEnabled()) {
        widget->setGraphicsEffect(nullptr);
    } else if (!widget->graphicsEffect()) {
        auto* effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(0.45);
        widget->setGraphicsEffect(effect);
    }
}

// The layout is installed on the holder, which therefore must not have one yet.
QHBoxLayout* buttonRow(QWidget* holder) {
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    return row;
}

} // namespace

ReportSheet::ReportSheet(VantrelReportContent* content, QWidget* parent)
    : QWidget(parent), m_content(content) {
    Deck::initialize();
    // The content becomes a child of the sheet and is destroyed with it, so the caller must not
    // delete it.
    m_content->setParent(this);
    setFixedSize(sheetWidth, sheetHeight);
    setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new Masthead(this));

    // Ctrl+Return sends from the writing screen; Return is left to the editor there.
    const auto sendKeys = [this] {
        // The shortcut goes past the button, so it makes the same test that enables Send.
        if (m_screen == Kind::writing && m_content->canSend()) m_content->send();
    };
    m_sendKeys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this, sendKeys);
    // Return and the Enter key of the number pad are different keys to Qt, so each needs a
    // shortcut of its own.
    m_sendKeysPad = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this, sendKeys);
    // Works on each screen, also during sending: the waiting model lives on without the window and
    // still handles its answer.
    new QShortcut(QKeySequence(Qt::Key_Escape), this, [this] { m_content->close(); });
    // Return presses the default button of the other screens (never while the editor is shown).
    for (const int key : {Qt::Key_Return, Qt::Key_Enter})
        m_defaultKeys.append(new QShortcut(QKeySequence(key), this, [this] { defaultAction(); }));

    connect(m_content, &VantrelReportContent::changed, this, &ReportSheet::refresh);
    // The first call builds the first screen, because nothing has been built yet.
    refresh();
}

// Has the shape that Config::content asks for. The content starts without a parent and is taken
// over by the sheet's constructor.
QWidget* ReportSheet::make(const std::shared_ptr<ReportProblem::Model>& model) {
    return new ReportSheet(new VantrelReportContent(model));
}

void ReportSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Deck::color(Deck::Token::paper, this));
}

void ReportSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events can come several times in a window's life; the content hears of the first only,
    // while the editor gets the focus each time.
    if (!m_appeared) {
        m_appeared = true;
        m_content->appeared();
    }
    if (m_screen == Kind::writing && m_editor) m_editor->setFocus(Qt::OtherFocusReason);
}

void ReportSheet::defaultAction() {
    if (m_screen == Kind::writing) return;
    // A click rather than a direct call, so the key takes the same path as the mouse. m_default is
    // null until a result screen sets it.
    if (m_default && m_default->isEnabled()) m_default->click();
}

void ReportSheet::refresh() {
    const ReportSheetPhase phase = m_content->phase();
    // Sending is shown as the writing screen. Going from writing to sending therefore rebuilds
    // nothing, and updateWriting() only locks the editor and changes the buttons.
    const Kind screen = phase.kind == Kind::sending ? Kind::writing : phase.kind;
    // Rebuilds for the first screen, for a change of screen, or when a result screen has lost its
    // area.
    if (!m_built || screen != m_screen || (screen != Kind::writing && !m_area)) {
        m_screen = screen;
        build();
    } else if (screen != Kind::writing && phase != m_shown) {
        // The same screen with other words (a mail that turned out not to start): drawn again, the
        // keyboard focus kept on the button that had it.
        auto* focused = qobject_cast<QAbstractButton*>(focusWidget());
        // build() makes new buttons, so the focused one is remembered by its label. Focus outside
        // the area, or on something that is not a button, is not restored.
        const QString had = focused && m_area->isAncestorOf(focused) ? focused->text() : QString();
        build();
        if (!had.isEmpty())
            for (QAbstractButton* button : m_area->findChildren<QAbstractButton*>())
                if (button->text() == had) button->setFocus(Qt::OtherFocusReason);
    }
    m_shown = phase;
    // While the editor is shown, Return has to reach it as a line break; an enabled shortcut would
    // take the key first.
    for (QShortcut* keys : m_defaultKeys)
        keys->setEnabled(m_screen != Kind::writing);
    if (m_screen == Kind::writing) updateWriting();
    // m_copy exists on the sent and failed screens. Its label reads "Copied" as long as the
    // content says so and then goes back to m_copyLabel; the accessible name changes with it, so a
    // screen reader hears the same words.
    if (m_copy) {
        const QString label = m_content->copied() ? QStringLiteral("Copied") : m_copyLabel;
        if (m_copy->text() != label) {
            m_copy->setText(label);
            m_copy->setAccessibleName(label);
        }
    }
}

void ReportSheet::build() {
    m_built = true;
    // The cast relies on the constructor having installed a vertical layout on the sheet.
    auto* outer = static_cast<QVBoxLayout*>(layout());
    if (m_area) {
        outer->removeWidget(m_area);
        m_area->hide();
        // The rebuild can come from a click on a button inside this area, and deleting it at once
        // would destroy the button in the middle of its own signal. It is hidden until the event
        // loop deletes it.
        m_area->deleteLater();
    }
    m_area = new QWidget(this);
    m_areaLayout = new QVBoxLayout(m_area);
    m_areaLayout->setContentsMargins(24, 18, 24, 20);
    m_areaLayout->setSpacing(14);
    outer->addWidget(m_area, 1);
    // Cleared before the new screen is built, so that refresh() does not reach through them into
    // the old area, which still exists until its delayed deletion. A screen sets only those it
    // uses.
    m_editor = nullptr;
    m_consent = nullptr;
    m_buttonRow = nullptr;
    m_email = nullptr;
    m_send = nullptr;
    m_spinner = nullptr;
    m_copy = nullptr;
    m_default = nullptr;

    const ReportSheetPhase phase = m_content->phase();
    switch (m_screen) {
    case Kind::writing:
    // refresh() has already turned sending into writing, so this label only completes the switch.
    case Kind::sending:
        buildWriting();
        break;
    case Kind::sent:
        buildSent(phase);
        break;
    case Kind::emailed:
        buildEmailed(phase);
        break;
    case Kind::saved:
        buildSaved(phase);
        break;
    case Kind::failed:
        buildFailed(phase);
        break;
    }
    // Comes after the screen is filled, since the height is worked out from its contents.
    fitHeight();
    // Qt does not show a child added to a parent that is already visible; before the sheet's first
    // show, the area appears together with it.
    if (isVisible()) m_area->show();
    if (m_screen == Kind::writing && m_editor && isVisible()) m_editor->setFocus(Qt::OtherFocusReason);
}

void ReportSheet::fitHeight() {
    // The writing screen keeps the whole height for its editor; a result screen ends under its
    // buttons (the window follows the sheet's size).
    int height = sheetHeight;
    if (m_screen != Kind::writing) {
        // Wrapped labels grow taller as they get narrower, so the height is asked for at the
        // sheet's width. An area of 260 gives mastheadHeight + 260, held to sheetHeight at most.
        const int area = m_areaLayout->hasHeightForWidth() ? m_areaLayout->totalHeightForWidth(sheetWidth)
                                                           : m_areaLayout->totalSizeHint().height();
        height = qMin(sheetHeight, mastheadHeight + area);
    }
    setFixedSize(sheetWidth, height);
}

QWidget* ReportSheet::head(const QString& title) {
    auto* box = new QWidget(m_area);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new Kicker(QStringLiteral("Report a Problem"), box), 0, Qt::AlignLeft);
    auto* label = new DeckLabel(title, Deck::title(), Deck::Token::ink, DeckLabel::Lines::wrap, box);
    label->setObjectName(QStringLiteral("title"));
    column->addWidget(label);
    return box;
}

QWidget* ReportSheet::note(const QString& text) {
    return new DeckLabel(text, Deck::small(), Deck::Token::muted, DeckLabel::Lines::wrap, m_area);
}

// The name is for screen readers, since the field itself carries no visible label.
QWidget* ReportSheet::readout(const QString& value, const QString& name) {
    auto* well = new Well(m_area);
    well->setMinimumHeight(28);
    well->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* inside = new QHBoxLayout(well);
    inside->setContentsMargins(8, 0, 8, 0);
    auto* field = new ReadoutField(value, well);
    field->setAccessibleName(name);
    inside->addWidget(field);
    return well;
}

// A click goes straight to the given method of the content. Nothing here changes the screen; that
// follows from the content's changed signal. An absent width is passed on as absent to the style.
DeckButton* ReportSheet::button(const QString& title, bool primary, bool column,
                                void (VantrelReportContent::*action)(), std::optional<qreal> width) {
    ButtonStyle style = primary ? ButtonStyle(PrimaryButtonStyle{column, width})
                                : ButtonStyle(OutlineButtonStyle{column, width});
    auto* b = new DeckButton(title, style, m_area);
    connect(b, &QAbstractButton::clicked, m_content, action);
    return b;
}

// ---- Writing (and sending)

void ReportSheet::buildWriting() {
    m_areaLayout->addWidget(head(QStringLiteral("What happened?")));

    auto* field = new QWidget(m_area);
    auto* fieldColumn = new QVBoxLayout(field);
    fieldColumn->setContentsMargins(0, 0, 0, 0);
    fieldColumn->setSpacing(4);
    // The well takes the room the screen has for it, 170 points at most: a fixed height would run
    // under the lines below it (the limit line over its lower edge) where the screen's texts take
    // more room, as with a larger desktop font or the line under Send.
    auto* well = new Well(field);
    well->setMinimumHeight(wellLeast);
    well->setMaximumHeight(170);
    well->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    fieldColumn->addWidget(well, 1);
    auto* inside = new QVBoxLayout(well);
    inside->setContentsMargins(4, 3, 4, 3);
    auto* editor = new ReportEditor(well);
    editor->setFrameShape(QFrame::NoFrame);
    DeckScrollBar::dress(editor);
    editor->setAccessibleName(QStringLiteral("What happened"));
    editor->setPlaceholderText(m_content->model()->config().example);
    // Tab moves on to the next control instead of typing a tab, so the switch and the buttons can
    // be reached from the keyboard.
    editor->setTabChangesFocus(true);
    editor->setFont(Deck::body());
    // The viewport and the Base colour are both see-through, so the fill painted by the Well shows
    // behind the text.
    editor->viewport()->setAutoFillBackground(false);
    const auto paintEditor = [editor] {
        QPalette p = editor->palette();
        p.setColor(QPalette::Base, Qt::transparent);
        p.setColor(QPalette::Text, Deck::color(Deck::Token::ink, editor));
        p.setColor(QPalette::PlaceholderText, Deck::color(Deck::Token::muted, editor));
        p.setColor(QPalette::Highlight, Deck::color(Deck::Token::accent, editor));
        p.setColor(QPalette::HighlightedText, Deck::color(Deck::Token::onAccent, editor));
        editor->setPalette(p);
        editor->viewport()->update();
    };
    paintEditor();
    // A palette holds fixed colours, so they are looked up again whenever the look changes. With
    // the editor as the context object, the connection ends when the editor is destroyed.
    connect(&Deck::LookNotifier::shared(), &Deck::LookNotifier::changed, editor, paintEditor);
    // Filled before textChanged is connected, so opening the screen does not write the text back
    // to the content.
    editor->setPlainText(m_content->text());
    editor->moveCursor(QTextCursor::End);
    connect(editor, &QPlainTextEdit::textChanged, this, [this, editor] {
        // The comparison ends the circle between editor and content. If the content keeps a
        // shorter text than the one typed, updateWriting() puts that text into the editor, and the
        // signal this raises finds both equal and stops.
        if (editor->toPlainText() != m_content->text()) m_content->setText(editor->toPlainText());
    });
    inside->addWidget(editor);
    m_editor = editor;
    // The text's bound, said under the field; after a paste that did not fit, what became of it.
    auto* bound = new DeckLabel(editor->boundLine(), Deck::small(), Deck::Token::muted, DeckLabel::Lines::wrap, field);
    bound->setAccessibleName(QStringLiteral("Text limit"));
    connect(editor, &ReportEditor::cut, bound, [bound, editor] { bound->setText(editor->boundLine()); });
    fieldColumn->addWidget(bound);

    auto* card = new Card(QStringLiteral("What you saw"),
                          QStringLiteral("What you were doing, what you expected, and what ") + product +
                              QStringLiteral(" did instead."),
                          m_area);
    card->addRow(new Stack(std::nullopt, std::nullopt, false, field));
    m_areaLayout->addWidget(card);

    m_areaLayout->addWidget(note(QStringLiteral(
        "Goes with it: the app's version, your system's version, your computer's model, a random install id, "
        "and the app's own log of which destinations answered and what failed. No shot, no file name, no "
        "folder, no link.")));
    m_areaLayout->addStretch(1);

    auto* bottom = new QWidget(m_area);
    auto* column = new QVBoxLayout(bottom);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* consent = new DeckSwitch(
        QStringLiteral("Send this report to ") + product + QStringLiteral(" over the internet"), bottom);
    // Set before the connection is made, so the starting position is not passed on as a change by
    // the user.
    consent->setChecked(m_content->sendingAllowed());
    connect(consent, &QAbstractButton::toggled, this, [this](bool on) {
        if (on != m_content->sendingAllowed()) m_content->setSendingAllowed(on);
    });
    column->addWidget(consent, 0, Qt::AlignLeft);
    m_consent = consent;

    m_buttonRow = new QWidget(bottom);
    auto* row = buttonRow(m_buttonRow);
    // Both start outlined; updateWriting() fills the one the consent switch makes the main one.
    m_email = button(QStringLiteral("Email It Instead"), false, true, &VantrelReportContent::email);
    row->addWidget(m_email);
    row->addStretch(1);
    // Cancel and Send get the same width of 111.
    row->addWidget(button(QStringLiteral("Cancel"), false, false, &VantrelReportContent::close, 111));
    m_send = button(QStringLiteral("Send"), false, false, &VantrelReportContent::send, 111);
    row->addWidget(m_send);
    column->addWidget(m_buttonRow);
    // Why Send cannot be pressed (and Ctrl+Return does nothing), said under it.
    m_sendWhy = new DeckLabel(QString(), Deck::small(), Deck::Token::muted, DeckLabel::Lines::wrap, bottom);
    m_sendWhy->setObjectName(QStringLiteral("sendWhy"));
    column->addWidget(m_sendWhy, 0, Qt::AlignRight);
    m_areaLayout->addWidget(bottom);
}

// Changes between filled and outlined by replacing a button with a new one of the other style. A
// button that already has the wanted style is left alone, so calling this on each update costs
// little and keeps the focus.
void ReportSheet::styleMainButtons(bool sendPrimary, bool emailPrimary) {
    if (!m_buttonRow) return;
    auto* row = static_cast<QHBoxLayout*>(m_buttonRow->layout());
    const auto restyle = [&](QPointer<DeckButton>& current, bool primary, bool column, std::optional<qreal> width,
                             void (VantrelReportContent::*action)()) {
        if (!current || std::holds_alternative<PrimaryButtonStyle>(current->style()) == primary) return;
        // Read before the swap, since the focus goes with the old button.
        const bool focused = current->hasFocus();
        DeckButton* fresh = button(current->text(), primary, column, action, width);
        // button() makes its button a child of m_area; it has to sit in the row's holder like the
        // one it replaces.
        fresh->setParent(m_buttonRow);
        fresh->setEnabled(current->isEnabled());
        // replaceWidget() hands back the old layout item, which the caller must delete; the old
        // button itself is not deleted with it and goes on the next line.
        delete row->replaceWidget(current, fresh);
        // Deleted at once, so a button must not be swapped during its own click. updateWriting()
        // counts sending like an enabled Send, so a filled Send stays the same button when its
        // click starts the request.
        delete current.data();
        current = fresh;
        fresh->show();
        if (focused) fresh->setFocus();
    };
    // The widths and actions repeat those in buildWriting(). A change there has to be made here
    // too, or a swapped button would differ from the first one.
    restyle(m_email, emailPrimary, true, std::nullopt, &VantrelReportContent::email);
    restyle(m_send, sendPrimary, false, 111, &VantrelReportContent::send);
}

// Brings the writing screen in line with the content after each change. With the switch on and no
// text, both main buttons are outlined; once there is text, Send is filled. With the switch off,
// text and a support address, Email It Instead is filled instead.
void ReportSheet::updateWriting() {
    const bool sending = m_content->phase().kind == Kind::sending;
    const bool sendEnabled = m_content->canSend();
    const bool emailEnabled = m_content->canEmail() && !sending;
    // The two main buttons trade their styles with the consent switch; only a button that can be
    // pressed (or the Send that is sending) is filled, so a disabled one never looks like the way on.
    const bool allowed = m_content->sendingAllowed();
    styleMainButtons(allowed && (sendEnabled || sending), !allowed && emailEnabled);
    if (m_consent && m_consent->isChecked() != m_content->sendingAllowed()) {
        // Without the blocker, moving the switch in code would raise toggled as if the user had
        // pressed it.
        const QSignalBlocker quiet(m_consent);
        m_consent->setChecked(m_content->sendingAllowed());
    }
    if (m_editor) {
        // Replaced only when different: setPlainText() throws away the cursor position and the
        // undo history, which would make typing impossible if it ran at each keystroke.
        if (m_editor->toPlainText() != m_content->text()) {
            m_editor->setPlainText(m_content->text());
            m_editor->moveCursor(QTextCursor::End);
        }
        m_editor->setReadOnly(sending);
        m_editor->setEnabled(!sending);
    }
    if (m_send) {
        const QString label = sending ? QStringLiteral("Sending\u2026") : QStringLiteral("Send");
        if (m_send->text() != label) {
            m_send->setText(label);
            m_send->setAccessibleName(label);
        }
        // Comes after styleMainButtons(), so the state and the dimming land on the button that is
        // now in the row.
        m_send->setEnabled(sendEnabled);
        dimWhenDisabled(m_send);
        // The filled style has its own text colour and weight, and the spinner has to match the
        // first and be placed by the second.
        const bool filled = std::holds_alternative<PrimaryButtonStyle>(m_send->style());
        if (sending && !m_spinner) {
            m_spinner = new Spinner(filled ? Deck::Token::onAccent : Deck::Token::ink, m_send);
            const QFontMetricsF metrics(Deck::systemFont(12, filled ? QFont::DemiBold : QFont::Medium));
            const qreal text = metrics.horizontalAdvance(label);
            // Puts the spinner 6 points left of the centred label. With a size hint 111 wide, a
            // label of 60 and a spinner of 12, this gives 25.5 - 6 - 12 = 7.5, rounded to 8. The
            // size hint is used, so the place does not depend on the layout having sized the
            // button.
            const qreal x = (m_send->sizeHint().width() - text) / 2 - 6 - m_spinner->width();
            m_spinner->move(qRound(x), (m_send->sizeHint().height() - m_spinner->height()) / 2);
            m_spinner->show();
        } else if (!sending && m_spinner) {
            delete m_spinner;
        }
    }
    if (m_email) {
        m_email->setEnabled(emailEnabled);
        dimWhenDisabled(m_email);
    }
    if (m_sendWhy) {
        const QString why = whySendIsOff(m_content->phase().kind == Kind::writing, allowed,
                                         !m_content->text().trimmed().isEmpty());
        if (m_sendWhy->text() != why) m_sendWhy->setText(why);
        // An empty line is hidden so that it takes no room under the buttons.
        m_sendWhy->setVisible(!why.isEmpty());
    }
}

// Names one obstacle at a time, the switch before the text: with the switch off and nothing
// written, only the switch is mentioned. The result is empty while sending and whenever neither
// obstacle is there.
QString ReportSheet::whySendIsOff(bool writing, bool sendingAllowed, bool hasText) {
    if (!writing) return {};
    if (!sendingAllowed)
        return QStringLiteral("Send works once the switch above is on; until then nothing leaves this computer.");
    if (!hasText) return QStringLiteral("Write what happened, then Send.");
    return {};
}

// ---- Sent

void ReportSheet::buildSent(const ReportSheetPhase& phase) {
    m_areaLayout->addWidget(head(QStringLiteral("Sent")));
    auto* line = new QWidget(m_area);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // The stretch gives the number the width that the Copy button leaves.
    row->addWidget(readout(phase.id, QStringLiteral("Report number")), 1);
    // Kept in a member because refresh() needs it to restore the label after "Copied".
    m_copyLabel = QStringLiteral("Copy");
    m_copy = button(m_copyLabel, false, false, &VantrelReportContent::copyIdentifier);
    row->addWidget(m_copy);
    auto* card = new Card(QStringLiteral("Your report number"),
                          QStringLiteral("Quote it if you write to us about this report."), m_area);
    card->addRow(new Stack(std::nullopt, std::nullopt, false, line));
    m_areaLayout->addWidget(card);
    m_areaLayout->addWidget(note(QStringLiteral("Thanks. It goes straight to the person building ") +
                                 product + QStringLiteral(", with the log that explains it.")));
    m_areaLayout->addStretch(1);
    auto* bottom = new QWidget(m_area);
    auto* buttons = buttonRow(bottom);
    buttons->addStretch(1);
    // As the default button, it is the one Return presses on this screen.
    m_default = button(QStringLiteral("Close"), true, true, &VantrelReportContent::close);
    buttons->addWidget(m_default);
    m_areaLayout->addWidget(bottom);
}

// ---- Ready to email

void ReportSheet::buildEmailed(const ReportSheetPhase& phase) {
    m_areaLayout->addWidget(head(QStringLiteral("Ready to email")));
    // Where no mail was started, the card says why and what to do instead.
    const bool mailOpened = phase.why.isEmpty();
    auto* card = new Card(QStringLiteral("Your report"),
                          mailOpened ? QStringLiteral("A new mail to ") + Branding::supportEmail +
                                           QStringLiteral(" has it attached. If no mail opened, attach this "
                                                          "file from your Desktop:")
                                     : phase.why + QStringLiteral(" Attach this file from your Desktop to a mail to ") +
                                           Branding::supportEmail + QLatin1Char(':'),
                          m_area);
    card->addRow(
        new Stack(std::nullopt, std::nullopt, false, readout(phase.fileName, QStringLiteral("File name"))));
    m_areaLayout->addWidget(card);
    m_areaLayout->addWidget(note(mailOpened ? QStringLiteral("Changed your mind? Go back, and close the mail that opened.")
                                            : QStringLiteral("Changed your mind? Go back.")));
    m_areaLayout->addStretch(1);
    auto* bottom = new QWidget(m_area);
    auto* buttons = buttonRow(bottom);
    // Leads back to the writing screen; the file stays on the Desktop.
    buttons->addWidget(button(QStringLiteral("Back"), false, true, &VantrelReportContent::back));
    buttons->addStretch(1);
    buttons->addWidget(button(PlatformWords::showInFiles, false, true, &VantrelReportContent::showFile));
    m_default = button(QStringLiteral("Close"), true, true, &VantrelReportContent::close);
    buttons->addWidget(m_default);
    m_areaLayout->addWidget(bottom);
}

namespace {

// A card whose note is a reason as plain text: a reason can hold the service's own words, which
// are never read as markup (no links or key caps from outside).
Card* reasonCard(const QString& kicker, const QString& why, QWidget* parent) {
    // Created without a note of its own, since the reason is added below as a separate label.
    auto* card = new Card(kicker, std::nullopt, parent);
    // The label is added only where the card's header has a vertical layout, as it goes under the
    // kicker there.
    if (auto* header = qobject_cast<QVBoxLayout*>(card->header()->layout())) {
        auto* reason =
            new DeckLabel(why, Deck::small(), Deck::Token::muted, DeckLabel::Lines::wrap, card->header());
        reason->setAccessibleName(why);
        header->addWidget(reason);
    }
    return card;
}

} // namespace

// ---- Saved on the Desktop

void ReportSheet::buildSaved(const ReportSheetPhase& phase) {
    m_areaLayout->addWidget(head(QStringLiteral("Saved on your Desktop")));
    Card* card = reasonCard(QStringLiteral("Nothing is lost"), phase.why, m_area);
    // The reason above says why nothing was sent; this row names the file that holds the report
    // instead.
    card->addRow(new Stack(QStringLiteral("Everything you wrote, and what ") + product +
                               QStringLiteral(" attached, is in this file on your Desktop:"),
                           std::nullopt, false, readout(phase.fileName, QStringLiteral("File name"))));
    m_areaLayout->addWidget(card);
    m_areaLayout->addStretch(1);
    auto* bottom = new QWidget(m_area);
    auto* buttons = buttonRow(bottom);
    buttons->addStretch(1);
    buttons->addWidget(button(PlatformWords::showInFiles, false, true, &VantrelReportContent::showFile));
    // The button appears only when there is a page to open.
    if (m_content->hasOpenPage())
        buttons->addWidget(
            button(QStringLiteral("Open the Report Page"), false, true, &VantrelReportContent::openPage));
    m_default = button(QStringLiteral("Close"), true, true, &VantrelReportContent::close);
    buttons->addWidget(m_default);
    m_areaLayout->addWidget(bottom);
}

// ---- Not sent

void ReportSheet::buildFailed(const ReportSheetPhase& phase) {
    // Reached when the Desktop could not take the file, after a failed request or on the way to a
    // mail. There is no file to show, so this screen offers the clipboard and another try; the
    // draft was not emptied, so closing the window does not lose the text.
    m_areaLayout->addWidget(head(QStringLiteral("Not sent")));
    Card* card = reasonCard(QStringLiteral("What you wrote is kept"), phase.why, m_area);
    card->addRow(new Row(QStringLiteral("Copy Report puts it, with what ") + product +
                         QStringLiteral(" attaches, on the clipboard to paste into a mail to ") +
                         Branding::supportEmail + QStringLiteral(".")));
    m_areaLayout->addWidget(card);
    m_areaLayout->addStretch(1);
    auto* bottom = new QWidget(m_area);
    auto* buttons = buttonRow(bottom);
    // The text that refresh() puts back once the content no longer reports the copy.
    m_copyLabel = QStringLiteral("Copy Report");
    m_copy = button(m_copyLabel, false, true, &VantrelReportContent::copyReport);
    buttons->addWidget(m_copy);
    buttons->addStretch(1);
    buttons->addWidget(button(QStringLiteral("Close"), false, true, &VantrelReportContent::close));
    // Return goes back to the writing screen with the text in place; Model::tryAgain() posts
    // nothing by itself, so the user still has to press Send.
    m_default = button(QStringLiteral("Try Again"), true, true, &VantrelReportContent::tryAgain);
    buttons->addWidget(m_default);
    m_areaLayout->addWidget(bottom);
}
