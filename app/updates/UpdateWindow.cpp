/*
 * Draws the update window from an UpdateSession and passes button presses back through the
 * session's callbacks. Static helpers turn a stage or a session into texts, button titles and
 * sizes. On each changed() signal, follow() compares a fingerprint of the session with the last
 * one: if it differs, rebuild() makes a new body, and if not, refreshProgress() updates the bar
 * and its line in place. The pointers to buttons and progress widgets are reset before each
 * rebuild, so a stage without such a widget leaves them null. The progress bar runs its own timer
 * while the end is unknown.
 */
#include "updates/UpdateWindow.h"

#include "deck/Card.h"
#include "deck/Deck.h"
#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/Kicker.h"
#include "deck/Links.h"
#include "deck/MenuBarMark.h"
#include "deck/ScrollPage.h"
#include "deck/Stack.h"
#include "records/Branding.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QTimeZone>
#include <QVBoxLayout>

namespace {

using Kind = UpdateSession::Stage::Kind;

// A text in a kit colour that Qt's label draws: rich text (the notes' bold) or plain text that can
// be selected. Its colour follows the window's look.
class TintedText final : public QLabel {
public:
    TintedText(const QString& text, Qt::TextFormat format, const QFont& font, Deck::Token token,
               QWidget* parent)
        : QLabel(parent), m_token(token) {
        setTextFormat(format);
        setText(text);
        setFont(font);
        setWordWrap(true);
        setOpenExternalLinks(false);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The label is the connection's context, so the connection goes when a rebuild deletes the
        // label.
        connect(&Deck::LookNotifier::shared(), &Deck::LookNotifier::changed, this, [this] { tint(); });
        tint();
    }

protected:
    // The colour is looked up for this widget, and the labels below are made without a parent and
    // join a card later, so it is looked up again after a change of parent and at polishing.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::Polish || event->type() == QEvent::ParentChange) tint();
        return QLabel::event(event);
    }

private:
    void tint() {
        QPalette p = palette();
        const QColor colour = Deck::color(m_token, this);
        // Setting a palette causes events and a repaint, so a colour that is already right is left
        // alone.
        if (p.color(QPalette::WindowText) == colour) return;
        p.setColor(QPalette::WindowText, colour);
        p.setColor(QPalette::Text, colour);
        setPalette(p);
    }
    Deck::Token m_token;
};

// The masthead's board and the window's paper.
class Surface final : public QWidget {
public:
    Surface(Deck::Token token, QWidget* parent) : QWidget(parent), m_token(token) {}

protected:
    // Looks the colour up at each paint, so nothing has to be stored or refreshed when the look
    // changes.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Deck::color(m_token, this));
    }

private:
    Deck::Token m_token;
};

// The product's lockup, white on the board.
class Lockup final : public QWidget {
public:
    explicit Lockup(QWidget* parent) : QWidget(parent) { setFixedSize(22, 22); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(QRectF(0, 0, 22, 22), MenuBarMark::lockup(22, true, devicePixelRatioF()));
    }
};

