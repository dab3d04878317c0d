/*
 * Builds the settings window's content: a dark rail of pane buttons, a scrolling column with the
 * title and one visible page, and a footer with a blurb and a help link. Clicks do not switch
 * pages themselves; they change the shared SettingsState, whose signals lead to showPane and
 * helpChanged, so the rail, the model's pending pane and the help sheet all take the same path.
 * Pages are made on their first showing and kept hidden between visits. Much of the code keeps the
 * keyboard focus on something visible and the single help sheet in step with the state.
 */
#include "settings/SettingsView.h"
#include "settings/UnlockDialog.h"

#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/Hairline.h"
#include "deck/MenuBarMark.h"
#include "deck/ScrollPage.h"
#include "deck/SymbolView.h"
#include "deck/Symbols.h"
#include "records/Branding.h"
#include "settings/AboutPane.h"
#include "settings/CapturePane.h"
#include "settings/DestinationsPane.h"
#include "settings/GeneralPane.h"
#include "settings/HelpSheet.h"
#include "settings/LogPane.h"
#include "settings/SettingsState.h"
#include "model/SettingsUpdateResume.h"
#include "model/AppModel.h"

#include <QAccessibleActionInterface>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The rail's dark ground.
class RailBoard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Deck::color(Deck::Token::board, this));
    }
};

// The footer's ground.
class PaperStrip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Deck::color(Deck::Token::paper, this));
    }
};

QFont rowFont(bool selected) {
    return Deck::systemFont(13, selected ? QFont::DemiBold : QFont::Normal);
}

} // namespace

// ---- RailRow

