// The kit's own report view, in a report window whose configuration gives no content: every phase's
// texts and buttons, what the optional parts of the configuration add, and the send keys.
#include "../reports/ReportFixture.h"
#include "Widgets.h"

#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/DeckSwitch.h"
#include "reports/AccentButton.h"
#include "reports/ReportView.h"
#include "reports/ReportWindow.h"
#include "reports/ReportWindowSlot.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

using ReportProblem::Model;
using ReportProblem::Phase;
using Widgets::named;
using Widgets::one;

namespace {

// Each test sets c, consent or the draft first and then calls show, since show hands c to the slot
// and to the window's maker. From then on a test works from both ends: it clicks and types in the
// widgets and reads slot.model(), or changes the model and reads the widgets.
class ReportViewWindow : public ReportFixture {
protected:
    void SetUp() override {
        ReportFixture::SetUp();
        c = config();
        s = services();
    }
    // The window is closed before the base class tears down, because slot is a member and is
    // destroyed only after TearDown has returned. The check covers a slot that holds no window.
    void TearDown() override {
        if (slot.window()) slot.window()->close();
        ReportFixture::TearDown();
    }

    // Waits until the window is active, since a widget gets the keyboard focus only in an active
    // window and several tests check focus or send keys. ASSERT_TRUE returns from the function it
    // stands in, so this must return void, and a failure ends show rather than the test.
    void show(const std::optional<Phase>& preview = std::nullopt) {
        slot.show(c, preview, ReportWindow::maker(c), s);
        ASSERT_TRUE(Widgets::until([this] { return window() && window()->isActiveWindow(); }));
    }
    // The cast holds because show gives the slot ReportWindow::maker. The widget is looked up on
    // every call, so it follows the slot when show is called again in a loop.
    QWidget* window() const {
        auto* w = static_cast<ReportWindow*>(slot.window().get());
        return w ? w->widget() : nullptr;
    }
    // Finds the button by its present name, so a name stops matching when the phase changes it:
    // "Send" is "Sending…" while sending.
    DeckButton* button(const QString& name) const { return one<DeckButton>(window(), name); }
    QPlainTextEdit* editor() const { return one<QPlainTextEdit>(window(), "What happened"); }
    QStringList buttons() const { return Widgets::names<DeckButton>(window()); }
    // Gathers DeckLabel texts first and QLabel texts after them, so the order is not that of the
    // screen and callers should test with contains. isVisibleTo leaves out labels hidden within
    // the window.
    QStringList texts() const {
        QStringList out;
        for (DeckLabel* label : window()->findChildren<DeckLabel*>())
            if (label->isVisibleTo(window())) out << label->text();
        for (QLabel* label : window()->findChildren<QLabel*>())
            if (label->isVisibleTo(window()) && !label->text().isEmpty()) out << label->text();
        return out;
    }
    // The accent style is told by the button's class. A null button gives false, so
    // EXPECT_TRUE(accent(...)) fails for a missing button too, while EXPECT_FALSE does not notice
    // one.
    static bool accent(const DeckButton* b) { return qobject_cast<const AccentButton*>(b) != nullptr; }

    ReportProblem::Config c;
    ReportProblem::Services s;
    ReportProblem::WindowSlot slot;
};

// The expected texts hold only the last part of this path, the file name, while "Show in Files"
// must pass on the whole path.
const QString file = "/home/me/Desktop/Vantrel-report-2026-01-31-0942.txt";
const QString sentWith =
    "Sent with it: Vantrel's version, your system's version, your computer's model, a random "
    "install id, and Vantrel's own log of which apps it moved, never what was in their windows.";

// The texts must each be found but others may be shown beside them; the buttons must match
// exactly, in order. Neither list may be empty, as the trace takes the first text and the last
// button.
struct PhaseCase {
    Phase phase;
    QStringList texts;
    QStringList buttons;
    // Left empty, the accent check is skipped, as for writing and sending.
    QString defaultButton; // pressed by Return; the accent one
};

// What a phase carries must reach the screen: the id stands inside the sent sentence, and the
// reason given to saved comes before the words on where the file is, as in "Orvane answered 500.
// Everything you wrote, ...".
QList<PhaseCase> phases() {
    return {
        {Phase::writing(),
         {"What happened?", "What you were doing, what you expected, and what Vantrel did instead.",
          sentWith},
         {"Email It Instead", "Cancel", "Send"},
         {}},
        {Phase::sending(), {"What happened?", sentWith}, {"Email It Instead", "Cancel", "Sending\u2026"}, {}},
        {Phase::sent("R-7K3QXM"),
         {"Sent",
          "Thanks. Your report is R-7K3QXM. If anybody asks about it, that is the number to give them."},
         {"Close"},
         "Close"},
        {Phase::failed("Could not reach Orvane (refused)."),
         {"Not Sent", "Could not reach Orvane (refused).",
          "What you wrote is kept. Copy Report puts it, with what Vantrel attaches, on the clipboard to "
          "paste into "
          "a mail."},
         {"Copy Report", "Close", "Try Again"},
         "Try Again"},
        {Phase::saved(file, "Orvane answered 500."),
         {"Saved on your Desktop",
          "Orvane answered 500. Everything you wrote, and what Vantrel attached, is in "
          "Vantrel-report-2026-01-31-0942.txt on your Desktop."},
         {"Show in Files", "Open the Report Page", "Close"},
         "Close"},
        {Phase::emailed(file),
         {"Saved on your Desktop",
          "A new mail to support@orvane.com has the report attached. Everything you wrote, and what Vantrel "
          "attached, is in Vantrel-report-2026-01-31-0942.txt on your Desktop.",
          "Changed your mind? Go back, and close the mail that opened."},
         {"Back", "Show in Files", "Open the Report Page", "Close"},
         "Close"},
    };
}

} // namespace

