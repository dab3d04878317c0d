// The settings window's About page in a plain window on a real X display: where the data lives,
// the texts in this platform's words, the Recent detail following the settings, and the one report
// window behind "Report a Problem…".
#include "Widgets.h"

#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/KeySentence.h"
#include "deck/PathWell.h"
#include "records/AppSettings.h"
#include "records/Paths.h"
#include "reports/ReportProblem.h"
#include "reports/ReportWindow.h"
#include "reports/ReportWindowSlot.h"
#include "settings/AboutPane.h"
#include "model/AppModel.h"

#include "TestEnv.h"

#include <QDir>
#include <QScrollArea>

using Widgets::one;

namespace {

// Puts a fresh page into a scroll area for each test and waits until it shows. The page listens to
// the shared AppModel, so the tests change that model and then wait for the labels to follow
// instead of calling the page directly.
class AboutPage : public TempFolders {
protected:
    void SetUp() override {
        // The folders come first, because the page is built to show their paths.
        TempFolders::SetUp();
        // The scroll area takes ownership of the page and deletes it; pane is only a borrowed
        // pointer.
        scroll.setWidget(pane = new AboutPane(nullptr, &AppModel::shared()));
        scroll.setWidgetResizable(true);
        scroll.resize(660, 700);
        scroll.show();
        ASSERT_TRUE(Widgets::until([this] { return scroll.isVisible(); }));
    }
    void TearDown() override {
        // The slot is shared by the whole process, so a report window left open would still be
        // there for the next test. It closes before the folders are taken down.
        if (auto& w = ReportProblem::WindowSlot::shared().window()) w->close();
        TempFolders::TearDown();
    }

    QScrollArea scroll;
    AboutPane* pane = nullptr;
};

} // namespace

TEST_F(AboutPage, ShowsWhereTheDataLives) {
    QStringList paths;
    // findChildren() follows the order of the widget tree, so the comparison below checks the
    // order of the wells as well as their paths.
    for (PathWell* well : pane->findChildren<PathWell*>())
        paths << well->path();
    EXPECT_EQ(paths, (QStringList{support(), QDir(support()).filePath("Recent"), inbox()}));
    EXPECT_EQ(Paths::support(), support());
    // One button for each of the three paths.
    EXPECT_EQ(Widgets::named<DeckButton>(pane, "Show in Files").size(), 3);
    EXPECT_TRUE(one<DeckButton>(pane, "Vantrel Website"));
    EXPECT_TRUE(one<DeckButton>(pane, "Orvane"));
    // The button opens a page, so assistive tools are told it is a link.
    EXPECT_EQ(one<DeckButton>(pane, "Vantrel Website")->accessibleRole(), QAccessible::Link);
}

// Every text of the page names this platform's pieces.
TEST_F(AboutPage, SpeaksThisPlatformsWords) {
    QStringList texts;
    for (DeckLabel* label : pane->findChildren<DeckLabel*>())
        texts << label->text();
    const QString all = texts.join("\n");
    EXPECT_TRUE(all.contains("What Leaves This Computer", Qt::CaseInsensitive)) << all.toStdString();
    EXPECT_TRUE(all.contains("Before you delete Vantrel"));
    EXPECT_TRUE(all.contains("goes back to Desktop."));
    // The word boundaries and the case-sensitive match keep "Mac" from being found in "Machine".
    // They also keep it from matching "macOS", which therefore has its own entry.
    for (const char* word : {"Mac", "Finder", "macOS", "Keychain"})
        EXPECT_FALSE(all.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(word)))) << word;
}

struct RecentCase {
    KeepMode mode;
    qint64 days;
    QString text;
};

// The text comes from a static method of mode and days, so no page or fixture is needed. Only a
// count of 1 takes the singular, so 0 reads "0 days"; keep and last share one sentence. With
// never, the days still matter, as they say how long a refused shot waits.
TEST(AboutPaneText, RecentDetailForEveryKeepMode) {
    const QList<RecentCase> cases = {
        {KeepMode::keep, 7, "Routed screenshots, kept for 7 days so they can be sent again."},
        {KeepMode::last, 1, "Routed screenshots, kept for 1 day so they can be sent again."},
        {KeepMode::keep, 0, "Routed screenshots, kept for 0 days so they can be sent again."},
        {KeepMode::discard, 3,
         "Routed screenshots you tick Keep a copy on, kept for 3 days so they can be sent again."},
        {KeepMode::never, 1,
         "Routed screenshots are not kept. A shot a destination refused still waits here, for 1 day. Turn "
         "keeping "
         "on in General."},
    };
    for (const RecentCase& c : cases)
        EXPECT_EQ(AboutPane::recentDetail(c.mode, c.days), c.text);
}