RailRow::RailRow(SettingsPane pane, QWidget* parent) : QAbstractButton(parent), m_pane(pane) {
    setText(SettingsPanes::label(pane));
    setAccessibleName(SettingsPanes::label(pane));
    setCursor(Qt::PointingHandCursor);
    // A mouse click does not take the focus; it arrives by Tab or through setFocus() in the code
    // below.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The early return lets showPane call this on every row while only the rows that really change are
// announced and repainted.
void RailRow::setSelected(bool selected) {
    if (selected == m_selected) return;
    m_selected = selected;
    QAccessible::State changed;
    changed.selected = true;
    Deck::announceState(this, changed);
    update();
}

// Measured with the heavier font of a selected row, so selecting one does not change its size.
// With a text height of 15 the symbol's 16 wins and the row is 7 + 16 + 7 = 30 high.
QSize RailRow::sizeHint() const {
    const QFontMetrics metrics(rowFont(true));
    return QSize(180, 7 + qMax(16, metrics.height()) + 7);
}

void RailRow::accessibleStates(QAccessible::State& state) const {
    state.selectable = true;
    state.selected = m_selected;
}

QStringList RailRow::accessibleActions() const {
    return {QAccessibleActionInterface::pressAction()};
}

// The action's name is ignored because press is the only one offered. Going through click() gives
// the same clicked signal as the mouse.
void RailRow::accessibleAction(const QString&) {
    click();
}

// Remembers whether the focus came by Tab or Shift+Tab. The focus reasons that SettingsView passes
// to setFocus() end up here, so choosing a reason there decides what is remembered.
void RailRow::focusInEvent(QFocusEvent* event) {
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void RailRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = Deck::color(m_selected ? Deck::Token::onBoard : Deck::Token::onBoardMuted, this);
    if (m_selected) {
        QColor fill = Deck::color(Deck::Token::onBoard, this);
        fill.setAlphaF(0.12);
        Deck::fillRounded(painter, QRectF(rect()), 6, fill);
    }
    if (showsFocusRing()) {
        QColor ring = Deck::color(Deck::Token::onBoard, this);
        ring.setAlphaF(0.5);
        Deck::strokeInside(painter, QRectF(rect()), 6, ring);
    }
    const qreal symbolSize = 14;
    const QRectF symbolBox(10, 0, 16, height());
    const QPixmap symbol =
        Symbols::pixmap(SettingsPanes::symbol(m_pane), int(symbolSize), ink, devicePixelRatioF());
    // The 14-wide symbol is centred in a 16-wide box that starts at 10, so its left edge is at 11.
    painter.drawPixmap(
        QPointF(symbolBox.center().x() - symbolSize / 2, symbolBox.center().y() - symbolSize / 2), symbol);
    painter.setFont(rowFont(m_selected));
    painter.setPen(ink);
    // The text starts at 36 (10 margin, 16 symbol, 10 gap); taking 46 off the width leaves 10 free
    // at the right.
    painter.drawText(QRectF(10 + 16 + 10, 0, width() - 46, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
}

// ---- SettingsView

SettingsView::SettingsView(AppModel& model, SettingsState& state, LogLock* lock, QWidget* parent)
    : QWidget(parent), m_model(model), m_state(state), m_lock(lock) {
    Deck::initialize();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildRail());

    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    m_scroll = new ScrollPage(Deck::Token::paper, this);
    m_column = new QWidget;
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(26, 30, 26, 26);
    m_columnLayout->setSpacing(14);
    m_title = new DeckLabel(QString(), Deck::title(), Deck::Token::ink, DeckLabel::Lines::wrap, m_column);
    m_title->setObjectName(QString::fromLatin1(UnlockDialog::headingName));
    m_title->setAccessibleDescription(QStringLiteral("Page title"));
    m_columnLayout->addWidget(m_title);
    // This stretch has to stay the last item of the column: showPane inserts pages at index 1, in
    // front of it, and addresses it as the last index.
    m_columnLayout->addStretch(1);
    m_scroll->setContent(m_column);
    right->addWidget(m_scroll, 1);
    right->addWidget(buildFooter());
    row->addLayout(right, 1);

    connect(&m_state, &SettingsState::paneChanged, this, &SettingsView::paneChanged);
    connect(&m_state, &SettingsState::helpChanged, this, &SettingsView::helpChanged);
    connect(&m_model, &AppModel::pendingPaneChanged, this, &SettingsView::takePendingPane);
    // The state announces only changes, so the pane it already holds has to be shown by hand.
    showPane(m_state.pane());
    // A topic asked for before the window was made shows with it.
    if (m_state.help()) helpChanged();
}

QWidget* SettingsView::buildRail() {
    auto* rail = new RailBoard(this);
    rail->setFixedWidth(railWidth);
    auto* column = new QVBoxLayout(rail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* masthead = new QVBoxLayout;
    masthead->setContentsMargins(18, 34, 18, 16);
    masthead->setSpacing(8);
    auto* brand = new QHBoxLayout;
    brand->setSpacing(9);
    auto* mark = new QLabel(rail);
    // The picture is made at scale 2 and the pixmap is marked with the same ratio; without the
    // mark Qt would lay it out at its full pixel size, too large for the 28 by 28 label.
    QPixmap picture = QPixmap::fromImage(MenuBarMark::lockup(28, true, 2.0));
    picture.setDevicePixelRatio(2.0);
    mark->setPixmap(picture);
    mark->setFixedSize(28, 28);
    brand->addWidget(mark);
    auto* name = new DeckLabel(Branding::productName, Deck::wordmark(19), Deck::Token::onBoard,
                               DeckLabel::Lines::whole, rail);
    brand->addWidget(name);
    brand->addStretch(1);
    masthead->addLayout(brand);
    auto* build = new DeckLabel(
        QStringLiteral("v") + Branding::version() + QStringLiteral(" \u00B7 build ") + Branding::build(),
        Deck::systemFont(11, QFont::Normal, true), Deck::Token::onBoardMuted, DeckLabel::Lines::one, rail);
    masthead->addWidget(build);
    column->addLayout(masthead);

    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(10, 0, 10, 0);
    rows->setSpacing(2);
    for (const SettingsPane pane : SettingsPanes::allCases()) {
        auto* rowButton = new RailRow(pane, rail);
        // Only the state changes here. The row becomes selected later, when the state's signal
        // reaches showPane, and a click on the current pane's row does nothing because the state
        // ignores an equal value.
        connect(rowButton, &QAbstractButton::clicked, this, [this, pane] { m_state.setPane(pane); });
        m_rows.insert(pane, rowButton);
        rows->addWidget(rowButton);
    }
    column->addLayout(rows);
    column->addStretch(1);
    column->addSpacing(20);
    auto* maker = new DeckLabel(QStringLiteral("by Orvane"), Deck::caption(), Deck::Token::onBoardMuted,
                                DeckLabel::Lines::one, rail);
    auto* makerBox = new QVBoxLayout;
    makerBox->setContentsMargins(18, 18, 18, 18);
    makerBox->addWidget(maker);
    column->addLayout(makerBox);
    return rail;
}

QWidget* SettingsView::buildFooter() {
    auto* footer = new PaperStrip(this);
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new Hairline(0, footer));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(26, 12, 26, 12);
    row->setSpacing(12);
    m_blurb = new DeckLabel(QString(), Deck::caption(), Deck::Token::muted, DeckLabel::Lines::wrap, footer);
    m_blurb->setAccessibleName(QStringLiteral("About this page"));
    row->addWidget(m_blurb, 1);
    auto* help = new QHBoxLayout;
    help->setSpacing(6);
    // In the accent's text colour: the accent itself is too dark to read on the dark look's paper.
    auto* symbol = new SymbolView(QStringLiteral("questionmark.circle.fill"), 13, Deck::Token::accentText, footer);
    symbol->setObjectName(QStringLiteral("help-mark"));
    help->addWidget(symbol);
    auto* link = new DeckButton(QStringLiteral("How this page works"), LinkButtonStyle{false}, footer);
    link->setAccessibleName(QStringLiteral("How this page works"));
    // The topic is looked up at the time of the click, so one link serves whichever page is shown.
    connect(link, &QAbstractButton::clicked, this,
            [this] { m_state.setHelp(HelpTopics::of(m_state.pane())); });
    m_helpLink = link;
    help->addWidget(link);
    row->addLayout(help);
    column->addLayout(row);
    return footer;
}

// Makes the given pane the visible one: rail, title and blurb first, then the page itself, then
// focus, visibility and stretch. It does not touch the state, which must already hold the pane.
void SettingsView::showPane(SettingsPane pane) {
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it)
        it.value()->setSelected(it.key() == pane);
    // The keyboard's place on the rail moves to the page now chosen, so the ring never stays on
    // another row; a ring shows there only when it showed before.
    if (auto* focused = qobject_cast<RailRow*>(window()->focusWidget());
        focused && focused->pane() != pane && m_rows.contains(pane)) {
        const bool ring = focused->showsFocusRing();
        m_rows.value(pane)->setFocus(ring ? Qt::TabFocusReason : Qt::OtherFocusReason);
    }
    m_title->setText(SettingsPanes::label(pane));
    m_blurb->setText(SettingsPanes::blurb(pane));
    // A page made earlier is reused with whatever it holds; the column is the parent of each one,
    // so they live as long as it does.
    QWidget* next = m_pages.value(pane);
    if (!next) {
        switch (pane) {
        case SettingsPane::general:
            next = new GeneralPane(m_model, m_lock, m_column);
            break;
        case SettingsPane::capture:
            next = new CapturePane(m_model, m_column);
            connect(static_cast<CapturePane*>(next), &CapturePane::helpAsked, this,
                    [this](HelpTopic topic) { m_state.setHelp(topic); });
            break;
        case SettingsPane::destinations:
            next = new DestinationsPane(m_column);
            break;
        case SettingsPane::log:
            next = new LogPane(m_column);
            break;
        case SettingsPane::about:
            next = new AboutPane(m_column);
            break;
        }
        // The raw value plus "Page", so the log's page is named "logPage".
        next->setObjectName(rawValue(pane) + QStringLiteral("Page"));
        m_pages.insert(pane, next);
        // After the title, before the closing stretch.
        m_columnLayout->insertWidget(1, next);
    }
    // Hiding a page that holds the keyboard focus hands it to the window's next control as if Tab
    // had been pressed: the rail's first row, ring and all, which Space would then open. The focus
    // goes to the row of the page now shown instead, without a ring (the keys did not bring it).
    QWidget* focused = window()->focusWidget();
    // Has to run before the loop that hides pages, while the old page can still hold the focus.
    // The focus widget is read afresh above because the rail step may have moved it.
    for (auto it = m_pages.begin(); it != m_pages.end(); ++it)
        if (it.key() != pane && focused && it.value()->isAncestorOf(focused) && m_rows.contains(pane)) {
            m_rows.value(pane)->setFocus(Qt::OtherFocusReason);
            break;
        }
    // The others are hidden before the new page is shown, so two pages never share the column.
    for (auto it = m_pages.begin(); it != m_pages.end(); ++it)
        if (it.key() != pane) it.value()->hide();
    next->show();
    // The Shot Log's list fills the page below the title and scrolls by itself; the other pages
    // take their own height and the space below them stays empty.
    const bool fills = pane == SettingsPane::log;
    // The free height goes either to the page or to the closing stretch: 1 and 0 for the log, 0
    // and 1 for the others. Both are set at each showing because the closing stretch is shared by
    // all the pages.
    m_columnLayout->setStretchFactor(next, fills ? 1 : 0);
    m_columnLayout->setStretch(m_columnLayout->count() - 1, fills ? 0 : 1);
    // Compared before m_shown is overwritten, so showing the same pane again keeps its scroll
    // position.
    const bool changed = m_shown != pane;
    m_shown = pane;
    // Another page opens at its top, not where the one before was scrolled to.
    if (changed) m_scroll->scrollToTop();
}

// The focus is checked after scrolling, since whether its control is in sight depends on the new
// position.
void SettingsView::scrollToTop() {
    m_scroll->scrollToTop();
    keepFocusInSight();
}

// The section is looked up as an object name among the descendants of the current page. If there
// is no page or no match, the page goes to its top instead.
void SettingsView::revealSection(const QString& section) {
    QWidget* page = currentPage();
    QWidget* part = page ? page->findChild<QWidget*>(section) : nullptr;
    if (part)
        m_scroll->reveal(part);
    else
        m_scroll->scrollToTop();
    keepFocusInSight();
}

void SettingsView::keepFocusInSight() {
    // Space or Return would act on a control the person cannot see (a page opened again at its top
    // while a button far below kept the focus): the focus goes to the page's row on the rail
    // instead, without a ring, as after a page switch.
    QWidget* focused = window()->focusWidget();
    // Focus outside the scrolled content, on the rail or in the footer, is left alone, as is a
    // control that is still in view.
    if (!focused || !m_scroll->widget() || !m_scroll->widget()->isAncestorOf(focused) || m_scroll->shows(focused))
        return;
    if (RailRow* row = m_rows.value(m_shown)) row->setFocus(Qt::OtherFocusReason);
}

// Runs once the state already holds the new pane. Clearing the help first takes the sheet down
// before the page beneath it changes; if no help is set, that call does nothing.
void SettingsView::paneChanged(SettingsPane pane) {
    // A page switch always closes the help page.
    m_state.setHelp(std::nullopt);
    SettingsUpdateResume::pane() = rawValue(pane);
    showPane(pane);
}

// Brings the sheet in line with the state: no topic closes it, a topic while one exists is handed
// to that sheet, and a topic alone makes a new one. At most one sheet is therefore tracked at a
// time.
void SettingsView::helpChanged() {
    const std::optional<HelpTopic>& topic = m_state.help();
    if (!topic) {
        if (m_sheet) {
            HelpSheet* sheet = m_sheet;
            // Cleared before close(), which can emit finished: the handler below then no longer
            // recognises the sheet as current and does not clean it up a second time.
            m_sheet = nullptr;
            sheet->close();
            // Deferred because this can run inside the sheet's own callback, when choosing a pane
            // there clears the help.
            sheet->deleteLater();
        }
        return;
    }
    if (m_sheet) {
        if (m_sheet->topic() != *topic) m_sheet->setTopic(*topic);
        return;
    }
    auto* sheet = new HelpSheet(
        *topic,
        [this](SettingsPane pane) {
            // A switch to another pane already clears the help through paneChanged. The second
            // call is for a link to the pane already shown, where setPane announces nothing and
            // the sheet would stay up.
            m_state.setPane(pane);
            m_state.setHelp(std::nullopt);
        },
        window());
    sheet->setWindowFlag(Qt::Sheet);
    sheet->setWindowModality(Qt::WindowModal);
    m_sheet = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // Covers a sheet that ends by itself, as when the person closes it. The pointer is cleared
        // before setHelp, so the helpChanged that follows finds no sheet left to close.
        if (m_sheet == sheet) {
            m_sheet = nullptr;
            sheet->deleteLater();
            m_state.setHelp(std::nullopt);
        }
    });
    // With the window hidden the sheet is only prepared; showEvent opens it.
    if (window()->isVisible()) sheet->open();
}

// Uses up the model's request: the pane is applied, then the request is cleared so it cannot apply
// again. Should clearing it trigger this slot once more, the request is empty and nothing happens.
void SettingsView::takePendingPane() {
    if (const std::optional<SettingsPane> pending = m_model.pendingPane()) {
        m_state.setPane(*pending);
        m_model.setPendingPane(std::nullopt);
    }
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A request made before this view existed had no connection to hear it, so the first showing
    // collects it; later ones arrive through pendingPaneChanged. The current pane is recorded
    // before that, because taking the request may switch panes and write a newer record.
    if (!m_seen) {
        m_seen = true;
        SettingsUpdateResume::pane() = rawValue(m_state.pane());
        takePendingPane();
    }
    // A topic asked for while the window was hidden shows now, at every showing.
    if (m_sheet && !m_sheet->isVisible()) m_sheet->open();
}

void SettingsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Deck::color(Deck::Token::paper, this));
}
