/*
 * Lays out the tour as a rail of chips, a scrolling pane and a footer, and keeps all three in step
 * with the shared WelcomeState. Chips and footer buttons don't change the view themselves: they
 * call go() or move() on the state, and follow(), connected to its changed signal, then updates
 * chips, buttons and pane. Leaving the tour goes out through the callback given to the
 * constructor. Much of the remaining logic decides which control holds the keyboard after such an
 * update, because hidden buttons and replaced panes would otherwise pass the focus on to a chip.
 */
#include "welcome/WelcomeView.h"

#include "welcome/WelcomeDefaults.h"
#include "welcome/WelcomeDone.h"
#include "welcome/WelcomeFolders.h"
#include "welcome/WelcomeLink.h"
#include "welcome/WelcomeState.h"
#include "welcome/WelcomeStepOne.h"

#include "deck/Deck.h"
#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/Hairline.h"
#include "deck/MenuBarMark.h"
#include "deck/ScrollPage.h"
#include "model/AppModel.h"

#include "records/Branding.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A plain area filled with one colour of the kit.
class Fill : public QWidget {
public:
    Fill(Deck::Token token, QWidget* parent = nullptr) : QWidget(parent), m_token(token) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Deck::color(m_token, this)); }

private:
    Deck::Token m_token;
};

// The product mark, white on the board.
class BoardMark : public QWidget {
public:
    explicit BoardMark(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(22, 22);
        setObjectName(QStringLiteral("welcome-mark"));
        setAccessibleName(Branding::productName);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The image is asked for at the screen's pixel ratio and drawn into the 22-point square,
        // so on a 2x display it isn't a stretched 1x picture.
        p.drawImage(rect(), MenuBarMark::lockup(22, true, devicePixelRatioF()));
    }
};

// Used both by sizeHint() to measure and by paintEvent() to draw; the two must use the same font
// for the reserved height to fit.
QFont glyphFont() {
    return Deck::systemFont(11, QFont::Normal, true);
}
QFont chipFont(bool current) {
    return Deck::systemFont(12, current ? QFont::DemiBold : QFont::Normal);
}

} // namespace

// ---- Chip