TEST_F(AboutPage, RecentDetailFollowsTheSettings) {
    // Two changes in a row, to never and then to keep, so a page that drew its text once and
    // ignored the model would miss at least one of them.
    AppModel::shared().changeSettings([](AppSettings& s) {
        s.keepMode = KeepMode::never;
        s.keepRecentDays = 1;
    });
    const QString expected = AboutPane::recentDetail(KeepMode::never, 1);
    EXPECT_TRUE(Widgets::until([&] { return !Widgets::named<DeckLabel>(pane, expected).isEmpty(); }));
    AppModel::shared().changeSettings([](AppSettings& s) {
        s.keepMode = KeepMode::keep;
        s.keepRecentDays = 7;
    });
    EXPECT_TRUE(Widgets::until([&] {
        return !Widgets::named<DeckLabel>(pane, AboutPane::recentDetail(KeepMode::keep, 7)).isEmpty();
    }));
}

// "Report a Problem…" opens the one report window and brings it forward on the second press.
TEST_F(AboutPage, ReportAProblemOpensTheOneWindow) {
    DeckButton* report = one<DeckButton>(pane, "Report a Problem\u2026");
    ASSERT_TRUE(report);
    report->click();
    ReportProblem::WindowSlot& slot = ReportProblem::WindowSlot::shared();
    // The window must exist as soon as click() returns; its appearance on the display takes the
    // event loop and is waited for.
    ASSERT_TRUE(slot.window());
    EXPECT_TRUE(Widgets::until([&] { return slot.window()->isVisible(); }));
    // Copies, not references into the slot, so that the comparison after the second press would
    // notice a replaced window or model.
    const auto first = slot.window();
    const auto model = slot.model();
    report->click();
    EXPECT_EQ(slot.window(), first);
    EXPECT_EQ(slot.model(), model);
    // The slot holds windows by their general type; the cast reaches the widget of the
    // application's own window. Its title has no ellipsis, unlike the button.
    EXPECT_EQ(static_cast<ReportWindow*>(first.get())->widget()->windowTitle(), "Report a Problem");
}

// "What Leaves This Computer" tells the same story as the updates card above it: an update check
// only while this copy updates itself, and no update rows while it does not.
TEST_F(AboutPage, WhatLeavesFollowsWhetherThisCopyUpdatesItself) {
    // Finds the sentence by its opening words, which both versions share, and returns an empty
    // string when there is none, so the wait below simply goes on.
    const auto note = [this] {
        for (KeySentence* sentence : pane->findChildren<KeySentence*>())
            if (sentence->accessibleValue().startsWith("On its own")) return sentence->accessibleValue();
        return QString();
    };
    // isVisibleTo(pane) asks whether the row is hidden within the page, whatever the state of the
    // window around it. A missing label counts as not shown.
    const auto rowShown = [this](const QString& title) {
        const QList<DeckLabel*> labels = Widgets::named<DeckLabel>(pane, title);
        return !labels.isEmpty() && labels.first()->isVisibleTo(pane);
    };
    struct Case {
        bool canUpdate;
        QString note;
    };
    // Off, on and off again, so the rows must disappear as well as appear.
    const QList<Case> cases = {
        {false, "On its own, Vantrel makes no request: this copy does not check for updates. The rest waits "
                "for you."},
        {true, "On its own, Vantrel makes one request: the update check above, once a day. The rest waits "
               "for you."},
        {false, "On its own, Vantrel makes no request: this copy does not check for updates. The rest waits "
                "for you."},
    };
    for (const Case& c : cases) {
        UpdateStatus status;
        status.canUpdate = c.canUpdate;
        if (!c.canUpdate) status.whyNot = "This copy runs from a build folder, so it does not update itself.";
        AppModel::shared().setUpdateStatus(status);
        // Waiting for the sentence first gives the page time to take in the new status; the rows
        // are then read once, without a wait of their own.
        EXPECT_TRUE(Widgets::until([&] { return note() == c.note; })) << note().toStdString();
        EXPECT_EQ(rowShown("Update check"), c.canUpdate);
        EXPECT_EQ(rowShown("Updates you install"), c.canUpdate);
        // Stays in both states, as only the update rows depend on the status.
        EXPECT_TRUE(rowShown("Link"));
        // The update card stands above this text, so a pointer to something below would mislead.
        EXPECT_FALSE(note().contains("below"));
    }
}
