// The kit's question: its layout, and how it is answered by buttons and keys.
#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/DeckQuestion.h"
#include "platform/ScreenshotPortal.h"
#include "shell/WindowWiring.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// An open question over a shown window, with the answer recorded as it finishes. The finished
// handler captures this, so an Asked has to stay where it was built and must not be moved.
struct Asked {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // The question deletes itself on closing; the QPointer then turns null, while the two button
    // pointers below are left dangling and must not be used.
    QPointer<DeckQuestion> question;
    DeckButton* use = nullptr;
    DeckButton* cancel = nullptr;
    // Differs from the empty string that the handler stores when the question finishes without a
    // clicked button, so "not finished" can be told apart.
    QString answer = QStringLiteral("(none)");

    Asked() {
        window->resize(600, 400);
        window->show();
        question = new DeckQuestion(window.get(), QStringLiteral("Copy Folder shots into this folder?"),
                                    QStringLiteral("~/Shots\n\nEach shot sent to Folder is copied here."));
        use = question->addButton(QStringLiteral("Use This Folder"), DeckQuestion::Role::accept);
        cancel = question->addButton(QStringLiteral("Cancel"), DeckQuestion::Role::reject);
        QObject::connect(question, &QDialog::finished, [this] {
            answer = question->clickedButton() ? question->clickedButton()->text() : QString();
        });
        question->open();
        // An EXPECT, because GoogleTest's ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(question));
    }
};