StepChip::StepChip(WelcomePane step, QWidget* parent) : QAbstractButton(parent), m_step(step) {
    Deck::initialize();
    setAccessibleName(QStringLiteral("Step ") + welcomeStepNumber(step) + QStringLiteral(", ") +
                      welcomeStepTitle(step));
    setCursor(Qt::PointingHandCursor);
    // Tab can reach a chip but a mouse click doesn't focus it, so clicking through the steps
    // leaves the keyboard where it was until follow() decides.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Repaints on each change of step, since a chip that isn't selected may still switch between
// number and check mark. The announcement is narrower: going from the first step to the second,
// those two chips announce a change and the others just repaint.
void StepChip::setCurrent(WelcomePane current) {
    if (current == m_current) return;
    const bool wasCurrent = m_current == m_step;
    // Stored before the announcement, so that a screen reader asking accessibleStates() in
    // response gets the new selection.
    m_current = current;
    update();
    if (wasCurrent != (m_current == m_step)) {
        QAccessible::State changed;
        // Marks which flag flipped, not its new value: it is set both when the chip gains the
        // selection and when it loses it.
        changed.selected = true;
        Deck::announceState(this, changed);
    }
}

// Relies on the WelcomePane values being in tour order. With the third step on screen, the first
// two chips show check marks and the rest their numbers; going back turns the marks into numbers
// again.
QString StepChip::glyph() const {
    return int(m_step) < int(m_current) ? QStringLiteral("\u2713") : welcomeStepNumber(m_step);
}

QSize StepChip::sizeHint() const {
    // The title's width is that of its bold form, so a chip keeps its width when it becomes current.
    const QFontMetricsF bold(chipFont(true));
    const QFontMetricsF glyph(glyphFont());
    // Padding, glyph column, gap, title, padding: a title 61.3 wide gives 100.3, rounded up to 101
    // so that the fraction isn't cut off. paintEvent() places its text with the same figures, so
    // they have to change together.
    const qreal width = 10 + 12 + 7 + bold.horizontalAdvance(welcomeStepTitle(m_step)) + 10;
    const qreal height = 5 + std::max(bold.height(), glyph.height()) + 5;
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

void StepChip::accessibleStates(QAccessible::State& state) const {
    state.selectable = true;
    state.selected = m_current == m_step;
}

// The one action offered is a press. accessibleAction() ignores the name it is given and calls
// click(), so a screen reader takes the same path as the mouse.
QStringList StepChip::accessibleActions() const {
    return {QAccessibleActionInterface::pressAction()};
}

void StepChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool current = m_current == m_step;
    const bool past = int(m_step) < int(m_current);
    QColor onBoard = Deck::color(Deck::Token::onBoard, this);
    if (current) {
        QColor fill = onBoard;
        fill.setAlphaF(0.14f);
        Deck::fillRounded(p, QRectF(rect()), 6, fill);
    }
    QColor glyphColor = onBoard;
    // Full strength for the current step, 0.8 for a passed one and 0.66 for one still ahead; the
    // title below makes no difference between the last two.
    glyphColor.setAlphaF(current ? 1.0f : past ? 0.8f : 0.66f);
    p.setPen(glyphColor);
    p.setFont(glyphFont());
    const QRectF inner = QRectF(rect()).adjusted(10, 5, -10, -5);
    p.drawText(QRectF(inner.left(), inner.top(), 12, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
               glyph());
    QColor titleColor = onBoard;
    titleColor.setAlphaF(current ? 1.0f : 0.72f);
    p.setPen(titleColor);
    // The regular title is spread to the width of the bold one that the chip keeps room for, so the
    // gaps between the chips' words are the same whichever step is current.
    QFont titleFont = chipFont(current);
    const QString title = welcomeStepTitle(m_step);
    if (!current && title.size() > 1) {
        // The missing width is shared out over the characters: if the bold title is 66 wide and
        // the regular one 60, six characters get 1 extra each. The length test above also keeps an
        // empty title from dividing by zero.
        const qreal room = QFontMetricsF(chipFont(true)).horizontalAdvance(title) -
                           QFontMetricsF(titleFont).horizontalAdvance(title);
        titleFont.setLetterSpacing(QFont::AbsoluteSpacing, room / qreal(title.size()));
    }
    p.setFont(titleFont);
    // The title starts after the 12-wide glyph column and the 7 gap, which make up the 19 taken
    // off the width. The 2 added back lets it reach slightly into the right padding if its
    // measured width is rounded.
    p.drawText(QRectF(inner.left() + 12 + 7, inner.top(), inner.width() - 19 + 2, inner.height()),
               Qt::AlignLeft | Qt::AlignVCenter, title);
    if (showsFocusRing()) {
        QColor ring = onBoard;
        ring.setAlphaF(0.6f);
        Deck::strokeInside(p, QRectF(rect()), 6, ring);
    }
}

void StepChip::focusInEvent(QFocusEvent* event) {
    // The window's first focus lands on the first chip; the ring is for a chip reached by Tab.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

// ---- View

WelcomeView::WelcomeView(AppModel& model, WelcomeState& state, std::function<void(const QString&)> leave,
                         QWidget* parent)
    : QWidget(parent), m_model(model), m_state(state), m_leave(std::move(leave)) {
    Deck::initialize();
    setObjectName(QStringLiteral("welcome-view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildRail());

    m_scroll = new ScrollPage(Deck::Token::paper, this);
    m_scroll->setObjectName(QStringLiteral("welcome-content"));
    layout->addWidget(m_scroll, 1);
    layout->addWidget(buildFooter());

    // Key_Enter is the key on the number pad. With the window-wide context both work while a
    // control inside the pane has the focus.
    for (QKeySequence key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &WelcomeView::defaultAction);
    }
    // A control reached by the keyboard (or a screen reader) is scrolled into view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // The scroll area has no widget for a moment while showPane() swaps panes, and `now` is
        // null when the focus leaves the application. Chips and footer buttons fail the ancestor
        // test and cause no scrolling.
        if (now && m_scroll->widget() && m_scroll->widget()->isAncestorOf(now))
            m_scroll->ensureWidgetVisible(now, 16, 48);
    });
    connect(&m_state, &WelcomeState::changed, this, &WelcomeView::follow);
    // A settings change refreshes chips and buttons but doesn't rebuild the pane, because
    // showPane() returns early while the step is the same.
    connect(&m_model, &AppModel::settingsChanged, this, &WelcomeView::follow);
    // The first call must come after the rail, scroll area and footer are built, as follow() uses
    // all of them without checking for null.
    follow();
}

QWidget* WelcomeView::buildRail() {
    auto* rail = new Fill(Deck::Token::board, this);
    rail->setObjectName(QStringLiteral("welcome-rail"));
    auto* column = new QVBoxLayout(rail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new QWidget(rail);
    m_header->setAccessibleName(Branding::productName + QStringLiteral(", Welcome Tour"));
    // Has to stay a horizontal box layout: follow() casts it back with static_cast to set the
    // margins. The header's height is set there as well.
    auto* header = new QHBoxLayout(m_header);
    header->setSpacing(9);
    header->addWidget(new BoardMark(m_header));
    auto* name = new DeckLabel(Branding::productName, Deck::systemFont(14, QFont::Bold), Deck::Token::onBoard,
                               DeckLabel::Lines::whole, m_header);
    header->addWidget(name);
    header->addSpacing(8);
    header->addStretch(1);
    header->addWidget(new DeckLabel(QStringLiteral("Welcome Tour"), Deck::caption(),
                                    Deck::Token::onBoardMuted, DeckLabel::Lines::whole, m_header));
    column->addWidget(m_header);

    auto* chips = new QHBoxLayout;
    chips->setContentsMargins(16, 4, 16, 10);
    chips->setSpacing(6);
    for (WelcomePane step : allWelcomePanes()) {
        auto* chip = new StepChip(step, rail);
        // The step is captured by value, so each chip keeps its own after the loop has moved on.
        connect(chip, &QAbstractButton::clicked, this, [this, step] { m_state.go(step); });
        chips->addWidget(chip);
        m_chips << chip;
    }
    chips->addStretch(1);
    column->addLayout(chips);
    return rail;
}

// Creates all the buttons once and leaves it to follow() to show the right ones. Finish, Skip for
// Now and Continue take turns at the right end, with one of them shown at a time.
QWidget* WelcomeView::buildFooter() {
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("welcome-footer"));
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new Hairline(0, footer));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(26, 13, 26, 13);
    row->setSpacing(10);

    m_skipTour = new DeckButton(QStringLiteral("Skip the Tour"), LinkButtonStyle{false}, footer);
    m_skipTour->setToolTip(
        QStringLiteral("Closes this window. Welcome Tour, in the panel menu, brings it back."));
    connect(m_skipTour, &QAbstractButton::clicked, this, [this] {
        if (m_leave) m_leave(QStringLiteral("skip"));
    });
    row->addWidget(m_skipTour);
    row->addSpacing(12);
    row->addStretch(1);
    m_count = new DeckLabel(QString(), Deck::caption(), Deck::Token::muted, DeckLabel::Lines::whole, footer);
    row->addWidget(m_count);

    m_back = new DeckButton(QStringLiteral("Back"), OutlineButtonStyle{true, {}}, footer);
    connect(m_back, &QAbstractButton::clicked, this, [this] { m_state.move(-1); });
    row->addWidget(m_back);
    m_finish = new DeckButton(QStringLiteral("Finish"), PrimaryButtonStyle{true, {}}, footer);
    connect(m_finish, &QAbstractButton::clicked, this, [this] {
        if (m_leave) m_leave(QStringLiteral("finish"));
    });
    row->addWidget(m_finish);
    m_skipForNow = new DeckButton(QStringLiteral("Skip for Now"), OutlineButtonStyle{true, {}}, footer);
    m_skipForNow->setToolTip(QStringLiteral("Link stays off the card until every field is filled in. "
                                            "Settings \u2192 Destinations has the same fields."));
    // Moves on exactly as Continue does. The separate button gives the step another label and
    // keeps Return from passing over it, since defaultAction() doesn't press it.
    connect(m_skipForNow, &QAbstractButton::clicked, this, [this] { m_state.move(1); });
    row->addWidget(m_skipForNow);
    m_continue = new DeckButton(QStringLiteral("Continue"), PrimaryButtonStyle{true, {}}, footer);
    connect(m_continue, &QAbstractButton::clicked, this, [this] { m_state.move(1); });
    row->addWidget(m_continue);
    column->addLayout(row);
    return footer;
}

// Brings the view in line with the state in a fixed order: note where the focus is, update chips
// and buttons, swap the pane, then repair the focus. The focus has to be read first, because
// hiding a button or removing a pane moves it.
void WelcomeView::follow() {
    // Where the keyboard was: a footer button that hides now, or a control of a pane that goes,
    // would hand the focus to the next control in the chain, the first chip, where Space would
    // take the person back to the first step.
    QWidget* before = window()->focusWidget();
    const bool inFooter = before && footerButtonsAll().contains(before);
    const bool inPane = before && m_scroll->widget() && m_scroll->widget()->isAncestorOf(before);
    // Kept for comparison with the new pane and never dereferenced, as the old pane may already be
    // on its way to deletion.
    const QWidget* paneBefore = m_pane;
    const WelcomePane step = m_state.pane();
    auto* header = static_cast<QHBoxLayout*>(m_header->layout());
    // The desktop draws the title bar and its buttons above the content, so nothing of theirs lies
    // over the rail: the mark starts 16 points in, as the chips do.
    header->setContentsMargins(16, 0, 18, 0);
    m_header->setFixedHeight(int(std::lround(m_state.titleStrip())));
    for (StepChip* chip : m_chips)
        chip->setCurrent(step);

    m_skipTour->setVisible(step != WelcomePane::done);
    m_count->setText(stepCount());
    m_back->setVisible(step != WelcomePane::welcome);
    const bool finish = step == WelcomePane::done;
    // Once the link is ready this turns false and Continue takes the place of Skip for Now. If the
    // hidden button had the focus, the check at the end hands it to Continue.
    const bool skipForNow = step == WelcomePane::link && !m_state.linkReady();
    m_finish->setVisible(finish);
    m_skipForNow->setVisible(skipForNow);
    m_continue->setVisible(!finish && !skipForNow);
    showPane();
    // `before` is dereferenced just for footer buttons, which live as long as the footer. For a
    // control in the pane, comparing the pane pointers is enough.
    const bool lost = (inFooter && before->isHidden()) || (inPane && m_pane != paneBefore);
    if (!before || lost || stray(window()->focusWidget())) focusDefaultButton();
}

bool WelcomeView::stray(const QWidget* focused) const {
    // A chip holds the keyboard without having been reached by keys: the window's first focus.
    const auto* chip = qobject_cast<const StepChip*>(focused);
    // The cast removes const merely so that the list can compare pointers; the chip isn't changed.
    // A null or non-chip widget has already become null in the qobject_cast and gives false.
    return chip && m_chips.contains(const_cast<StepChip*>(chip)) && !chip->showsFocusRing();
}

void WelcomeView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The window's first focus goes to the first control in the chain, a chip, once the window is
    // active: the step's own button takes it instead, so Space never leaves the step.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        // The zero timer runs once control is back in the event loop, by when Qt has settled the
        // focus for the activation. Checking right here could see the focus from before.
        QTimer::singleShot(0, this, [this] {
            if (stray(window()->focusWidget())) focusDefaultButton();
        });
    }
}