// Made once by the constructor and kept outside m_body, so a rebuild leaves it in place.
QWidget* masthead(QWidget* parent) {
    auto* bar = new Surface(Deck::Token::board, parent);
    bar->setObjectName(QStringLiteral("masthead"));
    bar->setFixedHeight(38);
    auto* row = new QHBoxLayout(bar);
    // The desktop draws the title bar's buttons above the window, not over it: both sides alike.
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(9);
    row->addWidget(new Lockup(bar), 0, Qt::AlignVCenter);
    auto* name = new DeckLabel(Branding::productName, Deck::systemFont(14, QFont::Bold), Deck::Token::onBoard,
                               DeckLabel::Lines::whole, bar);
    row->addWidget(name, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return bar;
}

DeckLabel* wrapping(const QString& text, const QFont& font, Deck::Token token, QWidget* parent) {
    auto* label = new DeckLabel(text, font, token, DeckLabel::Lines::wrap, parent);
    UpdateWindow::letWrap(label);
    return label;
}

// The notes of one release as the session holds them, for telling a change of notes from a tick
// of the progress.
QString shapeOf(const UpdateSession& s) {
    // The received, expected and extraction counters are left out on purpose: with them, each tick
    // of a download would rebuild the window. The control characters between the parts keep lists
    // apart, so that the items "a" and "b" differ from the single item "ab". A missing address
    // becomes "-", which differs from an empty one. Anything new that the body shows outside the
    // progress card must be added here, or its change will not appear.
    QStringList parts{QString::number(int(s.stage().kind)),
                      s.stage().sentence,
                      s.version(),
                      s.released() ? s.released()->toString(Qt::ISODateWithMs) : QString(),
                      s.notesURL() ? s.notesURL()->toString() : QStringLiteral("-"),
                      s.notesFailed() ? QStringLiteral("1") : QStringLiteral("0")};
    for (const ReleaseNotes::Section& section : s.notes())
        parts << section.heading + QChar(0x1F) + section.items.join(QChar(0x1E));
    return parts.join(QChar(0x1D));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Texts

QString UpdateWindow::kicker(Kind kind) {
    switch (kind) {
    case Kind::checking:
        return QStringLiteral("Checking");
    case Kind::found:
        return QStringLiteral("Update available");
    // The three stages share a kicker; progressKicker() tells them apart on the progress card.
    case Kind::downloading:
    case Kind::extracting:
    case Kind::installing:
        return QStringLiteral("Updating");
    case Kind::upToDate:
        return QStringLiteral("Up to date");
    case Kind::failed:
        return QStringLiteral("Update stopped");
    }
    return {};
}

QString UpdateWindow::title(const UpdateSession& session) {
    switch (session.stage().kind) {
    case Kind::checking:
        return QStringLiteral("Looking for a newer ") + Branding::productName;
    case Kind::found:
    case Kind::downloading:
    case Kind::extracting:
    case Kind::installing:
        return Branding::productName + QStringLiteral(" v") + session.version();
    case Kind::upToDate:
        return QStringLiteral("You have the newest ") + Branding::productName;
    case Kind::failed:
        return QStringLiteral("The update did not finish");
    }
    return {};
}

// Only the stages with an offered version have this line. Running 1.2 with a release on 5 March
// 2025 gives "You have v1.2. This one came out Mar 5, 2025." in English; without a date it is "You
// have v1.2." The last full stop is added once for both forms.
std::optional<QString> UpdateWindow::releaseLine(const UpdateSession& session, const QLocale& locale) {
    switch (session.stage().kind) {
    case Kind::found:
    case Kind::downloading:
    case Kind::extracting:
    case Kind::installing:
        break;
    default:
        return std::nullopt;
    }
    QString line = QStringLiteral("You have v") + session.running();
    if (session.released()) line += QStringLiteral(". This one came out ") + day(*session.released(), locale);
    return line + QLatin1Char('.');
}

// Empty for the stages whose content is the notes or a progress card; content() asks only for the
// other three.
QString UpdateWindow::sentence(Kind kind) {
    switch (kind) {
    case Kind::checking:
        return QStringLiteral("Reading ") + Branding::siteHost + QStringLiteral(" for a newer version.");
    case Kind::upToDate:
        return QStringLiteral("Nothing newer is out. ") + Branding::productName +
               QStringLiteral(" checks once a day, and its menu says when there is.");
    case Kind::failed:
        return QStringLiteral("The version you have is untouched and keeps working.");
    default:
        return {};
    }
}

QString UpdateWindow::progressKicker(Kind kind) {
    if (kind == Kind::downloading) return QStringLiteral("Downloading");
    if (kind == Kind::extracting) return QStringLiteral("Unpacking");
    return QStringLiteral("Installing");
}

QString UpdateWindow::progressLine(const UpdateSession& session) {
    switch (session.stage().kind) {
    case Kind::downloading:
        // A size of 0 was not announced, so only the received amount is shown, just as fraction()
        // then gives none and the bar runs its stripe. With a size it reads like "3.4 MB of 12.0
        // MB".
        if (session.expected() == 0) return megabytes(session.received());
        return megabytes(session.received()) + QStringLiteral(" of ") + megabytes(session.expected());
    case Kind::extracting:
        return QStringLiteral("Checking the signature and unpacking.");
    case Kind::installing:
        return Branding::productName + QStringLiteral(" closes and opens again as v") + session.version() +
               QStringLiteral(" in a moment.");
    default:
        return {};
    }
}

// The titles, in order from left to right. They are also the keys by which footerButton() picks
// the style and the action, so a title changed here must be changed there too; an unmatched one
// would become an outline button that closes.
QStringList UpdateWindow::buttons(Kind kind) {
    switch (kind) {
    case Kind::checking:
    case Kind::downloading:
    case Kind::extracting:
        return {QStringLiteral("Cancel")};
    case Kind::found:
        return {QStringLiteral("Later"), QStringLiteral("Install and Relaunch")};
    case Kind::installing:
        return {};
    case Kind::upToDate:
        return {QStringLiteral("OK")};
    case Kind::failed:
        return {QStringLiteral("Close"), QStringLiteral("Try Again")};
    }
    return {};
}

QString UpdateWindow::day(const QDateTime& when, const QLocale& locale) {
    // Release days are New York's, wherever the computer is.
    static const QTimeZone zone = [] {
        // Falls back to the system's zone where the time zone data lacks this one. The zone can
        // change the day: 02:00 UTC on 5 March 2025 is 21:00 on 4 March there, so "Mar 4, 2025" is
        // shown.
        QTimeZone york(QByteArrayLiteral("America/New_York"));
        return york.isValid() ? york : QTimeZone::systemTimeZone();
    }();
    return locale.toString(when.toTimeZone(zone), QStringLiteral("MMM d, yyyy"));
}

// Decimal megabytes with one place: 12345678 bytes give "12.3 MB".
QString UpdateWindow::megabytes(quint64 bytes) {
    return QString::asprintf("%.1f MB", double(bytes) / 1'000'000.0);
}

// The whole host must match, apart from case, so a subdomain is refused, as is plain http. The
// answer decides both whether a link is offered and whether open() follows it.
bool UpdateWindow::isOurs(const QUrl& address) {
    if (!address.isValid() || address.scheme().isEmpty() || address.host().isEmpty()) return false;
    return address.scheme().toLower() == QLatin1String("https") &&
           address.host().toLower() == Branding::siteHost.toLower();
}

QString UpdateWindow::itemHtml(const QString& markdown) {
    // The items carry one kind of formatting, "**" around bold runs; a backslash keeps the
    // character after it as it is. Anything unbalanced is shown as written.
    QString html;
    // Gathers characters as written; flush() escapes them when they move to `html`, so markup
    // inside the notes shows as text and the only tags are the ones added here.
    QString run;
    bool bold = false;
    const auto flush = [&] {
        html += run.toHtmlEscaped();
        run.clear();
    };
    for (qsizetype i = 0; i < markdown.size(); ++i) {
        const QChar c = markdown.at(i);
        // The backslash is dropped only before punctuation. An asterisk taken this way skips the
        // test for a pair below, so "\*\*" gives two asterisks and no bold; before a letter, or at
        // the very end, the backslash stays.
        if (c == QLatin1Char('\\') && i + 1 < markdown.size() && markdown.at(i + 1).isPunct()) {
            run += markdown.at(++i);
        } else if (c == QLatin1Char('*') && i + 1 < markdown.size() &&
                   markdown.at(i + 1) == QLatin1Char('*')) {
            ++i;
            // The text so far goes out before the tag, so it keeps the weight it had. In "a **b**
            // c" the first pair sends out "a " and turns bold on, the second sends out "b" and
            // turns it off.
            flush();
            html += bold ? QStringLiteral("</b>") : QStringLiteral("<b>");
            bold = !bold;
        } else {
            run += c;
        }
    }
    flush();
    // An odd number of pairs leaves bold on, so the converted text is dropped and the source is
    // shown, backslashes included: "2 ** 3" stays as it is.
    if (bold) return QStringLiteral("<span>") + markdown.toHtmlEscaped() + QStringLiteral("</span>");
    // A plain wrapper, so that the label never takes the text for anything but rich text.
    return QStringLiteral("<span>") + html + QStringLiteral("</span>");
}

// The height is cut before anything moves, so that the bottom and top edges can both fit. With a
// visible part of 1000 by 700 at the origin, a 500 by 600 frame whose top is at 300 keeps its
// height and moves up to 100. The width is not changed.
QRect UpdateWindow::fitted(const QRect& frame, const QRect& visible) {
    QRect r = frame;
    r.setHeight(qMin(frame.height(), visible.height()));
    if (r.bottom() > visible.bottom()) r.moveBottom(visible.bottom());
    if (r.top() < visible.top()) r.moveTop(visible.top());
    if (r.left() < visible.left()) r.moveLeft(visible.left());
    if (r.right() > visible.right()) r.moveRight(visible.right());
    return r;
}

// Makes layouts ask the text for its height at the given width and treat its size hint as the
// least height, so that wrapped lines are not squeezed out.
void UpdateWindow::letWrap(QWidget* text) {
    if (!text) return;
    QSizePolicy policy = text->sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    text->setSizePolicy(policy);
}

// Short notes get a box of their own height and long ones scroll within the limit. A measure of 0
// or less says nothing about the height, so the limit is used.
int UpdateWindow::notesBoxHeight(int measured) {
    return measured > 0 ? qMin(measured, notesMaxHeight) : notesMaxHeight;
}

// ---------------------------------------------------------------------------------------------
// The window

UpdateWindow::UpdateWindow(UpdateSession& session, QWidget* parent) : QWidget(parent), m_session(session) {
    Deck::initialize();
    setObjectName(QStringLiteral("updateWindow"));
    setWindowTitle(Branding::productName + QStringLiteral(" Update"));
    setAccessibleName(windowTitle());
    // CustomizeWindowHint turns the default decorations off, so only those named are asked for.
    // Maximizing is not among them, as fitHeight() fixes the size.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(masthead(this));
    auto* column = new QWidget(this);
    m_column = new QVBoxLayout(column);
    // The side margins of 24 each are the 48 that notesArea() takes off the window's width; change
    // them together.
    m_column->setContentsMargins(24, 18, 24, 20);
    m_column->setSpacing(0);
    outer->addWidget(column);
    outer->addStretch(1);
    connect(&m_session, &UpdateSession::changed, this, [this] { follow(); });
    rebuild();
}

// Progress changes arrive often, and rebuilding for each would lose the notes' scroll position and
// the keyboard focus.
void UpdateWindow::follow() {
    if (shapeOf(m_session) != m_shape)
        rebuild();
    else
        refreshProgress();
}

void UpdateWindow::rebuild() {
    m_shape = shapeOf(m_session);
    QWidget* old = m_body;
    // These still point into the old body, which is about to go. The builders below set only those
    // the new stage has, and the key handler and refreshProgress() rely on null for the rest.
    m_buttons.clear();
    m_default = m_cancel = m_releaseNotes = m_readThem = nullptr;
    m_bar = nullptr;
    m_progressLine = nullptr;
    m_notesBox = nullptr;

    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(14);
    const Kind kind = m_session.stage().kind;

    auto* head = new QVBoxLayout;
    head->setSpacing(6);
    auto* kickerLabel = new Kicker(kicker(kind), m_body);
    kickerLabel->setObjectName(QStringLiteral("kicker"));
    head->addWidget(kickerLabel, 0, Qt::AlignLeft);
    auto* titleLabel = wrapping(title(m_session), Deck::title(), Deck::Token::ink, m_body);
    titleLabel->setObjectName(QStringLiteral("title"));
    head->addWidget(titleLabel);
    body->addLayout(head);

    if (const std::optional<QString> line = releaseLine(m_session)) {
        auto* release = wrapping(*line, Deck::caption(), Deck::Token::muted, m_body);
        release->setObjectName(QStringLiteral("releaseLine"));
        body->addWidget(release);
    }
    // Null when there is nothing to show, as for a found update without notes, address or failure.
    if (QWidget* c = content(m_body)) body->addWidget(c);
    body->addSpacing(4);
    body->addWidget(footer(m_body));

    if (old) {
        m_column->replaceWidget(old, m_body);
        // Hidden at once, because it stays a child of the window until the event loop deletes it.
        old->hide();
        old->deleteLater();
    } else {
        m_column->addWidget(m_body);
    }
    // The new bar has not been told the fraction yet, so it is set here, before the height is
    // measured.
    refreshProgress();
    fitHeight();
    // The button that had the focus may have gone with the old body. Before the window is visible,
    // no focus is set.
    if (m_default && isVisible()) m_default->setFocus();
}

QWidget* UpdateWindow::content(QWidget* parent) {
    const Kind kind = m_session.stage().kind;
    switch (kind) {
    case Kind::checking:
    case Kind::upToDate: {
        auto* text = wrapping(sentence(kind), Deck::small(), Deck::Token::muted, parent);
        text->setObjectName(QStringLiteral("sentence"));
        return text;
    }
    case Kind::found:
        return notesArea(parent);
    case Kind::downloading:
    case Kind::extracting:
    case Kind::installing: {
        auto* box = new QWidget(parent);
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(14);
        layout->addWidget(progressCard(box));
        // The notes stay below the card, so they can be read on while the update downloads and
        // installs.
        if (QWidget* notes = notesArea(box)) layout->addWidget(notes);
        return box;
    }
    case Kind::failed: {
        auto* box = new QWidget(parent);
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(14);
        auto* card = new Card(QStringLiteral("What happened"), std::nullopt, box);
        // Plain text, so that angle brackets in an error message are not taken for markup, and
        // selectable so that it can be copied.
        auto* what = new TintedText(m_session.stage().sentence, Qt::PlainText, Deck::body(), Deck::Token::ink,
                                    nullptr);
        what->setObjectName(QStringLiteral("failure"));
        what->setAccessibleName(m_session.stage().sentence);
        what->setTextInteractionFlags(Qt::TextSelectableByMouse);
        card->addRow(new Stack(std::nullopt, std::nullopt, false, what));
        layout->addWidget(card);
        auto* calm = wrapping(sentence(kind), Deck::small(), Deck::Token::muted, box);
        calm->setObjectName(QStringLiteral("sentence"));
        layout->addWidget(calm);
        return box;
    }
    }
    return nullptr;
}

// Gives one of three results: scrolling cards when there are notes, a single line when there is
// only an address or a failed load, or null when there is neither. Callers must allow for null.
QWidget* UpdateWindow::notesArea(QWidget* parent) {
    const QList<ReleaseNotes::Section>& notes = m_session.notes();
    if (!notes.isEmpty()) {
        auto* area = new ScrollPage(Deck::Token::paper, parent);
        area->setObjectName(QStringLiteral("notes"));
        auto* list = new QWidget;
        auto* layout = new QVBoxLayout(list);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        for (const ReleaseNotes::Section& section : notes) {
            auto* card = new Card(section.heading.isEmpty() ? QStringLiteral("What's New") : section.heading,
                                  std::nullopt, list);
            for (const QString& item : section.items) {
                auto* text =
                    new TintedText(itemHtml(item), Qt::RichText, Deck::body(), Deck::Token::ink, nullptr);
                text->setTextInteractionFlags(Qt::NoTextInteraction);
                // Gives assistive technology the text without tags and escapes.
                text->setAccessibleName(QTextDocumentFragment::fromHtml(itemHtml(item)).toPlainText());
                card->addRow(new Stack(std::nullopt, std::nullopt, false, text));
            }
            layout->addWidget(card);
        }
        area->setContent(list); // the window's paper shows through
        // Wrapped text has no height until the width is known, so it is measured at the column's
        // inner width, the window's less both margins.
        const int measured = layout->totalHeightForWidth(windowWidth - 48);
        area->setFixedHeight(notesBoxHeight(measured));
        m_notesBox = area;
        return area;
    }
    const std::optional<QUrl>& address = m_session.notesURL();
    if (!m_session.notesFailed() && !address) return nullptr;
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("notesLine"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // A failure comes before the waiting text: an address without notes counts as still loading
    // only while no failure is set.
    auto* line = new DeckLabel(m_session.notesFailed()
                                   ? QStringLiteral("The notes for this version did not load here.")
                                   : QStringLiteral("Loading what's new\u2026"),
                               Deck::caption(), Deck::Token::muted, DeckLabel::Lines::whole, row);
    layout->addWidget(line, 0, Qt::AlignVCenter);
    // The link is offered only for an address that open() will follow, so no button is shown that
    // does nothing.
    if (address && isOurs(*address)) {
        m_readThem =
            new DeckButton(QStringLiteral("Read them on ") + Branding::siteHost, LinkButtonStyle{true}, row);
        // Copied, because `address` refers into the session, whose value may change before the
        // click.
        const QUrl url = *address;
        connect(m_readThem, &DeckButton::clicked, this, [this, url] { open(url); });
        layout->addWidget(m_readThem, 0, Qt::AlignVCenter);
    }
    layout->addStretch(1);
    m_notesBox = row;
    return row;
}

// Sets m_bar and m_progressLine, which refreshProgress() then updates between rebuilds.
QWidget* UpdateWindow::progressCard(QWidget* parent) {
    const Kind kind = m_session.stage().kind;
    auto* card = new Card(progressKicker(kind), std::nullopt, parent);
    card->setObjectName(QStringLiteral("progress"));
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_bar = new UpdateProgressBar(inner);
    layout->addWidget(m_bar);
    m_progressLine = new DeckLabel(progressLine(m_session), Deck::systemFont(11, QFont::Normal, true),
                                   Deck::Token::muted, DeckLabel::Lines::wrap, inner);
    m_progressLine->setObjectName(QStringLiteral("progressLine"));
    letWrap(m_progressLine);
    layout->addWidget(m_progressLine);
    card->addRow(new Stack(std::nullopt, std::nullopt, false, inner));
    return card;
}

DeckButton* UpdateWindow::footerButton(const QString& title, QWidget* parent) {
    // The primary button is the one Return presses, any other the one Escape presses. "OK" is
    // primary yet closes, through the last branch below.
    const bool primary = title == QLatin1String("Install and Relaunch") || title == QLatin1String("OK") ||
                         title == QLatin1String("Try Again");
    ButtonStyle style = primary ? ButtonStyle(PrimaryButtonStyle{true, std::nullopt})
                                : ButtonStyle(OutlineButtonStyle{true, std::nullopt});
    auto* button = new DeckButton(title, style, parent);
    UpdateSession* session = &m_session;
    // Each button calls the answer the session holds at the moment of the press.
    std::function<void()> press;
    if (title == QLatin1String("Cancel"))
        press = [session] { session->onCancel(); };
    else if (title == QLatin1String("Later"))
        press = [session] { session->onLater(); };
    else if (title == QLatin1String("Install and Relaunch"))
        press = [session] { session->onInstall(); };
    else if (title == QLatin1String("Try Again"))
        press = [session] { session->onRetry(); };
    else
        press = [session] { session->onClose(); };
    // The old body goes with deleteLater(), so an answer that rebuilds the window is safe here.
    connect(button, &DeckButton::clicked, this, press);
    // No stage has two of a kind, so neither pointer is overwritten. Checking sets only m_cancel,
    // up to date only m_default, and installing leaves both null.
    if (primary)
        m_default = button;
    else
        m_cancel = button;
    return button;
}

QWidget* UpdateWindow::footer(QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("footer"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const Kind kind = m_session.stage().kind;
    const std::optional<QUrl>& address = m_session.notesURL();
    // Only beside notes already on show; without them, the line made by notesArea() carries its
    // own link.
    if (kind == Kind::found && address && !m_session.notes().isEmpty() && isOurs(*address)) {
        m_releaseNotes = new DeckButton(QStringLiteral("Release Notes"), LinkButtonStyle{true}, row);
        const QUrl url = *address;
        connect(m_releaseNotes, &DeckButton::clicked, this, [this, url] { open(url); });
        layout->addWidget(m_releaseNotes, 0, Qt::AlignVCenter);
    }
    // Pushes the link to the left edge and the buttons to the right.
    layout->addStretch(1);
    for (const QString& title : buttons(kind)) {
        DeckButton* button = footerButton(title, row);
        m_buttons << button;
        layout->addWidget(button, 0, Qt::AlignVCenter);
    }
    // Keeps the footer's height when a stage has no buttons.
    row->setMinimumHeight(DeckButton(QStringLiteral("OK"), PrimaryButtonStyle{}).sizeHint().height());
    return row;
}

void UpdateWindow::open(const QUrl& address) {
    if (isOurs(address)) Links::follow(address, this);
}

QList<DeckButton*> UpdateWindow::shownButtons() const {
    return m_buttons;
}

// Both pointers are null in stages without a progress card, where this does nothing.
void UpdateWindow::refreshProgress() {
    if (m_bar) m_bar->setFraction(m_session.fraction());
    if (m_progressLine) m_progressLine->setText(progressLine(m_session));
}

void UpdateWindow::fitHeight() {
    if (QLayout* l = layout()) {
        // Brings the layout up to date, so that the height below counts the latest texts.
        l->activate();
        const int h = l->totalHeightForWidth(windowWidth);
        // Resizing can cause another layout request, which comes back here through event();
        // comparing the sizes first ends that circle.
        if (h > 0 && size() != QSize(windowWidth, h)) setFixedSize(windowWidth, h);
    }
}

void UpdateWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Deck::color(Deck::Token::paper, this));
}

// Refuses the close and leaves it to onCloseButton what becomes of the window.
void UpdateWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    onCloseButton();
}

// Goes through the button's click, so key and mouse take the same path. It returns right after,
// since the answer may have rebuilt the window and replaced the buttons. A key without a button in
// this stage, such as Escape when up to date, goes to the base class.
void UpdateWindow::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_default) {
        m_default->click();
        return;
    }
    if (event->key() == Qt::Key_Escape && m_cancel) {
        m_cancel->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// A layout request follows a change in a child's size, such as a progress line that wraps anew.
// The base class handles it first, then the window's height follows.
bool UpdateWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest) fitHeight();
    return handled;
}

