// Where the tour's window stands when a card comes up over it: beside the card, on the side with
// room, on the screen.
#include "welcome/WelcomeWindow.h"

#include "model/AppModel.h"

#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(TourBesideTheCard, TheWindowStandsBesideTheCardOnTheSideWithRoom) {
    struct Case {
        const char* name;
        QRect frame, card, available;
        QPoint place;
    };
    const QRect wide(0, 24, 1280, 776);
    const QRect narrow(0, 24, 1024, 744);
    const Case cases[] = {
        // The tour centred on a 1280 × 800 screen, the card in the bottom-right corner over its footer.
        {"card bottom right", {280, 81, 720, 680}, {906, 486, 360, 300}, wide, {174, 81}},
        {"card bottom left", {280, 81, 720, 680}, {14, 486, 360, 300}, wide, {386, 81}},
        {"apart already", {0, 24, 500, 400}, {906, 486, 360, 300}, wide, {0, 24}},
        // A low window with no room across: above or below the card.
        {"no room across", {152, 300, 720, 200}, {650, 440, 360, 300}, narrow, {152, 228}},
        // No room on any side: as far from the card as the screen allows.
        {"no room at all", {152, 60, 720, 680}, {650, 440, 360, 300}, narrow, {0, 60}},
        // A window partly off the screen comes back on it.
        {"off the screen", {900, 700, 300, 200}, {906, 486, 360, 300}, wide, {594, 600}},
    };
    for (const Case& c : cases) {
        const QPoint place = WelcomeWindow::besideCard(c.frame, c.card, c.available);
        EXPECT_EQ(place, c.place) << c.name << ": " << place.x() << "," << place.y();
        EXPECT_FALSE(QRect(place, c.frame.size()).intersects(c.card) && QString(c.name) != "no room at all")
            << c.name;
        EXPECT_TRUE(c.available.contains(QRect(place, c.frame.size()))) << c.name;
    }
}

// The tour's window itself: a card that comes up over it moves it beside the card.
TEST(TourBesideTheCard, ACardShownOverTheOpenTourMovesItBesideTheCard) {
    WelcomeWindow::photographHeight() = 360;
    WelcomeWindow& tour = WelcomeWindow::shared();
    tour.show(WelcomePane::welcome);
    QWidget* window = tour.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QRect frame = window->frameGeometry();
    const QRect available = window->screen()->availableGeometry();
    // A card over the window's lower right corner.
    const QRect card(frame.right() - 199, frame.bottom() - 99, 200, 200);
    ASSERT_TRUE(available.contains(card));
    const QPoint place = WelcomeWindow::besideCard(frame, card, available);
    ASSERT_NE(place, frame.topLeft());
    Q_EMIT AppModel::shared().cardShown(card);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->frameGeometry().topLeft() == place; }))
        << window->frameGeometry().x() << "," << window->frameGeometry().y();
    EXPECT_FALSE(window->frameGeometry().intersects(card));
    // A card that leaves the window alone moves nothing.
    const QRect moved = window->frameGeometry();
    Q_EMIT AppModel::shared().cardShown(QRect(moved.right() + 1, moved.top(), 10, 10));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->frameGeometry(), moved);
    tour.close();
    WelcomeWindow::photographHeight().reset();
}

} // namespace