// Listed in the order they stand in the footer row, which footerButtons() passes on to its
// callers.
QList<DeckButton*> WelcomeView::footerButtonsAll() const {
    return {m_skipTour, m_back, m_finish, m_skipForNow, m_continue};
}

void WelcomeView::focusDefaultButton() {
    // follow() leaves one of these three unhidden, so their order here doesn't matter. isHidden()
    // is used instead of isVisible() because it also gives the right answer before the window has
    // been shown.
    for (DeckButton* b : {m_finish, m_continue, m_skipForNow})
        if (!b->isHidden()) {
            b->setFocus(Qt::OtherFocusReason);
            return;
        }
}

QString WelcomeView::stepCount() const {
    // The total is written out, so a change in the number of steps has to be made here too.
    return QStringLiteral("Step ") + welcomeStepNumber(m_state.pane()) + QStringLiteral(" of 5");
}

QList<DeckButton*> WelcomeView::footerButtons() const {
    QList<DeckButton*> out;
    for (DeckButton* b : footerButtonsAll())
        if (!b->isHidden()) out << b;
    return out;
}

// Builds a pane when the step differs from the one last built, and otherwise leaves the present
// one alone, so repeated calls from follow() don't throw away its widgets and what they hold.
void WelcomeView::showPane() {
    const WelcomePane step = m_state.pane();
    if (m_paneStep == step) return;
    // Recorded before the pane is made: if making it changes the state and follow() runs again,
    // the nested call finds the step already set and doesn't build a second pane.
    m_paneStep = step;
    QWidget* pane = nullptr;
    switch (step) {
    case WelcomePane::welcome:
        pane = new WelcomeStepOne(m_model, m_state);
        break;
    case WelcomePane::defaults:
        pane = new WelcomeDefaults(m_model);
        break;
    case WelcomePane::folders:
        pane = new WelcomeFolders(m_model, m_state);
        break;
    case WelcomePane::link:
        pane = new WelcomeLink(m_model, m_state);
        break;
    case WelcomePane::done:
        pane = new WelcomeDone(m_model);
        break;
    }
    auto* holder = new QWidget;
    holder->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(26, 16, 26, 16);
    layout->setSpacing(0);
    // The pane was made without a parent; adding it here makes the holder its parent, and so it is
    // deleted along with the holder.
    layout->addWidget(pane);
    layout->addStretch(1);
    // takeWidget() detaches the old holder without deleting it. Deletion waits for the event loop
    // because this may be running inside a signal from a control in that very pane.
    if (QWidget* old = m_scroll->takeWidget()) old->deleteLater();
    m_scroll->setContent(holder); // the page colour behind is the view's own
    m_scroll->scrollToTop();
    m_pane = pane;
}

void WelcomeView::reloadPane() {
    // An empty optional equals no step, so showPane() can't return early and makes the pane anew
    // even for the same step.
    m_paneStep.reset();
    showPane();
    // Shown again (at the step it was left on): the keyboard starts on the step's own button.
    focusDefaultButton();
}

// Uses click(), so Return goes through the same connections as the mouse. On the link step, while
// Skip for Now stands in for Continue, neither branch applies and Return does nothing.
void WelcomeView::defaultAction() {
    if (!m_finish->isHidden())
        m_finish->click();
    else if (!m_continue->isHidden())
        m_continue->click();
}

void WelcomeView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Deck::color(Deck::Token::paper, this));
}
