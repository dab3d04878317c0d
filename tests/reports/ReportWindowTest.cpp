// The one report window as the kit keeps it (with a stand-in window: the drawing is not at stake
// here), the draft between windows, the staged text, and what the report content hands its sheet.
#include "LocalHttps.h"
#include "ReportFixture.h"

#include "platform/HttpSession.h"
#include "reports/ReportWindowSlot.h"
#include "reports/Reports.h"
#include "reports/VantrelReportContent.h"

using ReportProblem::Model;
using ReportProblem::Phase;

namespace {

// Checks when the window slot keeps its window and model and when it replaces both, using a window
// that only notes the calls it gets. The slot creates a model and hands it to a factory, which
// returns the window and, in the fixture's show(), also makes the content. The draft and the
// staged text live outside window and model, so tests close and show again to see what the next
// model starts with. The content tests follow calls through the model to the consent, workspace
// and clipboard, and move the clock by hand.
class FakeWindow : public ReportProblem::Window {
public:
    bool isVisible() const override { return visible; }
    void bringForward() override {
        // A window starts out hidden and the slot brings a new one forward too, so the first show
        // already counts one.
        visible = true;
        ++forward;
    }
    void close() override {
        // A second close is harmless and is counted, because the slot also closes a window it
        // replaces when that window is hidden already.
        visible = false;
        ++closes;
    }
    bool visible = false;
    int forward = 0;
    int closes = 0;
};

class ReportWindow : public ReportFixture {
protected:
    void SetUp() override {
        ReportFixture::SetUp();
        // The staged text is reached through a static function and outlives a test. Left over, it
        // would enter the next test's empty report, so it is cleared on both sides.
        Reports::reviewText().reset();
    }
    void TearDown() override {
        Reports::reviewText().reset();
        ReportFixture::TearDown();
    }

    // Shows through the slot; the new window's content comes on screen as a real one would.
    void show(const std::optional<Phase>& preview = std::nullopt, ReportProblem::Config c = {}) {
        // An empty app name stands for "no configuration given". A test with its own settings
        // therefore has to start from config().
        if (c.appName.isEmpty()) c = config();
        slot.show(
            c, preview,
            [this](const std::shared_ptr<Model>& model) {
                auto window = std::make_shared<FakeWindow>();
                windows.append(window);
                contents.append(std::make_shared<VantrelReportContent>(model));
                contents.last()->appeared();
                return window;
            },
            services());
    }
    FakeWindow& window() { return *windows.last(); }

    ReportProblem::WindowSlot slot;
    // The list shares ownership of the windows, so one the slot has replaced can still be asked
    // whether and how often it was closed.
    QList<std::shared_ptr<FakeWindow>> windows;
    QList<std::shared_ptr<VantrelReportContent>> contents;
};

} // namespace

TEST_F(ReportWindow, ShowWhileVisibleOnlyBringsItForward) {
    show();
    const std::shared_ptr<Model> first = slot.model();
    first->setText("typing");
    first->setPhase(Phase::sending());
    show();
    EXPECT_EQ(windows.size(), 1);
    EXPECT_EQ(slot.model(), first);
    EXPECT_EQ(first->phase(), Phase::sending());
    EXPECT_EQ(first->text(), "typing");
    EXPECT_EQ(window().forward, 2);
}

TEST_F(ReportWindow, ShowAfterClosingStartsAgainFromTheDraft) {
    show();
    // setText also writes the draft, and the next model takes its text from there. The failed
    // phase belongs to the old model alone, so the new one starts with writing.
    slot.model()->setText("half a report");
    slot.model()->setPhase(Phase::failed("why"));
    slot.model()->close();
    EXPECT_FALSE(window().visible);
    show();
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(slot.model()->phase(), Phase::writing());
    EXPECT_EQ(slot.model()->text(), "half a report");
    EXPECT_EQ(windows.first()->closes, 2); // closed by the model, then again on replacement
}

TEST_F(ReportWindow, PreviewReplacesAVisibleWindowAndLeavesTheDraft) {
    ReportProblem::draft() = "a draft";
    show();
    const std::shared_ptr<Model> first = slot.model();
    // Asking for a preview phase replaces even a visible window. The preview's model starts empty
    // and neither loads nor writes the draft.
    show(Phase::sent("R-7"));
    ASSERT_EQ(windows.size(), 2);
    EXPECT_FALSE(windows.first()->visible);
    EXPECT_NE(slot.model(), first);
    EXPECT_EQ(slot.model()->phase(), Phase::sent("R-7"));
    EXPECT_EQ(slot.model()->text(), "");
    EXPECT_EQ(ReportProblem::draft(), "a draft");
    EXPECT_TRUE(records.isEmpty());
    // The old model's close no longer reaches any window but its own.
    first->close();
    EXPECT_TRUE(window().visible);
}

