// The tour and the settings window on a small screen (1024 × 600 on a virtual X display): each fits the
// screen's free area, so its buttons can be reached, and its page scrolls inside instead.
#include "TestEnv.h"

#include "deck/DeckButton.h"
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

} // namespace
