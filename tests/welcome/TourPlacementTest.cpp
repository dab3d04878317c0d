// Where the tour's window stands when a card comes up over it: beside the card, on the side with
// room, on the screen.
#include "welcome/WelcomeWindow.h"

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

} // namespace
