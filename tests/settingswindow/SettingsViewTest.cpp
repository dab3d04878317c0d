// The settings window's content over a model on test folders: the rail, the page and the footer,
// the help sheet, pane requests, the resume receipt, and the General and Capture pages writing and
// following the settings.
#include "../app/ModelHarness.h"
#include "EventWait.h"
#include "FakeHotKeyBackend.h"
#include "WaitingOwnerCheck.h"

#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/DeckQuestion.h"
#include "deck/DeckSegmented.h"
#include "deck/DeckSelect.h"
#include "deck/DeckSwitch.h"
#include "deck/KeySentence.h"
#include "deck/Links.h"
#include "deck/Row.h"
#include "deck/ScrollFade.h"
#include "deck/ScrollPage.h"
#include "deck/SquarePopup.h"
#include "deck/Stack.h"
#include "platform/SessionEvents.h"
#include "records/Branding.h"
#include "records/PaletteTokens.h"
#include "records/Paths.h"
#include "settings/CapturePane.h"
#include "model/ShortcutRefusal.h"
#include "settings/GeneralPane.h"
#include "settings/HelpSheet.h"
#include "settings/LogLock.h"
#include "settings/PasteOtherBinding.h"
#include "settings/SettingsState.h"
#include "model/SettingsUpdateResume.h"
#include "settings/SettingsView.h"
#include "settings/ShortcutField.h"

#include <QApplication>
#include <QDBusConnection>
#include <QJsonDocument>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace {

using Kind = OwnerCheck::Outcome::Kind;

class SettingsViewTest : public ModelHarness {
protected:
    void SetUp() override {
        ModelHarness::SetUp();
        make();
        LogLock::Services s;
        s.settings = [this] { return model->settings().logLock; };
        s.setAskToUnlock = [this](bool on) {
            model->changeSettings([on](AppSettings& settings) { settings.logLock.askToUnlock = on; });
        };
        s.check = &check;
        s.scheduler = &time;
        s.record = [](const QString&, const FlightRecorder::Fields&) {};
        lock = std::make_unique<LogLock>(std::move(s));
        window = std::make_unique<QWidget>();
        window->setWindowTitle("Vantrel Settings");
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new SettingsView(*model, state, lock.get(), window.get());
        layout->addWidget(view);
    }
    void TearDown() override {
        window.reset();
        lock.reset();
        ModelHarness::TearDown();
    }
    void showWindow() {
        window->resize(840, 580);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    QJsonObject stored() const {
        return QJsonDocument::fromJson(TestFiles::read(support() + "/settings.json")).object();
    }
    // The sheet up on the window, when there is one.
    DeckQuestion* box() const { return window->findChild<DeckQuestion*>(); }
    void press(DeckQuestion* sheet, const QString& title) {
        for (QAbstractButton* b : sheet->buttons())
            if (b->text() == title) {
                b->click();
                return;
            }
        FAIL() << "no button " << title.toStdString();
    }

    WaitingOwnerCheck check;
    std::unique_ptr<LogLock> lock;
    SettingsState state;
    std::unique_ptr<QWidget> window;
    SettingsView* view = nullptr;
};

TEST_F(SettingsViewTest, TheRailSwitchesPagesAndTheFooterFollows) {
    showWindow();
    EXPECT_EQ(view->pageTitle()->text(), "General");
    ASSERT_TRUE(view->page(SettingsPane::general));
    EXPECT_FALSE(view->page(SettingsPane::capture)); // made when first shown
    EXPECT_TRUE(view->railRow(SettingsPane::general)->selected());
    for (const SettingsPane pane : SettingsPanes::allCases()) {
        QTest::mouseClick(view->railRow(pane), Qt::LeftButton);
        EXPECT_EQ(state.pane(), pane);
        EXPECT_EQ(view->pageTitle()->text(), SettingsPanes::label(pane));
        EXPECT_EQ(view->blurb()->text(), SettingsPanes::blurb(pane));
        ASSERT_TRUE(view->currentPage());
        EXPECT_TRUE(view->currentPage()->isVisible());
        EXPECT_EQ(SettingsUpdateResume::pane(), rawValue(pane));
        for (const SettingsPane other : SettingsPanes::allCases()) {
            EXPECT_EQ(view->railRow(other)->selected(), other == pane);
            if (other != pane && view->page(other)) {
                EXPECT_FALSE(view->page(other)->isVisible());
            }
        }
    }
    EXPECT_FALSE(SettingsPanes::blurb(SettingsPane::general).contains("Mac"));
}

// A page chosen on the rail, or by a link, opens at its top after the page before was scrolled to
// its end, with "More below" when it is longer than the view; the keyboard's ring moves with it.
TEST_F(SettingsViewTest, AChosenPageOpensAtItsTopWithItsHintAndTheRingMovesWithIt) {
    showWindow();
    ScrollPage* scroll = view->scrollArea();
    QScrollBar* bar = scroll->verticalScrollBar();
    const auto settled = [&](bool below) {
        return QTest::qWaitFor([&] {
            return scroll->fade()->edges().below == below &&
                   scroll->fade()->bottomOpacity() == (below ? 1.0 : 0.0);
        });
    };
    for (const bool byLink : {false, true}) {
        SCOPED_TRACE(byLink ? "by a link" : "on the rail");
        state.setPane(SettingsPane::general);
        pump();
        ASSERT_GT(bar->maximum(), 0) << "General is longer than the view";
        bar->setValue(bar->maximum());
        ASSERT_TRUE(settled(false)) << "no hint at the end";
        RailRow* general = view->railRow(SettingsPane::general);
        general->clearFocus();
        general->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(general->showsFocusRing());

        if (byLink)
            state.setPane(SettingsPane::capture);
        else
            QTest::mouseClick(view->railRow(SettingsPane::capture), Qt::LeftButton);
        pump();
        EXPECT_EQ(bar->value(), bar->minimum()) << "the page opens at its top";
        ASSERT_GT(bar->maximum(), 0) << "Capture is longer than the view";
        EXPECT_TRUE(settled(true)) << "More below shows";
        EXPECT_FALSE(general->hasFocus());
        EXPECT_FALSE(general->showsFocusRing());
        EXPECT_TRUE(view->railRow(SettingsPane::capture)->showsFocusRing());
    }
}

// A page that fits opens without the hint of the long page before it, from the first moment: none
// fading out over the Shot Log's (locked) page or over About scrolled to its end.
TEST_F(SettingsViewTest, APageThatFitsOpensWithoutTheHintOfThePageBefore) {
    showWindow();
    ScrollPage* scroll = view->scrollArea();
    for (const SettingsPane from : {SettingsPane::general, SettingsPane::destinations}) {
        SCOPED_TRACE(rawValue(from).toStdString());
        state.setPane(from);
        pump();
        ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->fade()->bottomOpacity() == 1.0; }))
            << "the long page shows More below";
        QTest::mouseClick(view->railRow(SettingsPane::log), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "the Shot Log page fits";
        EXPECT_FALSE(scroll->fade()->edges().below);
        EXPECT_EQ(scroll->fade()->bottomOpacity(), 0.0);
        pump();
        EXPECT_EQ(scroll->fade()->bottomOpacity(), 0.0);
    }
}