// A report on its way when its window closes still ends in that model and empties the draft; the
// next window starts empty.
TEST_F(ReportWindow, ClosingTheWindowWhileSendingDoesNotStopTheReport) {
    ASSERT_TRUE(LocalHttps::Certificate::shared().ok);
    HttpSession session;
    session.setCertificateAuthorities(LocalHttps::Certificate::shared().certificatePath);
    // The held reply takes the request but keeps its answer back until release(), so the window is
    // closed and replaced while the report is surely under way.
    LocalHttps::Server server(LocalHttps::Reply::held(201, R"({"id":"R-after-close"})"));
    ASSERT_TRUE(server.start());
    ReportProblem::Config c = config();
    c.endpoint = server.url();
    slot.show(
        c, std::nullopt,
        [this](const std::shared_ptr<Model>&) {
            windows.append(std::make_shared<FakeWindow>());
            return windows.last();
        },
        [&] {
            ReportProblem::Services s = services();
            // The services carry only the session's address, so the session must live until the
            // request has ended. The wait for `ended` below sees to that.
            s.http = &session;
            return s;
        }());

    // Only the kit holds the sending model once its window is replaced; what it ends in is heard
    // through its signal.
    std::weak_ptr<Model> sending = slot.model();
    std::optional<Phase> ended;
    // The model is captured as a raw pointer. A shared one, stored in the model's own connection,
    // would keep the model alive, and the check that it is let go would fail.
    QObject::connect(slot.model().get(), &Model::phaseChanged,
                     [&ended, model = slot.model().get()] { ended = model->phase(); });
    slot.model()->setText("The card never appeared.");
    slot.model()->send();
    ASSERT_TRUE(LocalHttps::until([&] { return server.received.size() == 1; }));
    slot.model()->close();
    show(); // a new window and model replace the old ones while the request waits
    ASSERT_NE(slot.model(), sending.lock());
    EXPECT_FALSE(sending.expired());
    EXPECT_EQ(slot.model()->text(), "The card never appeared."); // the draft, not yet delivered

    server.release();
    // `ended` is set at each phase change, so its first value is sending itself; the wait goes on
    // until the phase after it.
    ASSERT_TRUE(LocalHttps::until([&] { return ended && ended->kind != Phase::Kind::sending; }));
    EXPECT_EQ(*ended, Phase::sent("R-after-close"));
    EXPECT_EQ(ReportProblem::draft(), "");
    EXPECT_EQ(records.last(), "report sent as R-after-close");
    EXPECT_TRUE(sending.expired()); // let go once it ended
    // The second model read the draft before the report was delivered and still holds that text.
    // It takes a further window to show that the draft is now empty.
    slot.model()->close();
    show();
    EXPECT_EQ(slot.model()->text(), "");
    EXPECT_EQ(slot.model()->phase(), Phase::writing());
}

TEST_F(ReportWindow, StagedTextEntersAnEmptyReportOnce) {
    Reports::reviewText() = "staged from the command line";
    show();
    EXPECT_EQ(slot.model()->text(), "staged from the command line");
    EXPECT_EQ(ReportProblem::draft(), "staged from the command line");
    EXPECT_FALSE(Reports::reviewText().has_value());
    // The next window has the draft; the staged text is gone.
    slot.model()->setText("");
    slot.model()->close();
    show();
    EXPECT_EQ(slot.model()->text(), "");
}

TEST_F(ReportWindow, StagedTextWaitsWhileADraftExists) {
    // A draft comes before the staged text, which is not dropped but stays until a report starts
    // empty.
    ReportProblem::draft() = "my own draft";
    Reports::reviewText() = "staged";
    show();
    EXPECT_EQ(slot.model()->text(), "my own draft");
    EXPECT_EQ(Reports::reviewText(), "staged");
    // A preview starts empty, so the staged text goes there.
    show(Phase::writing());
    EXPECT_EQ(slot.model()->text(), "staged");
    EXPECT_FALSE(Reports::reviewText().has_value());
}

struct SheetCase {
    Phase phase;
    ReportSheetPhase sheet;
};

TEST(ReportContent, PhasesReachTheSheetWithFileNamesOnly) {
    using K = ReportSheetPhase::Kind;
    // The sheet's fields are kind, identifier, file name and reason. A path is cut to its last
    // part: /home/me/Desktop goes, while the -2 of a second file stays.
    const QList<SheetCase> cases = {
        {Phase::sent("R-1"), {K::sent, "R-1", {}, {}}},
        {Phase::saved("/home/me/Desktop/Vantrel-report-2026-01-31-0942.txt", "Orvane answered 500."),
         {K::saved, {}, "Vantrel-report-2026-01-31-0942.txt", "Orvane answered 500."}},
        {Phase::emailed("/home/me/Desktop/Vantrel-report-2026-01-31-0942-2.txt"),
         {K::emailed, {}, "Vantrel-report-2026-01-31-0942-2.txt", {}}},
        {Phase::failed("Nothing worked."), {K::failed, {}, {}, "Nothing worked."}},
        {Phase::writing(), {K::writing, {}, {}, {}}},
        {Phase::sending(), {K::sending, {}, {}, {}}},
    };
    for (const SheetCase& c : cases)
        EXPECT_TRUE(VantrelReportContent::phase(c.phase) == c.sheet) << c.phase.text.toStdString();
}