TEST_F(ReportViewWindow, WindowWithTheKitsViewIs520By400) {
    show();
    ASSERT_TRUE(window()->findChild<ReportView*>());
    EXPECT_EQ(window()->windowTitle(), "Report a Problem");
    EXPECT_EQ(window()->size(), QSize(520, 400));
    EXPECT_FALSE(window()->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window()->windowFlags() & Qt::WindowTitleHint);
}

TEST_F(ReportViewWindow, EveryPhaseShowsItsTextsAndButtons) {
    for (const PhaseCase& pc : phases()) {
        // Writing and sending share their first text, so the last button tells them apart: "What
        // happened? Send" and "What happened? Sending…".
        SCOPED_TRACE(pc.texts.first().toStdString() + " " + pc.buttons.last().toStdString());
        show(pc.phase);
        const QStringList shown = texts();
        for (const QString& text : pc.texts)
            EXPECT_TRUE(shown.contains(text)) << text.toStdString();
        EXPECT_EQ(buttons(), pc.buttons);
        for (DeckButton* b : window()->findChildren<DeckButton*>())
            if (b->isVisibleTo(window())) {
                EXPECT_TRUE(Widgets::inside(b)) << b->accessibleName().toStdString();
            }
        if (!pc.defaultButton.isEmpty()) {
            EXPECT_TRUE(accent(button(pc.defaultButton)));
        }
    }
}

// Checks the binding both ways: typed text reaches the model and the shared draft, and text set on
// the model reaches the editor.
TEST_F(ReportViewWindow, WritingBindsTheEditorAndTakesTheFocus) {
    show();
    QPlainTextEdit* typing = editor();
    ASSERT_TRUE(typing);
    EXPECT_EQ(typing->placeholderText(), "EX: an example");
    EXPECT_TRUE(Widgets::until([&] { return typing->hasFocus(); }));
    QTest::keyClicks(typing, "It broke.");
    EXPECT_EQ(slot.model()->text(), "It broke.");
    EXPECT_EQ(ReportProblem::draft(), "It broke.");
    slot.model()->setText("Changed elsewhere.");
    EXPECT_EQ(typing->toPlainText(), "Changed elsewhere.");

    EXPECT_TRUE(accent(button("Send")));
    EXPECT_GE(button("Send")->width(), 80);
    slot.model()->setPhase(Phase::sending());
    // The same editor object must outlast the phase change, only disabled; the checks through
    // typing below rely on it.
    EXPECT_EQ(editor(), typing);
    EXPECT_FALSE(typing->isEnabled());
    auto* sending = qobject_cast<AccentButton*>(button("Sending\u2026"));
    ASSERT_TRUE(sending);
    EXPECT_TRUE(sending->busy());
    EXPECT_FALSE(sending->isEnabled());
    EXPECT_GE(sending->width(), 80);
    slot.model()->setPhase(Phase::writing());
    EXPECT_FALSE(qobject_cast<AccentButton*>(button("Send"))->busy());
    EXPECT_TRUE(typing->isEnabled());
}

// What the configuration leaves out, the view leaves out.
struct MissingCase {
    const char* name;
    // Runs on a fresh configuration before the window is shown.
    std::function<void(ReportProblem::Config&)> strip;
    Phase phase;
    QStringList buttons;
    bool consentSwitch;
    // Checked only when not empty.
    QString lead;
};