// The focus inside a page that goes away (a shortcut box left with Esc, a select whose list was
// closed with Esc) never falls to the rail's first row as if Tab had brought it: no ring there, and Space afterwards
// keeps the page that was chosen, whether the rail or a link chose it.
TEST_F(SettingsViewTest, APageSwitchNeverLeavesTheRingOnGeneral) {
    struct Case {
        const char* what;
        SettingsPane from;
        std::function<void()> focusInside;
        SettingsPane to;
        bool byLink;
    };
    const auto shortcutBoxEsc = [this] {
        auto* capture = qobject_cast<CapturePane*>(view->page(SettingsPane::capture));
        ShortcutField* field = capture->field(Capture::Mode::window);
        QTest::mouseClick(field, Qt::LeftButton);
        QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(capture->isAncestorOf(window->focusWidget()));
    };
    // A select's list opened by a click and closed with Esc, as the Shot Log's "Send To…" menu is.
    const auto selectEsc = [this] {
        auto* general = qobject_cast<GeneralPane*>(view->page(SettingsPane::general));
        QTest::mouseClick(general->secondsSelect(), Qt::LeftButton);
        pump();
        QWidget* popup = QApplication::activePopupWidget();
        QTest::keyClick(popup ? popup : window->focusWidget(), Qt::Key_Escape);
        pump();
        ASSERT_FALSE(QApplication::activePopupWidget());
        ASSERT_TRUE(general->isAncestorOf(window->focusWidget()));
    };
    const QList<Case> cases = {
        {"a shortcut box's Esc, then the rail", SettingsPane::capture, shortcutBoxEsc, SettingsPane::destinations,
         false},
        {"a shortcut box's Esc, then a link", SettingsPane::capture, shortcutBoxEsc, SettingsPane::about, true},
        {"a select's list and Esc, then the rail", SettingsPane::general, selectEsc, SettingsPane::about, false},
        {"a select's list and Esc, then a link", SettingsPane::general, selectEsc, SettingsPane::capture, true},
    };
    showWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTest::mouseClick(view->railRow(c.from), Qt::LeftButton);
        pump();
        c.focusInside();
        if (c.byLink)
            model->setPendingPane(c.to);
        else
            QTest::mouseClick(view->railRow(c.to), Qt::LeftButton);
        pump();
        ASSERT_EQ(state.pane(), c.to);
        for (const SettingsPane pane : SettingsPanes::allCases())
            EXPECT_FALSE(view->railRow(pane)->showsFocusRing()) << rawValue(pane).toStdString();
        QWidget* focused = window->focusWidget();
        ASSERT_TRUE(focused);
        QTest::keyClick(focused, Qt::Key_Space);
        pump();
        EXPECT_EQ(state.pane(), c.to);
    }
}

