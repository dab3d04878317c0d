// The tour and the settings window on a small screen (1024 × 600 on a virtual X display): each fits the
// screen's free area, so its buttons can be reached, and its page scrolls inside instead.
#include "TestEnv.h"

#include "deck/DeckButton.h"
#include "deck/ScrollPage.h"
#include "model/AppModel.h"
#include "settings/SettingsWindow.h"
#include "welcome/WelcomeWindow.h"

#include <QAbstractScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The buttons shown in `window` outside its scrolling page that lie (even partly) outside the screen's
// free area: those of a page can be scrolled to, those of the window's frame cannot.
QStringList buttonsOffTheScreen(QWidget* window) {
    const QRect available = window->screen()->availableGeometry();
    QStringList off;
    for (DeckButton* button : window->findChildren<DeckButton*>()) {
        if (!button->isVisibleTo(window)) continue;
        bool onAPage = false;
        for (QWidget* up = button->parentWidget(); up && up != window; up = up->parentWidget())
            onAPage = onAPage || qobject_cast<QAbstractScrollArea*>(up);
        if (onAPage) continue;
        const QRect place(button->mapToGlobal(QPoint(0, 0)), button->size());
        if (!available.contains(place)) off << button->text();
    }
    return off;
}

TEST(SmallScreen, TheTourAndSettingsFitTheScreenAndTheirButtonsCanBeReached) {
    ASSERT_EQ(QGuiApplication::primaryScreen()->size(), QSize(1024, 600));
    WelcomeWindow& tour = WelcomeWindow::shared();
    tour.show(WelcomePane::welcome);
    QWidget* window = tour.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QRect available = window->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(window->frameGeometry()))
        << window->frameGeometry().y() << "+" << window->frameGeometry().height();
    EXPECT_LT(window->height(), 638) << "the tour keeps its usual height on a screen 600 high";
    EXPECT_TRUE(buttonsOffTheScreen(window).isEmpty()) << buttonsOffTheScreen(window).join(", ").toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (QScrollBar* bar : window->findChildren<QScrollBar*>())
            if (bar->orientation() == Qt::Vertical && bar->maximum() > 0) return true;
        return false;
    })) << "the step scrolls inside the smaller window";
    tour.close();

    SettingsWindow& settings = SettingsWindow::shared();
    settings.show(SettingsPane::general);
    QWidget* frame = settings.window();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    EXPECT_TRUE(available.contains(frame->frameGeometry()))
        << frame->frameGeometry().y() << "+" << frame->frameGeometry().height();
    EXPECT_TRUE(buttonsOffTheScreen(frame).isEmpty()) << buttonsOffTheScreen(frame).join(", ").toStdString();
    frame->close();
}

// The settings window opened again shows its page from the top: a control far down the page that
// kept the keyboard's focus (the Destinations page's lowest button, reached by Tab) gives it up to
// something the person can see, so Space acts on nothing hidden.
TEST(SmallScreen, SettingsOpenedAgainKeepsTheFocusInSight) {
    SettingsWindow& settings = SettingsWindow::shared();
    settings.show(SettingsPane::destinations);
    QWidget* frame = settings.window();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    auto* scroll = frame->findChild<ScrollPage*>();
    ASSERT_NE(scroll, nullptr);
    // The lowest control on the page that Tab reaches.
    QWidget* lowest = nullptr;
    int lowestTop = -1;
    for (QWidget* control : scroll->widget()->findChildren<QWidget*>()) {
        if (!control->isVisibleTo(frame) || !(control->focusPolicy() & Qt::TabFocus) || !control->isEnabled())
            continue;
        const int top = control->mapTo(scroll->widget(), QPoint(0, 0)).y();
        if (top > lowestTop) {
            lowestTop = top;
            lowest = control;
        }
    }
    ASSERT_NE(lowest, nullptr);
    ASSERT_GT(lowestTop, scroll->viewport()->height()) << "below the first screenful";
    lowest->setFocus(Qt::TabFocusReason);
    scroll->showWhole(lowest);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->focusWidget() == lowest && scroll->shows(lowest); }));

    frame->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame->isVisible(); }));
    settings.show(std::nullopt);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    EXPECT_EQ(scroll->verticalScrollBar()->value(), scroll->verticalScrollBar()->minimum()) << "opened at the top";
    QWidget* focused = frame->focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_NE(focused, lowest);
    if (scroll->widget()->isAncestorOf(focused))
        EXPECT_TRUE(scroll->shows(focused)) << focused->metaObject()->className();
    else
        EXPECT_TRUE(focused->isVisibleTo(frame)) << focused->metaObject()->className();
    frame->close();
}

} // namespace