TEST_F(ReportViewWindow, ViewLeavesOutWhatTheConfigurationLacks) {
    // Without an address the sentence says "support" in its place, and the rest stays the same.
    const QString mailed =
        "A new mail to support has the report attached. Everything you wrote, and what Vantrel "
        "attached, is in Vantrel-report-2026-01-31-0942.txt on your Desktop.";
    const QList<MissingCase> cases = {
        {"no support address",
         [](ReportProblem::Config& c) { c.supportEmail.reset(); },
         Phase::writing(),
         {"Cancel", "Send"},
         true,
         {}},
        {"no support address, mailed",
         [](ReportProblem::Config& c) { c.supportEmail.reset(); },
         Phase::emailed(file),
         {"Back", "Show in Files", "Open the Report Page", "Close"},
         false,
         mailed},
        {"no consent",
         [](ReportProblem::Config& c) { c.consent.reset(); },
         Phase::writing(),
         {"Email It Instead", "Cancel", "Send"},
         false,
         {}},
        {"no fallback page",
         [](ReportProblem::Config& c) { c.fallbackPage.reset(); },
         Phase::saved(file, "Orvane answered 500."),
         {"Show in Files", "Close"},
         false,
         {}},
        {"everything",
         [](ReportProblem::Config&) {},
         Phase::writing(),
         {"Email It Instead", "Cancel", "Send"},
         true,
         {}},
    };
    for (const MissingCase& mc : cases) {
        SCOPED_TRACE(mc.name);
        // Starts again from the full configuration, so that what one case strips is not missing in
        // the next.
        c = config();
        mc.strip(c);
        show(mc.phase);
        EXPECT_EQ(buttons(), mc.buttons);
        DeckSwitch* sw = one<DeckSwitch>(window(), "Send this report to Vantrel over the internet");
        EXPECT_EQ(sw != nullptr, mc.consentSwitch);
        if (!mc.lead.isEmpty()) {
            EXPECT_TRUE(texts().contains(mc.lead));
        }
    }
}

TEST_F(ReportViewWindow, ConsentSwitchDrivesTheModelAndTheEmailStyle) {
    consent = false;
    show();
    // With text in place, the lack of consent is what keeps Send disabled, not a blank report.
    slot.model()->setText("The card never appeared.");
    EXPECT_FALSE(button("Send")->isEnabled());
    EXPECT_TRUE(accent(button("Email It Instead")));
    EXPECT_TRUE(button("Email It Instead")->isEnabled());
    DeckSwitch* sw = one<DeckSwitch>(window(), "Send this report to Vantrel over the internet");
    ASSERT_TRUE(sw);
    EXPECT_FALSE(sw->isChecked());
    sw->click();
    EXPECT_TRUE(consent);
    EXPECT_TRUE(slot.model()->sendingAllowed());
    EXPECT_EQ(records.last(), "report sending switched on");
    EXPECT_TRUE(button("Send")->isEnabled());
    EXPECT_FALSE(accent(button("Email It Instead")));
    // The other direction: a change in the model must move the switch.
    slot.model()->setSendingAllowed(false);
    EXPECT_FALSE(sw->isChecked());
}

// Ctrl+Return sends only while the model can send. Without a token the report goes to the Desktop,
// so nothing leaves the test.
struct KeysCase {
    const char* name;
    bool allowed;
    QString text;
    // Stands for two results: what canSend answers, and whether the key takes the model out of
    // writing.
    bool sends;
};

TEST_F(ReportViewWindow, CtrlReturnSendsOnlyWhenTheModelCanSend) {
    const QList<KeysCase> cases = {
        {"allowed with text", true, "The card never appeared.", true},
        {"not allowed", false, "The card never appeared.", false},
        {"blank text", true, " \n ", false},
    };
    for (const KeysCase& kc : cases) {
        SCOPED_TRACE(kc.name);
        c = config();
        c.appToken.clear();
        consent = kc.allowed;
        // The text is set in the draft before the window is shown and in the model after, so
        // nothing from the case before remains. The blank case, " \n ", shows that whitespace
        // alone does not count as text.
        ReportProblem::draft() = kc.text;
        show(Phase::writing());
        slot.model()->setText(kc.text);
        ASSERT_EQ(slot.model()->canSend(), kc.sends);
        // The key goes to the widget with the focus, as a real key press would, and to the window
        // itself if none has it.
        QTest::keyClick(window()->focusWidget() ? window()->focusWidget() : window(), Qt::Key_Return,
                        Qt::ControlModifier);
        // Read straight after the key with no wait, so without a token the model must reach saved
        // within the key press.
        EXPECT_EQ(slot.model()->phase().kind != Phase::Kind::writing, kc.sends);
        if (kc.sends) {
            EXPECT_EQ(slot.model()->phase().kind, Phase::Kind::saved);
        }
    }
}

TEST_F(ReportViewWindow, ButtonsCallTheModel) {
    show(Phase::failed("Could not reach Orvane (refused)."));
    // Return goes to the window, not to a button, so it must find the default one, "Try Again",
    // which leads back to writing.
    QTest::keyClick(window(), Qt::Key_Return);
    EXPECT_EQ(slot.model()->phase(), Phase::writing());

    show(Phase::emailed(file));
    button("Show in Files")->click();
    EXPECT_EQ(workspace.revealed, QStringList{file});
    button("Open the Report Page")->click();
    EXPECT_EQ(workspace.opened, QList<QUrl>{QUrl("https://orvane.com/report")});
    button("Back")->click();
    EXPECT_EQ(slot.model()->phase(), Phase::writing());
    // The editor is looked up on each try, as the emailed phase was on show until Back was
    // clicked.
    EXPECT_TRUE(Widgets::until([&] { return editor() && editor()->hasFocus(); }));

    QTest::keyClick(editor(), Qt::Key_Escape);
    EXPECT_FALSE(window()->isVisible());
}