// The "?" beside "How this page works" reads on the footer's paper in both looks: its strongest
// pixel stands out like text (4.5:1).
TEST_F(SettingsViewTest, TheHelpMarkReadsOnThePaperInBothLooks) {
    showWindow();
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(int(look));
        model->changeSettings([look](AppSettings& s) { s.appearance = look; });
        pump();
        auto* mark = view->findChild<QWidget*>(QStringLiteral("help-mark"));
        ASSERT_NE(mark, nullptr);
        const QColor paper = Deck::color(Deck::Token::paper, mark);
        QImage picture(mark->size() * mark->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(mark->devicePixelRatioF());
        picture.fill(paper);
        mark->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        const auto rgb = [](const QColor& c) { return PaletteTokens::RGB{c.redF(), c.greenF(), c.blueF()}; };
        double best = 1;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                best = std::max(best, PaletteTokens::ratio(rgb(picture.pixelColor(x, y)), rgb(paper)));
        EXPECT_GE(best, 4.5);
    }
}

TEST_F(SettingsViewTest, TheHelpLinkOpensThePagesTopicAndAPageLinkSwitchesAndClosesIt) {
    showWindow();
    QTest::mouseClick(view->railRow(SettingsPane::log), Qt::LeftButton);
    view->helpLink()->click();
    ASSERT_EQ(state.help(), HelpTopic::log);
    HelpSheet* sheet = view->helpSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // The second paragraph's General link: the page switches and the sheet closes in one step.
    EXPECT_TRUE(Links::follow(QUrl(Branding::urlScheme() + "://settings/general"), sheet->doneButton()));
    EXPECT_EQ(state.pane(), SettingsPane::general);
    EXPECT_EQ(state.help(), std::nullopt);
    EXPECT_FALSE(view->helpSheet());

    // Done closes it; so does Return.
    view->helpLink()->click();
    ASSERT_TRUE(view->helpSheet());
    view->helpSheet()->doneButton()->click();
    EXPECT_EQ(state.help(), std::nullopt);
    view->helpLink()->click();
    QTest::keyClick(view->helpSheet(), Qt::Key_Return);
    EXPECT_EQ(state.help(), std::nullopt);

    // A page switch closes the sheet; a link to the page on screen still closes it.
    state.setHelp(HelpTopic::dropbox);
    ASSERT_TRUE(view->helpSheet());
    EXPECT_TRUE(Links::follow(QUrl(Branding::urlScheme() + "://settings/general"), view->helpSheet()));
    EXPECT_EQ(state.help(), std::nullopt);
    state.setHelp(HelpTopic::general);
    state.setPane(SettingsPane::about);
    EXPECT_EQ(state.help(), std::nullopt);
    EXPECT_FALSE(view->helpSheet());
}

TEST_F(SettingsViewTest, AHelpTopicAskedForWhileTheWindowIsHiddenShowsWithTheWindow) {
    const auto sheetShows = [](SettingsView* on, HelpTopic topic) {
        return QTest::qWaitFor([&] { return on->helpSheet() && on->helpSheet()->isVisible(); }, 5000) &&
               on->helpSheet()->topic() == topic;
    };
    // Shown once, hidden, then asked for (as the status menu's Dropbox row does) and shown again.
    showWindow();
    window->hide();
    state.setHelp(HelpTopic::dropbox);
    EXPECT_FALSE(view->helpSheet() && view->helpSheet()->isVisible());
    window->show();
    EXPECT_TRUE(sheetShows(view, HelpTopic::dropbox));
    state.setHelp(std::nullopt);

    // Asked for before the window was made at all.
    state.setHelp(HelpTopic::capture);
    QWidget later;
    auto* layout = new QVBoxLayout(&later);
    auto* laterView = new SettingsView(*model, state, lock.get(), &later);
    layout->addWidget(laterView);
    later.resize(840, 580);
    later.show();
    EXPECT_TRUE(sheetShows(laterView, HelpTopic::capture));
    state.setHelp(std::nullopt);
}

TEST_F(SettingsViewTest, APaneRequestedByTheModelIsShownAndCleared) {
    model->setPendingPane(SettingsPane::capture); // before the window is on screen
    showWindow();
    EXPECT_EQ(state.pane(), SettingsPane::capture);
    EXPECT_EQ(model->pendingPane(), std::nullopt);
    model->setPendingPane(SettingsPane::general);
    EXPECT_EQ(state.pane(), SettingsPane::general);
    EXPECT_EQ(model->pendingPane(), std::nullopt);
}

TEST_F(SettingsViewTest, TheResumeReceiptNamesThePageOnScreenWhileTheWindowIsVisible) {
    SettingsUpdateResume::folder() = support();
    showWindow();
    QTest::mouseClick(view->railRow(SettingsPane::about), Qt::LeftButton);
    SettingsUpdateResume::remember(time);
    const std::optional<SettingsUpdateResume::Receipt> receipt =
        SettingsUpdateResume::consume(support() + "/settings-update-resume.json", time.now());
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->pane, "about");
    window->hide();
    TestFiles::write(support() + "/settings-update-resume.json", "{}");
    SettingsUpdateResume::remember(time);
    EXPECT_FALSE(QFile::exists(support() + "/settings-update-resume.json"));
}

