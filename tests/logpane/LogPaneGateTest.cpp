// The Shot Log page behind its gate, on virtual time with a held owner check and session events
// raised by the test: the locked view asks at once, failures and Cancel, an account without a
// password, locks while the page is up or the check runs, and the grace time after closing.
#include "LogPaneFixture.h"

namespace {

QDateTime at(int hour) {
    return QDateTime(QDate(2026, 3, 1), QTime(hour, 0), QTimeZone::utc());
}

class LogPaneGateTest : public LogPaneFixture {
protected:
    void SetUp() override {
        LogPaneFixture::SetUp();
        log->append(kept(shot("morning", at(8))));
        log->append(shot("early", at(7)));
    }
    DeckButton* unlockButton() const {
        for (DeckButton* button : page->findChildren<DeckButton*>())
            if (button->text() == QStringLiteral("Unlock")) return button;
        return nullptr;
    }
};

TEST_F(LogPaneGateTest, TheLockedPageAsksAtOnceAndOpensOnTheOwnersCheck) {
    show();
    EXPECT_TRUE(page->showsLocked());
    EXPECT_EQ(check.calls, 1);
    EXPECT_EQ(check.reasons, QStringList{LogLock::reason});
    EXPECT_EQ(page->list().rowCount(), 0); // nothing of the log behind the closed gate
    // The locked view's button joins the check under way rather than starting a second.
    QTest::mouseClick(unlockButton(), Qt::LeftButton);
    EXPECT_EQ(check.calls, 1);

    ASSERT_TRUE(check.answer(Kind::verified));
    ASSERT_TRUE(loaded());
    EXPECT_EQ(page->list().rowCount(), 3); // one day, two shots
    EXPECT_EQ(recorded, QStringList{"log-unlock"});
    EXPECT_EQ(model->backlogShots(), 0);
}

// Every lock trigger closes the page while it is shown and the locked view asks again; a lock that
// comes while that check runs drops its later success.
TEST_F(LogPaneGateTest, EachLockTriggerClosesTheShownPageAndALockDuringTheCheckWins) {
    const std::vector<std::pair<const char*, std::function<void(SessionEvents&)>>> triggers{
        {"sleep", [](SessionEvents& e) { Q_EMIT e.sleeping(); }},
        {"screen lock", [](SessionEvents& e) { Q_EMIT e.sessionLocked(); }},
        {"user switch", [](SessionEvents& e) { Q_EMIT e.sessionInactive(); }},
        {"screensaver", [](SessionEvents& e) { Q_EMIT e.screenSaverActive(); }},
    };
    show();
    ASSERT_TRUE(check.answer(Kind::verified));
    ASSERT_TRUE(loaded());
    int asked = check.calls;
    for (const auto& [name, raise] : triggers) {
        SCOPED_TRACE(name);
        raise(sessionEvents);
        pump();
        EXPECT_TRUE(page->showsLocked());
        EXPECT_EQ(page->list().rowCount(), 0);
        EXPECT_EQ(check.calls, ++asked); // the locked view came up on screen and asked
        // Another lock while this check runs: its success counts for nothing.
        raise(sessionEvents);
        const int unlocks = int(recorded.size());
        ASSERT_TRUE(check.answer(Kind::verified));
        pump();
        EXPECT_TRUE(page->showsLocked());
        EXPECT_EQ(recorded.size(), unlocks);
        // The button asks again, and this time it opens.
        QTest::mouseClick(unlockButton(), Qt::LeftButton);
        EXPECT_EQ(check.calls, ++asked);
        ASSERT_TRUE(check.answer(Kind::verified));
        ASSERT_TRUE(loaded());
    }
}

TEST_F(LogPaneGateTest, AFailureIsShownUnderTheExplanationAndCancelLeavesOnlyTheButton) {
    show();
    const QString sentence =
        QStringLiteral("This computer cannot ask right now (no authentication service).");
    ASSERT_TRUE(check.answer(Kind::failed, sentence));
    pump();
    EXPECT_TRUE(page->showsLocked());
    EXPECT_EQ(page->failureShown(), sentence);
    EXPECT_TRUE(recorded.isEmpty());

    // Return on the locked view asks again and clears the sentence while it asks.
    QTest::keyClick(unlockButton(), Qt::Key_Return);
    EXPECT_EQ(check.calls, 2);
    EXPECT_TRUE(page->failureShown().isEmpty());
    ASSERT_TRUE(check.answer(Kind::cancelled));
    pump();
    EXPECT_TRUE(page->showsLocked());
    EXPECT_TRUE(page->failureShown().isEmpty());
    EXPECT_TRUE(recorded.isEmpty());
    EXPECT_EQ(check.calls, 2); // a cancelled prompt is not put up again by itself
}

TEST_F(LogPaneGateTest, TheGeneralLinkAsksTheSettingsWindowForItsGeneralPane) {
    show();
    QAbstractButton* general = nullptr;
    for (QAbstractButton* link : page->findChildren<QAbstractButton*>())
        if (link->accessibleName() == QStringLiteral("General") || link->text() == QStringLiteral("General"))
            general = link;
    ASSERT_NE(general, nullptr);
    QTest::mouseClick(general, Qt::LeftButton);
    EXPECT_EQ(model->pendingPane(), std::optional<SettingsPane>(SettingsPane::general));
    EXPECT_TRUE(workspace.opened.isEmpty()); // no address was opened
}

TEST_F(LogPaneGateTest, AnAccountWithoutAPasswordOpensTheLogAndSaysSo) {
    show();
    ASSERT_TRUE(check.answer(Kind::noPassword));
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(gate->cannotAsk());
    bool said = false;
    for (DeckLabel* label : page->findChildren<DeckLabel*>())
        said |= label->text() ==
                    QStringLiteral("This computer has no password, so the log opens without asking.") &&
                label->isVisible();
    EXPECT_TRUE(said);
}

TEST_F(LogPaneGateTest, TheGraceTimeKeepsTheLogOpenForAReturnWithinIt) {
    show();
    ASSERT_TRUE(check.answer(Kind::verified));
    ASSERT_TRUE(loaded());
    hide();
    EXPECT_TRUE(gate->relockPending());
    time.advance(59'000);
    show();
    EXPECT_FALSE(page->showsLocked());
    EXPECT_FALSE(gate->relockPending()); // shown again while open: the relock is dropped
    time.advance(120'000);
    EXPECT_FALSE(page->showsLocked());
    EXPECT_EQ(check.calls, 1);

    hide();
    time.advance(60'000);
    EXPECT_FALSE(gate->unlocked());
    show();
    EXPECT_TRUE(page->showsLocked());
    EXPECT_EQ(check.calls, 2);

    // No grace: closing locks at once.
    ASSERT_TRUE(check.answer(Kind::verified));
    ASSERT_TRUE(loaded());
    gateSettings.graceSeconds = 0;
    hide();
    EXPECT_FALSE(gate->unlocked());
}

TEST_F(LogPaneGateTest, WithAskingOffThePageIsOpenWithoutACheck) {
    gateSettings.askToUnlock = false;
    makeGate(); // as the settings file had it at the start
    show();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(check.calls, 0);
    // Switching asking on (the General pane) locks the page in front of the user, who is asked.
    gate->turnAskingOn();
    pump();
    EXPECT_TRUE(page->showsLocked());
    EXPECT_EQ(check.calls, 1);
}

} // namespace