// ---------------------------------------------------------------------------------------------
// The progress bar

UpdateProgressBar::UpdateProgressBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Progress"));
}

// An empty value means the end is unknown. Others are held between 0 and 1 before the comparison,
// so 1.2 after 1.0 counts as unchanged and causes no repaint.
void UpdateProgressBar::setFraction(std::optional<double> fraction) {
    if (fraction) fraction = qBound(0.0, *fraction, 1.0);
    if (fraction == m_fraction) return;
    m_fraction = fraction;
    runTimer();
    update();
}

// Brings the timer in line with two conditions, no fraction and a visible bar, and must be called
// after either changes. An id of 0 means no timer, so repeated calls do not start a second one.
void UpdateProgressBar::runTimer() {
    const bool run = !m_fraction && isVisible();
    if (run && !m_timer) m_timer = startTimer(30);
    if (!run && m_timer) {
        killTimer(m_timer);
        m_timer = 0;
    }
}

void UpdateProgressBar::showEvent(QShowEvent*) {
    runTimer();
}

// Stops the timer of a hidden bar; showEvent() starts it again if the end is still unknown.
void UpdateProgressBar::hideEvent(QHideEvent*) {
    runTimer();
}

void UpdateProgressBar::timerEvent(QTimerEvent*) {
    // A hundred steps of 30 ms make one run of the stripe take about three seconds.
    m_phase = (m_phase + 1) % 100;
    update();
}

void UpdateProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect());
    const qreal radius = track.height() / 2;
    Deck::fillRounded(painter, track, radius, Deck::color(Deck::Token::well, this));
    const QColor accent = Deck::color(Deck::Token::accent, this);
    if (m_fraction) {
        // Leaves the bare track, as the least width below would otherwise show a dot at zero.
        if (*m_fraction <= 0) return;
        QRectF fill = track;
        // Never narrower than it is high, so that the rounded ends keep their shape. On a track
        // 400 wide and 6 high, 0.5 gives 200, while 0.005 would give 2 and becomes 6.
        fill.setWidth(qMax(track.height(), track.width() * *m_fraction));
        Deck::fillRounded(painter, fill, radius, accent);
        return;
    }
    // Without a known end, a stripe a quarter of the track long runs along it.
    const qreal stripe = track.width() / 4;
    // Starts just outside the left edge and leaves at the right, so the jump back is not seen. On
    // a track 400 wide the stripe is 100, and x goes from -100 at phase 0 through 150 at 50 to 395
    // at 99.
    const qreal x = -stripe + (track.width() + stripe) * m_phase / 100.0;
    // Cuts the stripe to the track's rounded ends as it enters and leaves.
    painter.setClipPath(Deck::rounded(track, radius));
    Deck::fillRounded(painter, QRectF(x, 0, stripe, track.height()), radius, accent);
}