// "Recent holds" is written as the file manager writes sizes, as on the Shot Log page.
TEST_F(SettingsViewTest, RecentHoldsIsWrittenAsTheFileManagerWritesSizes) {
    ASSERT_TRUE(TestFiles::write(Paths::recent() + "/Kept.png", QByteArray(90'000, 'x')));
    showWindow();
    model->changeSettings([](AppSettings& s) { s.playSound = !s.playSound; });
    QStringList holds;
    for (Row* row : view->page(SettingsPane::general)->findChildren<Row*>())
        if (row->titleLabel()->text().startsWith("Recent holds")) holds << row->titleLabel()->text();
    EXPECT_EQ(holds, QStringList{"Recent holds 90.0\u00A0KB"});
}

// Deleting every kept copy is asked with "Cancel" as the default: Return and Space keep them, and
// only the "Delete All" button deletes.
TEST_F(SettingsViewTest, DeleteAllKeptShotsTakesReturnAndSpaceAsCancel) {
    const QString kept = Paths::recent() + "/Kept.png";
    ASSERT_TRUE(TestFiles::write(kept, QByteArray(900, 'x')));
    showWindow();
    auto* general = qobject_cast<GeneralPane*>(view->page(SettingsPane::general));
    ASSERT_TRUE(general);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        DeckQuestion* sheet = general->confirmDeleteAll();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        ASSERT_TRUE(sheet->defaultButton());
        EXPECT_EQ(sheet->defaultButton()->text(), "Cancel");
        QWidget* focused = sheet->focusWidget();
        ASSERT_TRUE(focused);
        QTest::keyClick(focused, key);
        pump();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(box()) << QTest::toString(key);
        EXPECT_TRUE(QFile::exists(kept)) << QTest::toString(key);
    }
    DeckQuestion* sheet = general->confirmDeleteAll();
    ASSERT_TRUE(sheet);
    press(sheet, "Delete All");
    // The copies go on the model's own thread.
    EXPECT_TRUE(until([&] { return !QFile::exists(kept); }));
}

// With every name of the delivery journal taken by something else, the journal lives in memory
// alone: the General page says so, and what it means for a shot on its way, as soon as it happens.
TEST_F(SettingsViewTest, TheGeneralPageSaysWhenTheDeliveryJournalIsInMemoryOnly) {
    showWindow();
    auto* general = qobject_cast<GeneralPane*>(view->page(SettingsPane::general));
    ASSERT_TRUE(general);
    ASSERT_TRUE(general->journalRow());
    EXPECT_FALSE(general->journalRow()->isVisibleTo(general));
    EXPECT_FALSE(model->journalInMemory());

    DeliveryJournal& journal = *model->journal();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(journal.path()).path()));
    ASSERT_TRUE(QDir().mkpath(inbox()));
    for (int slot = 0; slot < DeliveryJournal::names; ++slot)
        ASSERT_EQ(::mkfifo(QFile::encodeName(journal.fileOf(slot)).constData(), 0600), 0);
    const QString shot = inbox() + "/Shot.png";
    ASSERT_TRUE(TestFiles::write(shot, "picture"));
    journal.begin("A", shot);

    ASSERT_TRUE(until([&] { return general->journalRow()->isVisibleTo(general); }));
    EXPECT_TRUE(model->journalInMemory());
    EXPECT_EQ(general->journalRow()->titleLabel()->text(), "Delivery journal in memory only");
    const auto* detail = qobject_cast<DeckLabel*>(general->journalRow()->detailView());
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->text().contains("could not be kept on disk")) << detail->text().toStdString();
    EXPECT_TRUE(detail->text().contains("may send that shot again")) << detail->text().toStdString();
    journal.settled("A");
}

// While the inbox cannot be watched the General page says so, and that it is tried again; the row
// goes once the inbox is watched, with no other start.
TEST_F(SettingsViewTest, TheGeneralPageSaysWhileTheInboxCannotBeWatched) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(inbox()).path()));
    ASSERT_TRUE(QDir(inbox()).removeRecursively());
    ASSERT_TRUE(TestFiles::write(inbox(), "in the way"));
    showWindow();
    auto* general = qobject_cast<GeneralPane*>(view->page(SettingsPane::general));
    ASSERT_TRUE(general);
    ASSERT_TRUE(general->inboxRow());
    EXPECT_FALSE(general->inboxRow()->isVisibleTo(general));

    model->start();
    ASSERT_TRUE(until([&] { return general->inboxRow()->isVisibleTo(general); }));
    EXPECT_TRUE(model->inboxUnwatched());
    EXPECT_EQ(general->inboxRow()->titleLabel()->text(), "Not watching the inbox");
    const auto* detail = qobject_cast<DeckLabel*>(general->inboxRow()->detailView());
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->text().contains("no card comes up")) << detail->text().toStdString();
    EXPECT_TRUE(detail->text().contains("tries again every few seconds")) << detail->text().toStdString();

    ASSERT_TRUE(QFile::remove(inbox()));
    EXPECT_TRUE(until([&] { return !general->inboxRow()->isVisibleTo(general); }));
    EXPECT_FALSE(model->inboxUnwatched());
}

