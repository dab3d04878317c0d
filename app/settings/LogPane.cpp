/*
 * Shows the Shot Log page as two stacked views, a locked one with the Unlock button and an open
 * one with the window choice and the rows. Signals from the gate and the list all end in
 * refresh(), which works out what to show from their present state, so it may run at any time and
 * in any order once both views are built. ask() is the one way from the page to an owner check,
 * whether it comes from the button, the Return key, the page being shown or a lock while it is
 * visible. Show and hide events pass the page's life on to the list, which drops or starts the
 * gate's grace time.
 */
#include "settings/LogPane.h"
#include "settings/MacKeys.h"

#include "deck/Card.h"
#include "deck/Deck.h"
#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/DeckSegmented.h"
#include "deck/KeySentence.h"
#include "deck/Symbols.h"
#include "intake/MacShortcuts.h"
#include "records/Branding.h"
#include "settings/LogLock.h"
#include "settings/ShotList.h"
#include "model/AppModel.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// A symbol of the kit drawn at a size in a kit colour, centred in its place.
class SymbolMark : public QWidget {
public:
    SymbolMark(const QString& symbol, int size, Deck::Token token, QWidget* parent)
        : QWidget(parent), m_symbol(symbol), m_size(size), m_token(token) {
        setFixedSize(size, size);
        // Clicks pass through to the widget beneath, as the mark is only decoration.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Colour and pixel ratio are looked up at each paint, so a repaint picks up a change of
        // either.
        p.drawPixmap(rect(),
                     Symbols::pixmap(m_symbol, m_size, Deck::color(m_token, this), devicePixelRatioF()));
    }

private:
    QString m_symbol;
    int m_size;
    Deck::Token m_token;
};

} // namespace

LogPane::LogPane(QWidget* parent) : LogPane(AppModel::shared(), LogListModel::system(), parent) {}

// The lock pointer is copied here, before the body moves `services` into the list.
LogPane::LogPane(AppModel& model, LogListModel::Services services, QWidget* parent)
    : QWidget(parent), m_model(model), m_lock(services.lock) {
    Deck::initialize();
    setObjectName(QStringLiteral("logPane"));
    setAccessibleName(QStringLiteral("Shot Log"));
    // Made before the views: makeOpen() reads its window of days and builds the row list over it.
    m_list = new LogListModel(model, std::move(services), this);
    m_views = new QStackedLayout(this);
    m_locked = makeLocked();
    m_open = makeOpen();
    m_views->addWidget(m_locked);
    m_views->addWidget(m_open);
    if (m_lock) connect(m_lock, &LogLock::changed, this, &LogPane::gateChanged);
    connect(m_list, &LogListModel::loadedChanged, this, &LogPane::refresh);
    // Rows coming or going can switch between the list and the empty page, so each such change
    // refreshes.
    connect(m_list, &QAbstractItemModel::modelReset, this, &LogPane::refresh);
    connect(m_list, &QAbstractItemModel::rowsInserted, this, &LogPane::refresh);
    connect(m_list, &QAbstractItemModel::rowsRemoved, this, &LogPane::refresh);
    connect(m_list, &LogListModel::recentHoldsChanged, this, &LogPane::refresh);
    // The starting point for gateChanged(), which asks for the password only when the gate goes
    // from open to closed.
    m_openShown = gateOpen();
    refresh();
}

bool LogPane::gateOpen() const {
    // Without a gate the page counts as open, and the locked view is never chosen.
    return !m_lock || m_lock->open();
}

QString LogPane::firstShot() {
    return MacKeys::firstShot();
}

