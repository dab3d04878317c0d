// The shot card and a folder chooser opened over the settings window where a set-up started on the
// card waits: the desktop places its chooser where it likes, so the card is off the screen while
// the chooser is up, pinned all along, and back when it has gone; Qt's own chooser and the
// desktop's alike.
#include "PaneFixture.h"
#include "PlainCardServices.h"

#include "card/CardController.h"
#include "card/CardModel.h"
#include "card/CardPanel.h"

#include <QFileDialog>
#include <QPushButton>

namespace {

using K = DestinationKind;

class CardAndChooser : public PaneFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(CardAndChooser, TheCardIsOffTheScreenWhileAChooserOfItsSetUpIsUp) {
    const bool desktop = GetParam();
    std::optional<PortalFolderChooser::Done> answer;
    if (desktop)
        FolderPicker::setDesktopChooser(
            [&](const PortalFolderChooser::Request&, PortalFolderChooser::Done done) { answer = std::move(done); });

    const std::optional<Shot> shot = plainCardShot(scratch() + "/Shot.png");
    ASSERT_TRUE(shot);
    CardController::Services services = plainCardServices(QRect(0, 0, 1280, 1000));
    services.openDestinations = [this](DestinationKind) { return window.get(); };
    CardController card(Clock::system(), Scheduler::main(), services);
    int ways = 0;
    card.present(*shot, {K::clipboard}, 2, HUDCorner::bottomRight, [&](const ShotCard::Result&) { ++ways; });
    CardPanel* panel = card.panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));

    // The dashed Folder chip starts the set-up in the settings window; its Choose… opens a chooser.
    card.model().toggle(K::folder);
    ASSERT_TRUE(card.model().pinned);
    auto* choose = new QPushButton(QStringLiteral("Choose\u2026"), window.get());
    choose->show();
    ASSERT_TRUE(FolderPicker::pick(K::folder, std::nullopt, *model, choose));
    QFileDialog* dialog = desktop ? nullptr : sheet<QFileDialog>();
    if (desktop)
        ASSERT_TRUE(answer);
    else
        ASSERT_TRUE(dialog);
    pump();
    EXPECT_FALSE(panel->isVisible()) << "the card is on the screen with the chooser";
    EXPECT_TRUE(card.model().pinned);
    EXPECT_EQ(ways, 0);

    // The chooser cancelled: the card is back, still pinned and waiting.
    if (desktop)
        (*answer)(PortalFolderChooser::Outcome{PortalFolderChooser::Outcome::Kind::cancelled, {}});
    else
        dialog->reject();
    EXPECT_TRUE(processUntil([&] { return panel->isVisible(); })) << "the card is not back";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_TRUE(card.model().pinned);
    EXPECT_EQ(ways, 0);
    // A chooser opened over another window is nothing to the card.
    QWidget other;
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    ASSERT_TRUE(processUntil([&] { return other.isActiveWindow(); }));
    answer.reset();
    ASSERT_TRUE(FolderPicker::pick(K::folder, std::nullopt, *model, &other));
    pump();
    EXPECT_TRUE(panel->isVisible());
    if (answer) (*answer)(PortalFolderChooser::Outcome{PortalFolderChooser::Outcome::Kind::cancelled, {}});
    card.send();
    EXPECT_EQ(ways, 1);
}

INSTANTIATE_TEST_SUITE_P(Choosers, CardAndChooser, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Desktop" : "Qt"; });

} // namespace