TEST_F(SettingsViewTest, GeneralControlsWriteTheSettingsFileAndFollowChangesFromElsewhere) {
    showWindow();
    auto* general = qobject_cast<GeneralPane*>(view->page(SettingsPane::general));
    ASSERT_TRUE(general);
    general->soundSwitch()->click();
    EXPECT_TRUE(model->settings().playSound);
    EXPECT_EQ(stored()["playSound"], true);
    general->secondsSelect()->choose(4); // 10 seconds
    EXPECT_EQ(model->settings().cardSeconds, 10);
    EXPECT_EQ(stored()["cardSeconds"].toInteger(), 10);
    qobject_cast<QAbstractButton*>(general->appearance()->segments()[2])->click();
    EXPECT_EQ(model->settings().appearance, Appearance::dark);

    // Keeping: "never" takes the day and count rows away.
    general->keepSelect()->choose(3);
    EXPECT_EQ(model->settings().keepMode, KeepMode::never);
    EXPECT_FALSE(general->daysRow()->isVisible());
    EXPECT_FALSE(general->countRow()->isVisible());
    model->changeSettings([](AppSettings& s) {
        s.keepMode = KeepMode::keep;
        s.keepRecentCount = 0;
    });
    EXPECT_TRUE(general->daysRow()->isVisible());
    EXPECT_EQ(general->countSelect()->title(), "No limit");

    // A value outside the list shows no title.
    model->changeSettings([](AppSettings& s) { s.cardSeconds = 5; });
    EXPECT_EQ(general->secondsSelect()->title(), "");
    // No kept copies: no size row.
    EXPECT_FALSE(general->recentRow()->isVisible());
}

TEST_F(SettingsViewTest, TurningAskingOffNeedsTheOwnerFirstAndThenAConfirmation) {
    showWindow();
    auto* general = qobject_cast<GeneralPane*>(view->page(SettingsPane::general));
    ASSERT_TRUE(general);
    ASSERT_TRUE(model->settings().logLock.askToUnlock);
    ASSERT_FALSE(lock->unlocked());

    // Locked: the owner check comes first; cancelling it changes nothing and shows no sheet.
    general->askSwitch()->click();
    EXPECT_TRUE(general->askSwitch()->isChecked());
    ASSERT_EQ(check.pending.size(), 1);
    check.answer(Kind::cancelled);
    EXPECT_FALSE(box());
    EXPECT_TRUE(model->settings().logLock.askToUnlock);

    // Verified: the sheet; Cancel keeps asking on and the grace row shown.
    general->askSwitch()->click();
    check.answer(Kind::verified);
    DeckQuestion* sheet = box();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->text(), "Open the Shot Log without asking?");
    EXPECT_FALSE(sheet->informativeText().contains("Mac"));
    press(sheet, "Cancel");
    pump();
    EXPECT_TRUE(model->settings().logLock.askToUnlock);
    EXPECT_TRUE(general->graceRow()->isVisible());

    // A lock that comes while the sheet is up wins: Stop Asking then changes nothing.
    general->askSwitch()->click(); // unlocked: the sheet at once
    sheet = box();
    ASSERT_TRUE(sheet);
    // A second sheet is never stacked on the first.
    EXPECT_EQ(general->confirmDeleteAll(), nullptr);
    lock->lock();
    press(sheet, "Stop Asking");
    pump();
    EXPECT_TRUE(model->settings().logLock.askToUnlock);

    general->askSwitch()->click();
    check.answer(Kind::verified);
    sheet = box();
    ASSERT_TRUE(sheet);
    press(sheet, "Stop Asking");
    pump();
    EXPECT_FALSE(model->settings().logLock.askToUnlock);
    EXPECT_EQ(stored()["logLock"].toObject()["askToUnlock"], false);
    EXPECT_FALSE(general->graceRow()->isVisible());

    // On again locks the gate at once.
    general->askSwitch()->click();
    EXPECT_TRUE(model->settings().logLock.askToUnlock);
    EXPECT_FALSE(lock->unlocked());
}

TEST_F(SettingsViewTest, WithoutAWindowNoSheetAndNothingChanges) {
    GeneralPane pane(*model, lock.get());
    EXPECT_EQ(pane.confirmDeleteAll(), nullptr);
    EXPECT_EQ(pane.confirmUnlockOff(), nullptr);
    EXPECT_TRUE(model->settings().logLock.askToUnlock);
}

