/*
 * Runs the tour's window from first showing to close, keeping one window and one state for the
 * whole process. show() builds the window if needed, refreshes the state when it was hidden, moves
 * to the asked step and starts a repeating check. Leaving by a footer button, Escape or the title
 * bar ends in the window's close event, which calls windowWillClose() to stop the check, mark the
 * tour as seen and record the route. The route therefore has to be set before the window is
 * closed.
 */
#include "welcome/WelcomeWindow.h"

#include "deck/Deck.h"

#include "welcome/WelcomeState.h"
#include "welcome/WelcomeView.h"

#include "model/AppModel.h"

#include "records/Branding.h"
#include "records/FlightRecorder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

EscapableWindow::EscapableWindow(std::function<void()> closing, QWidget* parent)
    : QWidget(parent, Qt::Window), m_closing(std::move(closing)) {}

// Asks for the modal widget first, since a modal dialog need not be a descendant of this window.
// The search that follows covers descendants at any depth that are windows of their own.
bool EscapableWindow::hasVisibleChildWindow() const {
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) return true;
    for (QWidget* child : findChildren<QWidget*>())
        if (child->isWindow() && child->isVisible()) return true;
    return false;
}

void EscapableWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (!hasVisibleChildWindow()) close();
        // Accepted even when a child window kept this one open, so Escape is used up here and not
        // passed on.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void EscapableWindow::closeEvent(QCloseEvent* event) {
    // Only hidden: the window and its state stay for the next showing.
    event->accept();
    // Qt hides the window after this handler returns, so during a real close it still counts as
    // visible. A close event for a window already hidden is not reported, which gives one report
    // per showing.
    if (isVisible() && m_closing) m_closing();
}

// Constructor and destructor are defined here because the unique_ptr needs the full WelcomeState
// type to delete it, and the header just declares the name.
WelcomeWindow::WelcomeWindow() = default;
WelcomeWindow::~WelcomeWindow() = default;

WelcomeWindow& WelcomeWindow::shared() {
    static WelcomeWindow* controller = new WelcomeWindow; // lives as long as the process
    return *controller;
}

// Hands out a reference, so the caller sets the height by assigning to the result; contentHeight()
// reads it at the next showing from hidden.
std::optional<double>& WelcomeWindow::photographHeight() {
    static std::optional<double> height;
    return height;
}

int WelcomeWindow::contentHeight() {
    const std::optional<double> asked = photographHeight();
    // NaN and infinity are turned away before the clamp, where NaN would compare false with both
    // bounds. Of the finite values, 200 becomes 360, 700.4 becomes 700 and 5000 becomes 2400.
    if (!asked || !std::isfinite(*asked)) return 638;
    return int(std::lround(qBound(360.0, *asked, 2400.0)));
}

WelcomeState& WelcomeWindow::state() {
    if (!m_state) m_state = std::make_unique<WelcomeState>(AppModel::shared());
    return *m_state;
}

// Doesn't create the state: before it exists the answer is the first step.
WelcomePane WelcomeWindow::step() const {
    return m_state ? m_state->pane() : WelcomePane::welcome;
}

bool WelcomeWindow::isVisible() const {
    return m_window && m_window->isVisible();
}

// On a 1920×1080 area at the origin, a 720×638 frame at (600, 200) overlaps a 400×300 card at
// (1200, 300). The card's centre is right of the middle, so the left side is tried first: 1200 −
// 12 − 720 = 468 fits, and the result is (468, 200). The + 1 terms are there because QRect's
// right() and bottom() name the last pixel inside.
QPoint WelcomeWindow::besideCard(const QRect& frame, const QRect& card, const QRect& available) {
    if (!frame.intersects(card)) return frame.topLeft();
    constexpr int gap = 12;
    const auto within = [&](int start, int length, int low, int high) {
        return start >= low && start + length <= high;
    };
    // std::max keeps the upper bound from falling below the lower one, which std::clamp doesn't
    // allow. A frame taller than the area is set at its top edge.
    const int y = std::clamp(frame.top(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - frame.height()));
    const int x = std::clamp(frame.left(), available.left(),
                             std::max(available.left(), available.right() + 1 - frame.width()));
    const int left = card.left() - gap - frame.width();
    const int right = card.right() + 1 + gap;
    const int above = card.top() - gap - frame.height();
    const int below = card.bottom() + 1 + gap;
    const bool cardOnRight = card.center().x() >= available.center().x();
    const bool cardBelow = card.center().y() >= available.center().y();
    for (const int across : cardOnRight ? std::array{left, right} : std::array{right, left})
        if (within(across, frame.width(), available.left(), available.right() + 1)) return {across, y};
    for (const int down : cardBelow ? std::array{above, below} : std::array{below, above})
        if (within(down, frame.height(), available.top(), available.bottom() + 1)) return {x, down};
    // No room beside it: as far from the card as the screen allows.
    return {cardOnRight ? available.left()
                        : std::max(available.left(), available.right() + 1 - frame.width()),
            y};
}