TEST(Question, IsADialogOfItsWindowWithTheDefaultButtonAtTheRight) {
    Asked asked;
    DeckQuestion* q = asked.question;
    EXPECT_EQ(q->parentWidget(), asked.window.get());
    EXPECT_EQ(q->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(q->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(q->text(), "Copy Folder shots into this folder?");
    EXPECT_EQ(q->informativeText(), "~/Shots\n\nEach shot sent to Folder is copied here.");
    EXPECT_EQ(q->defaultButton(), asked.use);
    EXPECT_TRUE(std::holds_alternative<PrimaryButtonStyle>(asked.use->style()));
    EXPECT_TRUE(std::holds_alternative<OutlineButtonStyle>(asked.cancel->style()));
    EXPECT_GT(asked.use->geometry().left(), asked.cancel->geometry().right());
    // No symbol: the message starts at the dialog's left margin, like the buttons' row ends at its right.
    const auto* message = q->findChildren<DeckLabel*>().first();
    EXPECT_EQ(message->geometry().left(), 20);
    // QRect::right() is left + width - 1, hence the extra 1: in a dialog 400 wide, a button whose
    // right() is 379 leaves 400 - 379 - 1 = 20.
    EXPECT_EQ(q->width() - asked.use->geometry().right() - 1, 20);
    // The informative text keeps its paragraph break: it is taller than one paragraph alone.
    DeckQuestion single(nullptr, QStringLiteral("Message"), QStringLiteral("~/Shots"));
    single.show();
    EXPECT_GT(q->height(), single.height());
}

TEST(Question, ReturnEscapeAndTheButtonsAnswer) {
    struct Case {
        const char* what;
        std::function<void(Asked&)> act;
        QString answer;
    };
    // Escape and closing the dialog are no clicks, yet they must report the reject button as the
    // clicked one, so callers see "Cancel" and not an empty answer.
    const QList<Case> cases = {
        {"Return", [](Asked& a) { QTest::keyClick(a.question, Qt::Key_Return); }, "Use This Folder"},
        {"Escape", [](Asked& a) { QTest::keyClick(a.question, Qt::Key_Escape); }, "Cancel"},
        {"Cancel", [](Asked& a) { QTest::mouseClick(a.cancel, Qt::LeftButton); }, "Cancel"},
        {"the first button", [](Asked& a) { QTest::mouseClick(a.use, Qt::LeftButton); }, "Use This Folder"},
        {"closing it", [](Asked& a) { a.question->close(); }, "Cancel"},
    };
    for (const Case& c : cases) {
        Asked asked;
        c.act(asked);
        EXPECT_EQ(asked.answer, c.answer) << c.what;
        // Delete-on-close goes through a deferred deletion. The wait runs what is pending, and the
        // next line sends DeferredDelete events explicitly, since ordinary event processing can
        // leave them queued; only then must the pointer be null.
        QTest::qWait(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(asked.question.isNull()) << c.what << ": it goes once answered";
    }
}

// A question whose yes destroys something: "Cancel" is the default button, drawn filled, standing at
// the right end and holding the focus; Return and Space answer it, and only a click destroys.
TEST(Question, AQuestionThatDestroysHasCancelForItsDefault) {
    struct Case {
        const char* what;
        std::function<void(DeckQuestion*, DeckButton*)> act;
        QString answer;
    };
    // Return goes to the dialog, which passes it to the default button. Space goes to the focused
    // widget instead, because a button answers Space when it has the focus, so this case depends
    // on Cancel holding it.
    const QList<Case> cases = {
        {"Return", [](DeckQuestion* q, DeckButton*) { QTest::keyClick(q, Qt::Key_Return); }, "Cancel"},
        {"Space", [](DeckQuestion* q, DeckButton*) { QTest::keyClick(q->focusWidget(), Qt::Key_Space); },
         "Cancel"},
        {"Escape", [](DeckQuestion* q, DeckButton*) { QTest::keyClick(q, Qt::Key_Escape); }, "Cancel"},
        {"a click on Delete All",
         [](DeckQuestion*, DeckButton* remove) { QTest::mouseClick(remove, Qt::LeftButton); }, "Delete All"},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.resize(600, 400);
        window.show();
        auto* q = new DeckQuestion(&window, QStringLiteral("Delete every kept shot?"));
        DeckButton* remove = q->addButton(QStringLiteral("Delete All"), DeckQuestion::Role::destroy);
        DeckButton* cancel = q->addButton(QStringLiteral("Cancel"), DeckQuestion::Role::reject);
        QString answer = QStringLiteral("(none)");
        // Neither QDialog::Rejected (0) nor QDialog::Accepted (1), so a question that never
        // finished fails the comparison.
        int result = -1;
        QObject::connect(q, &QDialog::finished, [&](int r) {
            answer = q->clickedButton() ? q->clickedButton()->text() : QString();
            result = r;
        });
        q->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(q));
        // Cancel was added last here, while in Asked the accept button was added first; in both
        // the default button ends up at the right, so the roles decide and not the order of
        // adding.
        EXPECT_EQ(q->defaultButton(), cancel) << c.what;
        EXPECT_EQ(q->focusWidget(), cancel) << c.what;
        EXPECT_TRUE(std::holds_alternative<PrimaryButtonStyle>(cancel->style())) << c.what;
        EXPECT_TRUE(std::holds_alternative<OutlineButtonStyle>(remove->style())) << c.what;
        EXPECT_GT(cancel->geometry().left(), remove->geometry().right()) << c.what;
        // The question may be on its way out after this, so the checks that follow read just the
        // values copied by the handler.
        c.act(q, remove);
        EXPECT_EQ(answer, c.answer) << c.what;
        EXPECT_EQ(result, c.answer == "Delete All" ? QDialog::Accepted : QDialog::Rejected) << c.what;
    }
}

// "Capture Failed": its words can be selected (and so copied), and the command they ask the person
// to run is copied by a button that leaves the window up; words that name no command have none.
TEST(Question, CaptureFailedWordsAreSelectableAndItsCommandIsCopied) {
    const QString failure = "Capture Screen: " + ScreenshotPortal::refusedSentence();
    QPointer<DeckQuestion> notice = WindowWiring::captureFailedNotice(failure);
    notice->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(notice));
    // Found by its object name, so renaming the label in the dialog breaks this lookup.
    auto* words = notice->findChild<QLabel*>("informative");
    ASSERT_TRUE(words);
    EXPECT_TRUE(words->isVisible());
    EXPECT_EQ(words->text(), failure);
    // Masked, because the label may have other interaction flags set as well.
    EXPECT_EQ(words->textInteractionFlags() & Qt::TextSelectableByMouse, Qt::TextSelectableByMouse);
    words->setFocus();
    QTest::keyClick(words, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(words->selectedText(), failure);

    DeckButton* copy = nullptr;
    for (DeckButton* b : notice->findChildren<DeckButton*>())
        if (b->text() == "Copy Command") copy = b;
    ASSERT_TRUE(copy);
    // Emptied first, so that a text left by an earlier copy cannot satisfy the check.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore --object-path "
              "/org/freedesktop/impl/portal/PermissionStore --method "
              "org.freedesktop.impl.portal.PermissionStore.DeletePermission screenshot screenshot ''");
    // Copying does not answer the notice; it stays up until it is closed.
    EXPECT_TRUE(notice->isVisible());
    notice->close();

    QPointer<DeckQuestion> plain = WindowWiring::captureFailedNotice("Capture Screen: the screen could not be read");
    for (DeckButton* b : plain->findChildren<DeckButton*>())
        EXPECT_NE(b->text(), "Copy Command");
    EXPECT_EQ(plain->buttons().size(), 1);
    // Never shown or closed, so delete-on-close does not come into play and the test has to delete
    // it.
    delete plain;
}

} // namespace