TEST_F(SettingsViewTest, CaptureRowsFollowRoutingPauseAndDropbox) {
    showWindow();
    QTest::mouseClick(view->railRow(SettingsPane::capture), Qt::LeftButton);
    auto* capture = qobject_cast<CapturePane*>(view->page(SettingsPane::capture));
    ASSERT_TRUE(capture);
    auto detail = [](Row* row) {
        if (auto* label = qobject_cast<DeckLabel*>(row->detailView())) return label->text();
        return qobject_cast<KeySentence*>(row->detailView())->accessibleName();
    };
    EXPECT_EQ(detail(capture->routeRow()),
              "On. Each shot goes to the card instead of the computer's usual folder.");
    EXPECT_FALSE(capture->pausedRow()->isVisible());
    EXPECT_FALSE(capture->dropboxNotice()->isVisible());
    EXPECT_FALSE(capture->refusedNotice()->isVisible());
    EXPECT_TRUE(capture->thumbnailSwitch()->isEnabled());
    // No screenshot program here floats a thumbnail: its switch is not offered.
    EXPECT_FALSE(capture->thumbnailRow()->isVisible());

    capture->routeSwitch()->click();
    EXPECT_FALSE(model->settings().routeMacShortcuts);
    EXPECT_EQ(stored()["routeMacShortcuts"], false);
    EXPECT_FALSE(capture->thumbnailSwitch()->isEnabled());
    EXPECT_FALSE(capture->recordingsSwitch()->isEnabled());
    EXPECT_EQ(detail(capture->thumbnailRow()), "Turn on Catch the computer's screenshots first.");
    EXPECT_TRUE(detail(capture->routeRow()).startsWith("Off. The computer saves screenshots to "));

    capture->routeSwitch()->click();
    model->pause(Pause::untilResumed);
    pump();
    EXPECT_TRUE(capture->pausedRow()->isVisible());
    capture->resumeButton()->click();
    pump();
    EXPECT_FALSE(model->isPaused());
    EXPECT_FALSE(capture->pausedRow()->isVisible());

    // The thumbnail switch shows the opposite of "hide".
    capture->thumbnailSwitch()->click();
    EXPECT_FALSE(model->settings().hideMacThumbnail);
}

// The line under the shortcut rows follows the model's own keys as they change by themselves: keys
// that reach only X windows are said to, and a key the desktop's service refuses later is named.
TEST_F(SettingsViewTest, TheShortcutLineFollowsKeysThatChangeByThemselves) {
    FakeHotKeyBackend keys;
    keys.xOnly = true;
    AppServices s = services();
    s.applyHotKeys = nullptr;
    s.hotKeyBackend = &keys;
    auto own = std::make_unique<AppModel>(s);
    own->changeSettings([](AppSettings& settings) { settings.captureSelectionKeys = KeyCombo(18, KeyCombo::command | KeyCombo::shift); });
    CapturePane pane(*own);
    pane.show();
    const auto line = [&pane] {
        const QList<DeckLabel*> labels = pane.refusedNotice()->findChildren<DeckLabel*>();
        return pane.refusedNotice()->isVisible() && !labels.isEmpty() ? labels.last()->text() : QString();
    };
    ASSERT_TRUE(processUntil([&] { return line() == ShortcutRefusal::onlyXWindows(); })) << line().toStdString();
    keys.refuseLater(KeyCombo(18, KeyCombo::command | KeyCombo::shift), HotKeyBackend::noService);
    ASSERT_TRUE(processUntil([&] { return line().startsWith("The desktop's shortcut service did not take: Capture Selection."); }))
        << line().toStdString();
}

// Keys given on the desktop's own shortcut page that the recorder refuses are named under the
// shortcut rows, key caps and all, with the keys the shortcut keeps; taken keys put the line away.
TEST_F(SettingsViewTest, TheCapturePageSaysWhyTheDesktopsKeysWereNotTaken) {
    FakeHotKeyBackend keys;
    AppServices s = services();
    s.applyHotKeys = nullptr;
    s.hotKeyBackend = &keys;
    auto own = std::make_unique<AppModel>(s);
    const KeyCombo kept(18, KeyCombo::command | KeyCombo::shift);
    own->changeSettings([&kept](AppSettings& settings) { settings.captureScreenKeys = kept; });
    CapturePane pane(*own);
    pane.show();
    const auto line = [&pane] {
        const KeySentence* sentence = pane.desktopNotice()->findChild<KeySentence*>();
        return pane.desktopNotice()->isVisible() && sentence ? KeySentence::spoken(sentence->pieces()) : QString();
    };
    EXPECT_EQ(line(), "");
    ASSERT_TRUE(keys.rebind(kept, {HotKeyBackend::DesktopKeys::Kind::combo, KeyCombo(53, 0)}));
    time.advance(HotKeys::desktopQuietMs);
    ASSERT_TRUE(processUntil([&] { return !line().isEmpty(); }));
    EXPECT_EQ(line(), "Esc set in the desktop's shortcut settings was not taken for Capture Screen, which keeps "
                      "Shift+Super+1. Hold Super, Ctrl or Alt with it.");
    EXPECT_EQ(own->settings().captureScreenKeys, kept);

    const KeyCombo other(0, KeyCombo::control | KeyCombo::option);
    ASSERT_TRUE(keys.rebind(kept, {HotKeyBackend::DesktopKeys::Kind::combo, other}));
    time.advance(HotKeys::desktopQuietMs);
    ASSERT_TRUE(processUntil([&] { return own->settings().captureScreenKeys == other && line().isEmpty(); }))
        << line().toStdString();
}