TEST_F(ReportWindow, ContentHandsTheModelsFlagsAndActions) {
    show();
    VantrelReportContent& content = *contents.last();
    int changes = 0;
    QObject::connect(&content, &VantrelReportContent::changed, [&] { ++changes; });
    EXPECT_FALSE(content.canSend());
    EXPECT_FALSE(content.canEmail());
    content.setText("something happened");
    EXPECT_EQ(slot.model()->text(), "something happened");
    EXPECT_TRUE(content.canSend());
    EXPECT_TRUE(content.canEmail());
    content.setSendingAllowed(false);
    EXPECT_FALSE(consent);
    EXPECT_FALSE(content.canSend());
    EXPECT_TRUE(content.hasOpenPage());
    EXPECT_GE(changes, 2);
    content.close();
    EXPECT_FALSE(window().visible);
}

TEST_F(ReportWindow, ShowFileRevealsOnlyASavedOrMailedFile) {
    show();
    VantrelReportContent& content = *contents.last();
    // None of these phases has a file. The identifier "R" and the reason "x" must not be taken for
    // a path.
    for (const Phase& p : {Phase::writing(), Phase::sending(), Phase::sent("R"), Phase::failed("x")}) {
        slot.model()->setPhase(p);
        content.showFile();
    }
    EXPECT_TRUE(workspace.revealed.isEmpty());
    slot.model()->setPhase(Phase::saved("/d/one.txt", "why"));
    content.showFile();
    slot.model()->setPhase(Phase::emailed("/d/two.txt"));
    content.showFile();
    EXPECT_EQ(workspace.revealed, (QStringList{"/d/one.txt", "/d/two.txt"}));
}

TEST_F(ReportWindow, TheReportPageOpensOnlyAsAWebAddress) {
    show();
    contents.last()->openPage();
    EXPECT_EQ(workspace.opened, QList<QUrl>{QUrl("https://orvane.com/report")});
    ReportProblem::Config c = config();
    c.fallbackPage = QUrl("file:///etc/passwd");
    // The window has to be closed first: while it is visible, show() only brings it forward and
    // the new configuration would go unused.
    slot.model()->close();
    show(std::nullopt, c);
    contents.last()->openPage();
    // Still only the address from the first press, as the file: address was not handed to the
    // workspace.
    EXPECT_EQ(workspace.opened.size(), 1);
    c.fallbackPage.reset();
    slot.model()->close();
    show(std::nullopt, c);
    EXPECT_FALSE(contents.last()->hasOpenPage());
}

// Each press clears "Copied" on its own time: two presses 1 s apart show "Copied" until 1.5 s after
// the first.
TEST_F(ReportWindow, CopiedClearsOneAndAHalfSecondsAfterEachPress) {
    show(Phase::sent("R-2026-7"));
    VantrelReportContent& content = *contents.last();
    content.copyIdentifier();
    EXPECT_TRUE(content.copied());
    ASSERT_EQ(pasteboard.items().size(), 1);
    EXPECT_EQ(pasteboard.items().first().first().second, "R-2026-7");
    // Counted from the first press, the second comes at 1000, "Copied" still shows at 1499 and is
    // gone at 1500. The second press's own time ends at 2500 and finds nothing to clear.
    time.advance(1000);
    content.copyIdentifier();
    time.advance(499);
    EXPECT_TRUE(content.copied());
    time.advance(1);
    EXPECT_FALSE(content.copied());
    time.advance(1000);
    EXPECT_FALSE(content.copied());

    slot.model()->close();
    show(Phase::failed("x"));
    contents.last()->copyReport();
    EXPECT_TRUE(contents.last()->copied());
    EXPECT_TRUE(
        QString::fromUtf8(pasteboard.items().first().first().second).startsWith("Vantrel problem report"));
    EXPECT_EQ(records.last(), "report copied");
    time.advance(VantrelReportContent::copiedMs);
    EXPECT_FALSE(contents.last()->copied());
}

TEST_F(ReportWindow, BackFromMailAndTryAgainGoThroughTheModel) {
    show(Phase::emailed("/d/f.txt"));
    slot.model()->setText("mailed text");
    // setText has just written the draft, so it is cleared to match the state after mailing.
    // back() then has to fill it from the model's text.
    ReportProblem::draft().clear();
    contents.last()->back();
    EXPECT_EQ(slot.model()->phase(), Phase::writing());
    EXPECT_EQ(ReportProblem::draft(), "mailed text");
    slot.model()->setPhase(Phase::failed("x"));
    contents.last()->tryAgain();
    EXPECT_EQ(slot.model()->phase(), Phase::writing());
}
