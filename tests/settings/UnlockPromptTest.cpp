// The model of the unlock dialog, driven as the owner check drives it, and where the dialog goes.
#include "TestEnv.h"

#include "settings/UnlockDialog.h"
#include "settings/UnlockPrompt.h"

namespace {

// Plays the part of the owner check: it opens the prompt, asks, and records the callbacks, so a
// test can count answers and cancels as well as read the password.
class UnlockPromptTest : public ::testing::Test {
protected:
    UnlockPromptTest() {
        QObject::connect(&prompt, &UnlockPrompt::changed, [this] { ++changes; });
    }
    void show() {
        prompt.show(QStringLiteral("open the Shot Log"), [this] { ++cancels; });
    }
    // Leaves the question open until submit, cancel or close answers it; with no prompt shown the
    // answer comes within this call.
    void ask(const QString& notice = {}) {
        prompt.ask(notice, [this](std::optional<SecretBytes> answer) {
            ++answers;
            if (answer)
                given = QString::fromUtf8(answer->data(), qsizetype(answer->size()));
            else
                given.reset();
        });
    }

    UnlockPrompt prompt;
    int changes = 0, cancels = 0, answers = 0;
    // Empty both before the first answer and after an answer of nothing, so it has to be read
    // together with the answers count.
    std::optional<QString> given;
};

TEST_F(UnlockPromptTest, ATypedPasswordIsHandedOverAndTheFieldsTextTaken) {
    EXPECT_FALSE(prompt.shown());
    show();
    EXPECT_TRUE(prompt.shown());
    EXPECT_EQ(prompt.message(), QStringLiteral("Vantrel is trying to open the Shot Log."));
    EXPECT_EQ(prompt.detail(), QStringLiteral("Type your password to allow this."));
    // Showing and asking are separate states: the message is up, but no question is open yet.
    EXPECT_FALSE(prompt.asking());
    ask();
    EXPECT_TRUE(prompt.asking());
    QString typed = QStringLiteral("hunter2");
    prompt.submit(typed);
    EXPECT_TRUE(typed.isEmpty());
    EXPECT_EQ(given, QStringLiteral("hunter2"));
    EXPECT_FALSE(prompt.asking());
    prompt.checking();
    EXPECT_TRUE(prompt.isChecking());
    EXPECT_EQ(prompt.detail(), QStringLiteral("Checking\u2026"));
    // A second Unlock while checking hands nothing over.
    QString again = QStringLiteral("again");
    prompt.submit(again);
    // The field is emptied even though this text reaches nobody.
    EXPECT_TRUE(again.isEmpty());
    EXPECT_EQ(answers, 1);
    // Another try with the check's notice.
    ask(QStringLiteral("That password is not right. Try again."));
    EXPECT_EQ(prompt.notice(), QStringLiteral("That password is not right. Try again."));
    EXPECT_FALSE(prompt.isChecking());
    prompt.close();
    EXPECT_FALSE(prompt.shown());
    EXPECT_EQ(answers, 2) << "closing answers the open question with nothing";
    EXPECT_FALSE(given);
    // Unlike cancel(), close() comes from the check itself, so the cancel callback must stay
    // silent.
    EXPECT_EQ(cancels, 0);
    // A lower bound, so a change signalled more often than needed does not fail the test.
    EXPECT_GE(changes, 5);
}

TEST_F(UnlockPromptTest, CancelAnswersNothingAndTellsTheCheck) {
    show();
    ask();
    prompt.cancel();
    EXPECT_FALSE(prompt.shown());
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(given);
    EXPECT_EQ(cancels, 1);
    // Cancel while a module's message is shown and nothing is asked.
    show();
    prompt.tell(QStringLiteral("Place your finger on the reader"));
    EXPECT_EQ(prompt.notice(), QStringLiteral("Place your finger on the reader"));
    prompt.cancel();
    EXPECT_EQ(cancels, 2);
    // The one question was answered by the first cancel and must not be answered again.
    EXPECT_EQ(answers, 1);
    prompt.cancel();
    EXPECT_EQ(cancels, 2) << "a hidden prompt has nothing to cancel";
}

TEST_F(UnlockPromptTest, AQuestionWithoutAPromptIsAnsweredWithNothing) {
    ask();
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(given);
}

} // namespace

namespace {

// The unlock dialog goes in the middle of the settings window, unless that would cover the page's
// title; then just below it.
TEST(UnlockDialogPlacement, CentredOnTheWindowBelowItsHeading) {
    struct Case {
        const char* what;
        QRect window, heading;
        QPoint at;
    };
    const QSize dialog(380, 200);
    // Centring gives x = 100 + (840 - 380) / 2 = 330, and y = 100 + (580 - 200) / 2 = 290 in the
    // tall window. In the short one y would be 150, right against the heading's last row, 149, so
    // the gap pushes it down; without a heading 150 stands.
    for (const Case& c : {
             Case{"a tall window", QRect(100, 100, 840, 580), QRect(300, 120, 400, 30), QPoint(330, 290)},
             Case{"a short window", QRect(100, 100, 840, 300), QRect(300, 120, 400, 30),
                  QPoint(330, 149 + 1 + UnlockDialog::headingGap)},
             Case{"no heading", QRect(100, 100, 840, 300), QRect(), QPoint(330, 150)},
         })
        EXPECT_EQ(UnlockDialog::placement(c.window, c.heading, dialog), c.at) << c.what;
}

} // namespace