void WelcomeWindow::standBeside(const QRect& card) {
    if (!isVisible()) return;
    QScreen* screen = m_window->screen();
    if (!screen) return;
    // Taken with the title bar and borders, which is also what move() positions, so the result can
    // be used without correction.
    const QRect frame = m_window->frameGeometry();
    const QPoint place = besideCard(frame, card, screen->availableGeometry());
    if (place != frame.topLeft()) m_window->move(place);
}

void WelcomeWindow::build() {
    m_window = new EscapableWindow([this] { windowWillClose(); });
    // A card that comes up while the tour is open stands beside the window, never over it.
    QObject::connect(&AppModel::shared(), &AppModel::cardShown, m_window,
                     [this](const QRect& card) { standBeside(card); });
    m_window->setWindowTitle(QStringLiteral("Welcome to ") + Branding::productName);
    m_window->setObjectName(QStringLiteral("welcome-window"));
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new WelcomeView(state().model(), state(), [this](const QString& route) {
        // Stored before close(), since windowWillClose() runs within that call and records it.
        m_route = route;
        close();
    });
    layout->addWidget(m_view);
    Deck::closeOnCtrlW(m_window);
}

void WelcomeWindow::show(std::optional<WelcomePane> startAt) {
    const bool widgets = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (widgets && !m_window) build();
    const bool wasVisible = isVisible();
    // Without a widget application there is no window to be visible, so each call counts as a
    // fresh showing: the state is refreshed and the record made.
    if (!wasVisible) state().refresh();
    if (widgets && !wasVisible) {
        // On a small screen the window takes what the screen leaves free and its step scrolls inside.
        QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
        m_window->setFixedSize(Deck::fitAvailable(m_window, QSize(720, contentHeight()), screen));
        if (screen) m_window->move(Deck::centredIn(m_window, m_window->size(), screen));
    }
    if (startAt) state().go(*startAt);
    // Comes after both refresh() and go(), so the pane is built from fresh state and for the step
    // asked for.
    if (widgets && !wasVisible && m_view) m_view->reloadPane();
    if (widgets) {
        m_window->show();
        // The desktop draws its title bar and buttons outside the content, so nothing of theirs lies
        // over the rail: the strip and the buttons' end take their usual values.
        state().setTitleStrip(std::nan(""));
        state().setLightsEnd(std::nan(""));
        m_window->raise();
        m_window->activateWindow();
    }
    if (!wasVisible)
        FlightRecorder::shared().record(QStringLiteral("welcome-shown"),
                                        {{QStringLiteral("step"), welcomeStepNumber(state().pane())}});
    if (widgets) {
        // Replaces the timer of an earlier call, so showing an open tour again doesn't leave two
        // of them running.
        if (m_recheck) m_recheck->deleteLater();
        m_recheck = new QTimer(m_window);
        m_recheck->setInterval(1500);
        QObject::connect(m_recheck, &QTimer::timeout, m_window, [this] {
            state().model().refreshPhotosAccess();
            state().refreshFolders();
        });
        m_recheck->start();
    }
}

void WelcomeWindow::close() {
    if (m_window && m_window->isVisible()) m_window->close();
}

// Called from the close event while the window is still visible. The settings are changed just the
// first time; later closes find the flag set.
void WelcomeWindow::windowWillClose() {
    if (m_recheck) {
        m_recheck->stop();
        m_recheck->deleteLater();
    }
    state().forgetLinkTest();
    AppModel& model = state().model();
    if (!model.settings().hasSeenWelcome)
        model.changeSettings([](AppSettings& s) { s.hasSeenWelcome = true; });
    FlightRecorder::shared().record(
        QStringLiteral("welcome-finished"),
        {{QStringLiteral("route"), m_route}, {QStringLiteral("step"), welcomeStepNumber(state().pane())}});
    // Back to the default for the next showing. Without this, a tour once finished and later
    // closed with Escape would be recorded as finished again.
    m_route = QStringLiteral("closed");
}