TEST_F(SettingsViewTest, ACaptureShortcutRecordedInItsFieldIsSaved) {
    showWindow();
    QTest::mouseClick(view->railRow(SettingsPane::capture), Qt::LeftButton);
    auto* capture = qobject_cast<CapturePane*>(view->page(SettingsPane::capture));
    ShortcutField* field = capture->field(Capture::Mode::window);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->accessibleValue(), "Not set");
    field->start();
    // Offscreen there is no X server: every combination is refused, for that reason and not as
    // held by another app.
    QTest::keyClick(field, Qt::Key_8, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(field->listener().refusal().value_or("").startsWith("This session has no X display"))
        << field->listener().refusal().value_or("(none)").toStdString() << " "
        << field->listener().listening();
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(field->listener().listening());
    // A change from elsewhere shows at once.
    model->changeSettings(
        [](AppSettings& s) { s.captureWindowKeys = KeyCombo(28, KeyCombo::control | KeyCombo::option); });
    EXPECT_EQ(field->accessibleValue(), "Ctrl+Alt+8");
    field->clearButton()->click();
    EXPECT_EQ(model->settings().captureWindowKeys, std::nullopt);
}

// A refusal that grows the shortcut box near the view's bottom edge brings the whole box into view,
// clear of the bottom fade, for each of the Capture page's boxes: the sentence is never hidden.
TEST_F(SettingsViewTest, AShortcutBoxGrownByItsRefusalIsBroughtIntoView) {
    showWindow();
    // As on a small screen, so that every box can stand at the view's bottom edge.
    window->resize(840, 400);
    pump();
    QTest::mouseClick(view->railRow(SettingsPane::capture), Qt::LeftButton);
    pump();
    auto* capture = qobject_cast<CapturePane*>(view->page(SettingsPane::capture));
    ScrollPage* scroll = view->scrollArea();
    QScrollBar* bar = scroll->verticalScrollBar();
    const int below = qCeil(ScrollFade::bottomHeight);
    const auto place = [&](QWidget* box) {
        return QRect(box->mapTo(scroll->viewport(), QPoint(0, 0)), box->size());
    };
    for (const Capture::Mode mode : Capture::Mode::allCases()) {
        SCOPED_TRACE(mode.rawValue().toStdString());
        ShortcutField* field = capture->field(mode);
        ASSERT_TRUE(field);
        QWidget* box = field->box();
        // The box stands whole just above the bottom fade, or at the page's end.
        const int top = box->mapTo(scroll->widget(), QPoint(0, 0)).y();
        const int value = qMin(top + box->height() + below - scroll->viewport()->height(), bar->maximum());
        ASSERT_GT(value, bar->minimum());
        bar->setValue(value);
        ASSERT_LE(place(box).bottom(), scroll->viewport()->height() - (value < bar->maximum() ? below : 0));
        field->start();
        QTest::keyClick(window->focusWidget(), Qt::Key_S, Qt::ShiftModifier);
        ASSERT_TRUE(field->refusalLine()->isVisible());
        ASSERT_TRUE(processUntil([&] { return box->height() > ShortcutField::boxHeight; }));
        pump();
        const QRect shown = place(box);
        EXPECT_GE(shown.top(), 0);
        EXPECT_LE(shown.bottom(), scroll->viewport()->height() - (bar->value() < bar->maximum() ? below : 0))
            << "box " << shown.top() << "+" << shown.height() << " in a view " << scroll->viewport()->height();
        QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
        ASSERT_FALSE(field->listener().listening());
    }
}

TEST_F(SettingsViewTest, ThePasteKeyBinding) {
    const KeyCombo keys = AppSettings::defaultPasteOtherKeys();
    const KeyCombo other(11, KeyCombo::control | KeyCombo::command);
    struct Case {
        const char* what;
        bool enabledBefore;
        std::optional<KeyCombo> written;
        bool enabledAfter;
        KeyCombo keysAfter;
    };
    const QList<Case> cases = {
        {"cleared", true, std::nullopt, false, keys},
        {"cleared while off", false, std::nullopt, false, keys},
        {"new keys while off", false, other, true, other},
        {"new keys while on", true, other, true, other},
    };
    for (const Case& c : cases) {
        model->changeSettings([&](AppSettings& s) {
            s.pasteOtherEnabled = c.enabledBefore;
            s.pasteOtherKeys = keys;
        });
        EXPECT_EQ(PasteOtherBinding::read(model->settings()),
                  c.enabledBefore ? std::optional(keys) : std::nullopt)
            << c.what;
        PasteOtherBinding::write(*model, c.written);
        EXPECT_EQ(model->settings().pasteOtherEnabled, c.enabledAfter) << c.what;
        EXPECT_EQ(model->settings().pasteOtherKeys, c.keysAfter) << c.what;
        EXPECT_EQ(PasteOtherBinding::read(model->settings()),
                  c.enabledAfter ? std::optional(c.keysAfter) : std::nullopt)
            << c.what;
        EXPECT_EQ(stored()["pasteOtherEnabled"], c.enabledAfter) << c.what;
    }
}