QWidget* LogPane::makeLocked() {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("logLocked"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 40, 0, 40);
    column->setSpacing(12);
    column->addWidget(new SymbolMark(QStringLiteral("lock.fill"), 30, Deck::Token::muted, view), 0,
                      Qt::AlignHCenter);
    column->addWidget(new DeckLabel(QStringLiteral("The Shot Log is locked"), Deck::heading(),
                                    Deck::Token::ink, DeckLabel::Lines::whole, view),
                      0, Qt::AlignHCenter);
    column->addWidget(new DeckLabel(QStringLiteral("Your password opens it."), Deck::small(),
                                    Deck::Token::muted, DeckLabel::Lines::whole, view),
                      0, Qt::AlignHCenter);
    // Starts empty; refresh() fills it and shows it only while there is a failure to tell.
    m_failure = new DeckLabel(QString(), Deck::caption(), Deck::Token::warn, DeckLabel::Lines::whole, view);
    m_failure->setObjectName(QStringLiteral("logLockFailure"));
    column->addWidget(m_failure, 0, Qt::AlignHCenter);
    m_unlock = new DeckButton(QStringLiteral("Unlock"), PrimaryButtonStyle{true, std::nullopt}, view);
    m_unlock->setAccessibleName(QStringLiteral("Unlock"));
    connect(m_unlock, &QAbstractButton::clicked, this, &LogPane::ask);
    column->addWidget(m_unlock, 0, Qt::AlignHCenter);
    // Lets the button take the keyboard focus that showEvent() gives it when the page comes up
    // locked.
    m_unlock->setFocusPolicy(Qt::StrongFocus);
    auto* where = new KeySentence(QStringLiteral("Choose whether it asks in [General](") +
                                      Branding::urlScheme() + QStringLiteral("://settings/general)."),
                                  Deck::caption(), Deck::Token::muted, view);
    // Followed inside the page: the settings window is asked for its General pane, no address opens.
    for (QAbstractButton* link : where->findChildren<QAbstractButton*>()) {
        // Drops every receiver of the link's click, including the sentence's own; otherwise the
        // address would be opened as well as the pane being changed.
        disconnect(link, &QAbstractButton::clicked, nullptr, nullptr);
        connect(link, &QAbstractButton::clicked, this,
                [this] { m_model.setPendingPane(SettingsPane::general); });
    }
    column->addWidget(where, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget* LogPane::makeOpen() {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("logOpen"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    // Sits above everything else in the open view and stays hidden unless the gate opened because
    // it could not ask.
    m_cannotAsk =
        new DeckLabel(QString(), Deck::caption(), Deck::Token::warn, DeckLabel::Lines::wrap, view);
    column->addWidget(m_cannotAsk);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    DeckSegmented::Options options;
    for (const LogListModel::WindowChoice& choice : LogListModel::windowChoices())
        options << qMakePair(choice.label, QVariant(choice.days));
    m_window = new DeckSegmented(QStringLiteral("Window"), options, m_list->windowDays(), view);
    connect(m_window, &DeckSegmented::chosen, this, [this](const QVariant& days) {
        m_window->setSelection(days);
        m_list->setWindowDays(days.toInt());
    });
    bar->addWidget(m_window, 0, Qt::AlignVCenter);
    bar->addStretch(1);
    m_recentHolds =
        new DeckLabel(QString(), Deck::caption(), Deck::Token::muted, DeckLabel::Lines::whole, view);
    bar->addWidget(m_recentHolds, 0, Qt::AlignVCenter);
    column->addLayout(bar);

    // The order of the two pages matters: the rows are index 0 and the empty page index 1, and
    // both showsEmpty() and refresh() rely on these numbers.
    m_content = new QStackedLayout;
    m_rows = new ShotList(*m_list, view);
    m_content->addWidget(m_rows);
    auto* emptyPage = new QWidget(view);
    auto* emptyColumn = new QVBoxLayout(emptyPage);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    m_empty = new Card(std::nullopt, std::nullopt, emptyPage);
    auto* inside = new QWidget;
    auto* stack = new QVBoxLayout(inside);
    stack->setContentsMargins(16, 36, 16, 36);
    stack->setSpacing(8);
    stack->addWidget(new SymbolMark(QStringLiteral("camera.viewfinder"), 28, Deck::Token::muted, inside), 0,
                     Qt::AlignHCenter);
    stack->addWidget(new DeckLabel(QStringLiteral("No shots yet"), Deck::heading(), Deck::Token::ink,
                                   DeckLabel::Lines::whole, inside),
                     0, Qt::AlignHCenter);
    m_firstShot = new KeySentence(firstShot(), Deck::small(), Deck::Token::muted, inside);
    stack->addWidget(m_firstShot, 0, Qt::AlignHCenter);
    m_empty->addRow(inside);
    emptyColumn->addWidget(m_empty);
    // Keeps the card at the top at its own height instead of stretching it down the page.
    emptyColumn->addStretch(1);
    m_content->addWidget(emptyPage);
    // The stretch gives the rows all the height left under the bar.
    column->addLayout(m_content, 1);
    return view;
}

bool LogPane::showsLocked() const {
    // Reads the view in front, not the gate, so it tells what refresh() last put there.
    return m_views->currentWidget() == m_locked;
}

bool LogPane::showsEmpty() const {
    return !showsLocked() && m_content->currentIndex() == 1;
}

QString LogPane::failureShown() const {
    // isHidden() reads the label's own flag. isVisible() would also be false while the window is
    // off screen, and the failure would then seem to be missing.
    return showsLocked() && !m_failure->isHidden() ? m_failure->text() : QString();
}

void LogPane::refresh() {
    const bool open = gateOpen();
    // The view is switched first, then the labels of both views are updated, so the one behind is
    // right when it comes forward.
    m_views->setCurrentWidget(open ? m_open : m_locked);
    const std::optional<QString> failure = m_lock ? m_lock->failure() : std::nullopt;
    m_failure->setText(failure.value_or(QString()));
    m_failure->setVisible(failure.has_value() && !failure->isEmpty());
    m_cannotAsk->setVisible(m_lock && m_lock->cannotAsk());
    if (m_lock && m_lock->cannotAsk() && m_cannotAsk->text() != m_lock->cannotAskLine())
        m_cannotAsk->setText(m_lock->cannotAskLine());
    m_recentHolds->setText(m_list->recentHolds());
    // No rows counts as empty only once the load is done; with a load still running and 0 rows,
    // the list page stays and "No shots yet" does not flash up.
    const bool empty = m_list->loaded() && m_list->rowCount() == 0;
    // The sentence is built again only on the way to the empty page, so later refreshes leave the
    // one on show alone.
    if (empty && m_content->currentIndex() != 1) m_firstShot->setMarkup(firstShot());
    m_content->setCurrentIndex(empty ? 1 : 0);
}

void LogPane::gateChanged() {
    const bool open = gateOpen();
    // Stored before refresh() and ask(), because ask() can set off changed() again by clearing an
    // old failure. That inner call finds the gate closed before and after, and does not ask a
    // second time.
    const bool wasOpen = std::exchange(m_openShown, open);
    refresh();
    // The locked view asks as soon as it comes up on screen (a lock while the page is shown).
    if (wasOpen && !open && isVisible()) ask();
}

void LogPane::ask() {
    // Several causes can come together, such as a click during the check that showing the page
    // began; checking() keeps it to one prompt.
    if (!m_lock || m_lock->open() || m_lock->checking()) return;
    m_lock->unlock();
}

void LogPane::keyPressEvent(QKeyEvent* event) {
    // Return is the locked view's default action: Unlock.
    if (showsLocked() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        ask();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LogPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return; // the window came back from being minimised: nothing new
    // Brought up to date before the list is told, so a change of the gate set off below is
    // compared with what is on screen now.
    m_openShown = gateOpen();
    refresh();
    // Comes before the locked case, so the list knows the page is shown by the time a check opens
    // the gate.
    m_list->shown();
    if (!gateOpen()) {
        // The locked view is in front by now, so the button can be used from the keyboard if the
        // prompt is dismissed.
        m_unlock->setFocus();
        ask();
    }
}

void LogPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising the window is not leaving the page: the list is not told, and no grace time
    // starts.
    if (event->spontaneous()) return;
    m_list->hidden();
}