TEST(CaptureRefusedLine, NamesTheRefusedModesInOrder) {
    EXPECT_EQ(CapturePane::refusedLine({}), "");
    EXPECT_EQ(CapturePane::refusedLine({Capture::Mode::selection, Capture::Mode::window}),
              "Another app holds: Capture Selection, Capture Window. Choose other keys.");
    EXPECT_EQ(CapturePane::refusedLine({Capture::Mode::screen}),
              "Another app holds: Capture Screen. Choose other keys.");
}

// Each refusal names its real reason: on the page, in the status menu and under the paste row.
TEST(CaptureRefusedLine, NamesTheRealReason) {
    using S = HotKeyBackend::Status;
    const QList<Capture::Mode> two = {Capture::Mode::selection, Capture::Mode::screen};
    struct Case {
        S why;
        const char* desktop;
        const char* page;
        const char* menu;
        const char* paste;
    };
    const Case cases[] = {
        {S::heldElsewhere, "gnome", "Another app holds: Capture Selection, Capture Screen. Choose other keys.",
         "Another App Holds a Shortcut: Capture Selection, Capture Screen",
         "Another app holds those keys. Choose other keys."},
        {S::heldByDesktop, "gnome",
         "Other shortcuts of the desktop hold: Capture Selection, Capture Screen. Change them in Settings "
         "\u2192 Keyboard \u2192 Keyboard Shortcuts, or choose other keys.",
         "The Desktop Holds a Shortcut: Capture Selection, Capture Screen",
         "Another shortcut of the desktop holds those keys. Change it in Settings \u2192 Keyboard \u2192 "
         "Keyboard Shortcuts, or choose other keys."},
        {S::heldByDesktop, "kde",
         "Other shortcuts of the desktop hold: Capture Selection, Capture Screen. Change them in System "
         "Settings \u2192 Shortcuts, or choose other keys.",
         "The Desktop Holds a Shortcut: Capture Selection, Capture Screen",
         "Another shortcut of the desktop holds those keys. Change it in System Settings \u2192 Shortcuts, "
         "or choose other keys."},
        {S::heldByDesktop, "", "Other shortcuts of the desktop hold: Capture Selection, Capture Screen. Choose other keys.",
         "The Desktop Holds a Shortcut: Capture Selection, Capture Screen",
         "Another shortcut of the desktop holds those keys. Choose other keys."},
        {S::noDisplay, "gnome",
         "This session has no X display and no shortcut service of the desktop that Vantrel can use, so "
         "these shortcuts cannot work: Capture Selection, Capture Screen.",
         "No Display for Shortcuts: Capture Selection, Capture Screen",
         "This session has no X display and no shortcut service of the desktop that Vantrel can use, so "
         "these keys cannot work."},
        {S::noService, "kde",
         "The desktop's shortcut service did not take: Capture Selection, Capture Screen. Try again later, "
         "or choose other keys.",
         "The Desktop Did Not Take a Shortcut: Capture Selection, Capture Screen",
         "The desktop's shortcut service did not take those keys. Try again later, or choose other keys."},
        {S::noAnswer, "kde",
         "The desktop's shortcut service has not answered yet for: Capture Selection, Capture Screen. Vantrel "
         "asks it again until it does.",
         "The Desktop Has Not Answered Yet: Capture Selection, Capture Screen",
         "The desktop's shortcut service has not answered yet for those keys. Vantrel asks it again until it "
         "does."},
        {S::keyNotOnKeyboard, "", "The keyboard has no key for: Capture Selection, Capture Screen. Choose other keys.",
         "A Shortcut's Key Is Not on the Keyboard: Capture Selection, Capture Screen",
         "The keyboard has no key for those keys. Choose other keys."},
        {S::typesText, "gnome",
         "These shortcuts type text in every app, so they are off: Capture Selection, Capture Screen. Choose keys "
         "with Super, Ctrl or Alt.",
         "A Shortcut Types Text: Capture Selection, Capture Screen",
         "Those keys type text in every app, so they are off. Choose keys with Super, Ctrl or Alt."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const auto why = [&c](Capture::Mode) { return c.why; };
        EXPECT_EQ(CapturePane::refusedLine(two, why, c.desktop), QString::fromUtf8(c.page));
        EXPECT_EQ(ShortcutRefusal::menuTitle(two, why), QString::fromUtf8(c.menu));
        EXPECT_EQ(ShortcutRefusal::pasteLine(c.why, c.desktop), QString::fromUtf8(c.paste));
    }
    // Two reasons at once: one sentence each, in the order of the modes; the menu says both.
    const auto mixed = [](Capture::Mode mode) {
        return mode == Capture::Mode::selection ? S::noService : S::heldElsewhere;
    };
    EXPECT_EQ(CapturePane::refusedLine(two, mixed, ""),
              "The desktop's shortcut service did not take: Capture Selection. Try again later, or choose "
              "other keys. Another app holds: Capture Screen. Choose other keys.");
    EXPECT_EQ(ShortcutRefusal::menuTitle(two, mixed), "Shortcuts Not Working: Capture Selection, Capture Screen");
}

} // namespace
