// The report window on a real X display: the sheet in every phase, its keys, the consent switch, the
// copy confirmation on the test's clock, and sending against a real local HTTPS server.
#include "../reports/LocalHttps.h"
#include "../reports/ReportFixture.h"
#include "Widgets.h"

#include "deck/Card.h"
#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/DeckQuestion.h"
#include "deck/FileReveal.h"
#include "deck/DeckSwitch.h"
#include "platform/HttpSession.h"
#include "reports/ReportSheet.h"
#include "reports/ReportWindow.h"
#include "reports/ReportWindowSlot.h"
#include "reports/Reports.h"
#include "reports/VantrelReportContent.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPlainTextEdit>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTextDocument>

using ReportProblem::Model;
using ReportProblem::Phase;
using Widgets::named;
using Widgets::one;

namespace {

class ReportSheetWindow : public ReportFixture {
protected:
    void SetUp() override {
        ReportFixture::SetUp();
        Reports::reviewText().reset();
        c = config();
        // The application's own sheet, as its configuration gives it.
        c.content = [](const std::shared_ptr<Model>& model) { return ReportSheet::make(model); };
        c.contentSize = QSize(ReportSheet::sheetWidth, ReportSheet::sheetHeight);
        s = services();
    }
    void TearDown() override {
        if (slot.window()) slot.window()->close();
        Reports::reviewText().reset();
        ReportFixture::TearDown();
    }

    void show(const std::optional<Phase>& preview = std::nullopt) {
        slot.show(c, preview, ReportWindow::maker(c), s);
        // Shown and holding the keyboard, as the keys below need.
        ASSERT_TRUE(Widgets::until([this] { return window() && window()->isActiveWindow(); }));
    }
    QWidget* window() const {
        auto* w = static_cast<ReportWindow*>(slot.window().get());
        return w ? w->widget() : nullptr;
    }
    ReportSheet* sheet() const { return window()->findChild<ReportSheet*>(); }
    DeckButton* button(const QString& name) const { return one<DeckButton>(window(), name); }
    QPlainTextEdit* editor() const { return one<QPlainTextEdit>(window(), "What happened"); }
    QStringList buttons() const { return Widgets::names<DeckButton>(window()); }
    QString title() const {
        for (DeckLabel* label : window()->findChildren<DeckLabel*>("title"))
            if (label->isVisibleTo(window())) return label->text();
        return {};
    }
    QString readout(const QString& name) const {
        QLineEdit* field = one<QLineEdit>(window(), name);
        return field ? field->text() : QString("(none)");
    }
    static bool primary(const DeckButton* b) {
        return std::holds_alternative<PrimaryButtonStyle>(b->style());
    }

    ReportProblem::Config c;
    ReportProblem::Services s;
    ReportProblem::WindowSlot slot;
};

struct ScreenCase {
    Phase phase;
    QString title;
    QStringList buttons;
    QString readoutName;
    QString readout;
};

QList<ScreenCase> screens() {
    const QString file = "/home/me/Desktop/Vantrel-report-2026-01-31-0942.txt";
    return {
        {Phase::writing(), "What happened?", {"Email It Instead", "Cancel", "Send"}, {}, {}},
        {Phase::sending(), "What happened?", {"Email It Instead", "Cancel", "Sending\u2026"}, {}, {}},
        {Phase::sent("R-7K3QXM"), "Sent", {"Copy", "Close"}, "Report number", "R-7K3QXM"},
        {Phase::emailed(file),
         "Ready to email",
         {"Back", "Show in Files", "Close"},
         "File name",
         "Vantrel-report-2026-01-31-0942.txt"},
        {Phase::saved(file, "Orvane answered 500."),
         "Saved on your Desktop",
         {"Show in Files", "Open the Report Page", "Close"},
         "File name",
         "Vantrel-report-2026-01-31-0942.txt"},
        {Phase::failed("Could not reach Orvane (refused)."),
         "Not sent",
         {"Copy Report", "Close", "Try Again"},
         {},
         {}},
    };
}

} // namespace

// "Saved on your Desktop" and "Ready to email": Show in Files that showed nothing (no file manager,
// nothing that opens folders) says so over the window.
TEST_F(ReportSheetWindow, ShowInFilesThatShowsNothingSaysSo) {
    workspace.shows = false;
    for (const Phase& phase : {Phase::saved("/home/me/Desktop/Vantrel-report.txt", "Orvane answered 500."),
                               Phase::emailed("/home/me/Desktop/Vantrel-report.txt")}) {
        show(phase);
        button("Show in Files")->click();
        QPointer<DeckQuestion> said;
        ASSERT_TRUE(Widgets::until([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* q = qobject_cast<DeckQuestion*>(top); q && q->isVisible()) said = q;
            return said != nullptr;
        }));
        EXPECT_EQ(said->text(), FileReveal::nothingShowsIt());
        EXPECT_EQ(said->parentWidget(), sheet()->window());
        said->buttons().first()->click();
        ASSERT_TRUE(Widgets::until([&] { return !said || !said->isVisible(); }));
    }
    EXPECT_EQ(workspace.revealed.size(), 2);
}

// Each phase opened as a preview draws its own screen with its buttons, all inside the window.
TEST_F(ReportSheetWindow, EveryPhaseShowsItsScreen) {
    for (const ScreenCase& sc : screens()) {
        SCOPED_TRACE(sc.title.toStdString());
        show(sc.phase);
        EXPECT_EQ(window()->windowTitle(), "Report a Problem");
        // The writing screen has the whole height; the others end under their buttons, and the
        // window is as large as the sheet.
        const bool writing = sc.phase.kind == Phase::Kind::writing || sc.phase.kind == Phase::Kind::sending;
        EXPECT_TRUE(Widgets::until([&] {
            return window()->width() == 580 && (writing ? window()->height() == 520 : window()->height() < 520) &&
                   window()->size() == sheet()->size();
        })) << window()->height();
        if (!writing) {
            const auto inWindow = [this](const QWidget* w) { return QRect(w->mapTo(window(), QPoint()), w->size()); };
            // The button row: the lowest buttons.
            int buttonsTop = window()->height(), buttonsBottom = 0;
            for (DeckButton* b : window()->findChildren<DeckButton*>())
                if (b->isVisibleTo(window())) buttonsBottom = qMax(buttonsBottom, inWindow(b).bottom() + 1);
            for (DeckButton* b : window()->findChildren<DeckButton*>())
                if (b->isVisibleTo(window()) && inWindow(b).bottom() + 1 == buttonsBottom)
                    buttonsTop = qMin(buttonsTop, inWindow(b).top());
            int above = 0;
            for (QWidget* w : window()->findChildren<QWidget*>()) {
                if (!w->isVisibleTo(window()) || (!qobject_cast<Card*>(w) && !qobject_cast<DeckLabel*>(w))) continue;
                const QRect r = inWindow(w);
                if (r.bottom() < buttonsTop) above = qMax(above, r.bottom() + 1);
            }
            EXPECT_EQ(window()->height() - buttonsBottom, 20);
            EXPECT_LE(buttonsTop - above, 14 + 1) << "an empty band above the buttons";
        }
        EXPECT_EQ(title(), sc.title);
        EXPECT_EQ(buttons(), sc.buttons);
        if (!sc.readoutName.isEmpty()) {
            EXPECT_EQ(readout(sc.readoutName), sc.readout);
        }
        // No text is cut short: every wrapping text gets the height its lines need.
        for (DeckLabel* label : window()->findChildren<DeckLabel*>()) {
            if (!label->isVisibleTo(window()) || !label->hasHeightForWidth()) continue;
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
        for (DeckButton* b : window()->findChildren<DeckButton*>()) {
            if (!b->isVisibleTo(window())) continue;
            EXPECT_TRUE(Widgets::inside(b)) << b->accessibleName().toStdString();
        }
        // A reason from outside is shown as plain text, never read as markup.
        const QString why = VantrelReportContent::phase(sc.phase).why;
        if (!why.isEmpty()) {
            EXPECT_EQ(named<DeckLabel>(window(), why).size(), 1);
        }
    }
}

// The preview switch: one window follows its model through every phase.
TEST_F(ReportSheetWindow, OneWindowFollowsItsModelThroughThePhases) {
    show();
    QWidget* first = window();
    for (const ScreenCase& sc : screens()) {
        slot.model()->setPhase(sc.phase);
        EXPECT_EQ(title(), sc.title);
        EXPECT_EQ(buttons(), sc.buttons);
    }
    EXPECT_EQ(window(), first);
}

TEST_F(ReportSheetWindow, WritingAndSendingShareOneEditor) {
    show();
    QPlainTextEdit* typing = editor();
    ASSERT_TRUE(typing);
    EXPECT_EQ(typing->placeholderText(), c.example);
    EXPECT_TRUE(Widgets::until([&] { return typing->hasFocus(); }));
    slot.model()->setText("It broke.");
    slot.model()->setPhase(Phase::sending());
    EXPECT_EQ(editor(), typing);
    EXPECT_FALSE(typing->isEnabled());
    EXPECT_FALSE(button("Sending\u2026")->isEnabled());
    EXPECT_FALSE(button("Email It Instead")->isEnabled());
    EXPECT_TRUE(button("Cancel")->isEnabled());
    button("Cancel")->click();
    EXPECT_FALSE(window()->isVisible());
}

// The consent switch trades the styles of Send and Email It Instead; blank text enables neither,
// and a button that cannot be pressed is never the filled one.
TEST_F(ReportSheetWindow, ConsentSwitchTradesTheMainButtons) {
    consent = false;
    show();
    slot.model()->setText(" \n\t ");
    EXPECT_FALSE(button("Send")->isEnabled());
    EXPECT_FALSE(button("Email It Instead")->isEnabled());
    EXPECT_FALSE(primary(button("Send")));
    EXPECT_FALSE(primary(button("Email It Instead")));
    slot.model()->setText("The card never appeared.");
    EXPECT_FALSE(primary(button("Send")));
    EXPECT_FALSE(button("Send")->isEnabled());
    EXPECT_TRUE(primary(button("Email It Instead")));
    EXPECT_TRUE(button("Email It Instead")->isEnabled());

    auto* consentSwitch = window()->findChild<DeckSwitch*>();
    ASSERT_TRUE(consentSwitch);
    EXPECT_EQ(consentSwitch->accessibleName(), "Send this report to Vantrel over the internet");
    consentSwitch->click();
    EXPECT_TRUE(consent);
    EXPECT_EQ(records.last(), "report sending switched on");
    EXPECT_TRUE(primary(button("Send")));
    EXPECT_TRUE(button("Send")->isEnabled());
    EXPECT_FALSE(primary(button("Email It Instead")));

    // Blank again: both disabled, neither filled; sending keeps Send filled with its spinner.
    slot.model()->setText("");
    EXPECT_FALSE(primary(button("Send")));
    EXPECT_FALSE(primary(button("Email It Instead")));
    slot.model()->setText("The card never appeared.");
    slot.model()->setPhase(Phase::sending());
    EXPECT_FALSE(button("Sending\u2026")->isEnabled());
    EXPECT_TRUE(primary(button("Sending\u2026")));
    EXPECT_FALSE(primary(button("Email It Instead")));
}

// Return writes a line break; Ctrl+Return sends, to a real HTTPS server.
TEST_F(ReportSheetWindow, CtrlReturnSends) {
    ASSERT_TRUE(LocalHttps::Certificate::shared().ok);
    HttpSession session;
    session.setCertificateAuthorities(LocalHttps::Certificate::shared().certificatePath);
    LocalHttps::Server server(LocalHttps::Reply(201, R"({"id":"R-KEYS"})"));
    ASSERT_TRUE(server.start());
    c.endpoint = server.url();
    s.http = &session;
    show();
    ASSERT_TRUE(Widgets::until([this] { return editor()->hasFocus(); }));
    QTest::keyClicks(editor(), "The card");
    QTest::keyClick(editor(), Qt::Key_Return);
    QTest::keyClicks(editor(), "never appeared.");
    EXPECT_EQ(slot.model()->text(), "The card\nnever appeared.");
    EXPECT_EQ(slot.model()->phase(), Phase::writing());
    EXPECT_TRUE(server.received.isEmpty());

    QTest::keyClick(editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(LocalHttps::until([&] { return slot.model()->phase().kind == Phase::Kind::sent; }));
    EXPECT_EQ(slot.model()->phase(), Phase::sent("R-KEYS"));
    ASSERT_EQ(server.received.size(), 1);
    EXPECT_EQ(title(), "Sent");
    EXPECT_EQ(readout("Report number"), "R-KEYS");
    EXPECT_EQ(ReportProblem::draft(), "");
}

// Ctrl+Return does nothing while Send is disabled.
TEST_F(ReportSheetWindow, CtrlReturnWithoutTextSendsNothing) {
    show();
    QTest::keyClick(editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(slot.model()->phase(), Phase::writing());
    EXPECT_FALSE(records.contains("sending report"));
}

// While Send cannot be pressed, the line under it says why, as the switch and the text change; Ctrl+Return
// with sending off sends nothing and leaves that line in view.
TEST_F(ReportSheetWindow, SaysWhySendIsOff) {
    consent = false;
    show();
    const auto why = [this]() -> QString {
        auto* line = window()->findChild<DeckLabel*>("sendWhy");
        return line && line->isVisibleTo(window()) ? line->text() : QString();
    };
    const QString switchOff =
        "Send works once the switch above is on; until then nothing leaves this computer.";
    slot.model()->setText("The card never appeared.");
    EXPECT_FALSE(button("Send")->isEnabled());
    EXPECT_EQ(why(), switchOff);
    QTest::keyClick(editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(slot.model()->phase(), Phase::writing());
    EXPECT_EQ(why(), switchOff);

    window()->findChild<DeckSwitch*>()->click();
    EXPECT_TRUE(button("Send")->isEnabled());
    EXPECT_EQ(why(), "");
    slot.model()->setText("  ");
    EXPECT_EQ(why(), "Write what happened, then Send.");
    slot.model()->setText("Again.");
    slot.model()->setPhase(Phase::sending());
    EXPECT_EQ(why(), "");
}

TEST_F(ReportSheetWindow, CopiedClearsOneAndAHalfSecondsAfterThePress) {
    show(Phase::sent("R-2026-7"));
    button("Copy")->click();
    ASSERT_TRUE(button("Copied"));
    EXPECT_EQ(pasteboard.items().first().first().second, "R-2026-7");
    time.advance(1499);
    EXPECT_TRUE(button("Copied"));
    time.advance(1);
    EXPECT_TRUE(button("Copy"));
    EXPECT_FALSE(button("Copied"));
}

TEST_F(ReportSheetWindow, ReturnPressesTheDefaultButtonAndEscapeCloses) {
    show(Phase::failed("Nothing reached Orvane."));
    slot.model()->setText("kept text");
    QTest::keyClick(window(), Qt::Key_Return);
    EXPECT_EQ(slot.model()->phase(), Phase::writing());
    EXPECT_EQ(title(), "What happened?");
    ASSERT_TRUE(editor());
    EXPECT_TRUE(Widgets::until([this] { return editor()->hasFocus(); }));
    EXPECT_EQ(editor()->toPlainText(), "kept text");
    QTest::keyClick(editor(), Qt::Key_Escape);
    EXPECT_FALSE(window()->isVisible());
}

TEST_F(ReportSheetWindow, ShowWhileVisibleKeepsTheWindowAndThePhase) {
    show();
    QWidget* first = window();
    slot.model()->setText("typing");
    slot.model()->setPhase(Phase::sending());
    show();
    EXPECT_EQ(window(), first);
    EXPECT_TRUE(button("Sending\u2026"));
    EXPECT_EQ(editor()->toPlainText(), "typing");
}

// A report on its way when its window closes still ends, in its own model; the next window starts
// from the draft.
TEST_F(ReportSheetWindow, ClosingWhileSendingLetsTheReportFinish) {
    ASSERT_TRUE(LocalHttps::Certificate::shared().ok);
    HttpSession session;
    session.setCertificateAuthorities(LocalHttps::Certificate::shared().certificatePath);
    LocalHttps::Server server(LocalHttps::Reply::held(500, R"({"error":"busy"})"));
    ASSERT_TRUE(server.start());
    c.endpoint = server.url();
    s.http = &session;
    show();
    QTest::keyClicks(editor(), "It broke.");
    QTest::keyClick(editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(LocalHttps::until([&] { return server.received.size() == 1; }));
    std::shared_ptr<Model> sending = slot.model();
    button("Cancel")->click();
    EXPECT_FALSE(window()->isVisible());
    show();
    EXPECT_EQ(editor()->toPlainText(), "It broke.");
    server.release();
    ASSERT_TRUE(LocalHttps::until([&] { return sending->phase().kind != Phase::Kind::sending; }));
    EXPECT_EQ(sending->phase().kind, Phase::Kind::saved);
    EXPECT_EQ(sending->phase().reason, "Orvane said: busy.");
    EXPECT_EQ(desktopFiles().size(), 1);
    EXPECT_EQ(ReportProblem::draft(), "");
    EXPECT_EQ(slot.model()->phase(), Phase::writing()); // the new window is untouched
}

TEST_F(ReportSheetWindow, StagedTextEntersTheFirstEmptyWindowOnce) {
    Reports::reviewText() = "staged from the command line";
    show();
    EXPECT_EQ(editor()->toPlainText(), "staged from the command line");
    EXPECT_EQ(ReportProblem::draft(), "staged from the command line");
    EXPECT_FALSE(Reports::reviewText().has_value());
    editor()->clear();
    slot.model()->close();
    show();
    EXPECT_EQ(editor()->toPlainText(), "");
}

// A paste of megabytes never reaches the editor whole: it is cut to the text's bound before it is
// laid out, the line under the field says so, and Send posts a body of the bounded text.
TEST_F(ReportSheetWindow, AHugePasteIsCutToTheBoundAndSaysSo) {
    using ReportProblem::textLimit;
    ASSERT_TRUE(LocalHttps::Certificate::shared().ok);
    HttpSession session;
    session.setCertificateAuthorities(LocalHttps::Certificate::shared().certificatePath);
    LocalHttps::Server server(LocalHttps::Reply(201, R"({"id":"R-BOUND"})"));
    ASSERT_TRUE(server.start());
    c.endpoint = server.url();
    s.http = &session;
    show();
    DeckLabel* bound = one<DeckLabel>(window(), "Text limit");
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->text(), "Up to 20,000 characters.");

    qsizetype most = 0;
    QObject::connect(editor()->document(), &QTextDocument::contentsChanged, editor(),
                     [&] { most = qMax<qsizetype>(most, editor()->document()->characterCount() - 1); });
    QTest::keyClicks(editor(), "Pasted: ");
    QGuiApplication::clipboard()->setText(QString(10 * 1024 * 1024, QLatin1Char('x')));
    editor()->paste();
    EXPECT_LE(most, textLimit);
    EXPECT_EQ(slot.model()->text().size(), textLimit);
    EXPECT_TRUE(slot.model()->text().startsWith("Pasted: xxx"));
    EXPECT_EQ(bound->text(), "Cut to 20,000 characters: the rest was left out.");

    // Typing at the bound adds nothing.
    QTest::keyClicks(editor(), "more");
    EXPECT_EQ(slot.model()->text().size(), textLimit);
    EXPECT_LE(most, textLimit);

    button("Send")->click();
    ASSERT_TRUE(LocalHttps::until([&] { return slot.model()->phase().kind == Phase::Kind::sent; }));
    ASSERT_EQ(server.received.size(), 1);
    EXPECT_LT(server.received.first().body.size(), 256'000 + textLimit * 6);
}

namespace {

// The text well keeps its edge all round and the limit line stands under it, not over its lower
// edge, also with the line under Send shown (the switch off: nothing can be sent yet), and every
// line of the screen keeps the room its words take.
TEST_F(ReportSheetWindow, TheLimitLineStandsUnderTheWholeTextWell) {
    for (const bool allowed : {false, true}) {
        consent = allowed;
        show();
        slot.model()->setText(allowed ? "" : "The card never appeared.");
        QWidget* win = window();
        QTest::qWait(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QWidget* well = editor()->parentWidget();
        auto* bound = one<DeckLabel>(win, "Text limit");
        ASSERT_NE(bound, nullptr);
        auto* why = win->findChild<DeckLabel*>("sendWhy");
        ASSERT_TRUE(why && why->isVisibleTo(win)) << "the line under Send shows";
        const QRect wellBox(well->mapTo(win, QPoint(0, 0)), well->size());
        const QRect boundBox(bound->mapTo(win, QPoint(0, 0)), bound->size());
        EXPECT_GE(boundBox.top(), wellBox.bottom() + 1) << "the limit line under the well";
        // The well's lower edge is inside what holds it (not cut off by its card).
        QWidget* holder = well->parentWidget();
        while (holder && holder != win && !qobject_cast<Card*>(holder))
            holder = holder->parentWidget();
        ASSERT_NE(holder, nullptr);
        const QRect holderBox(holder->mapTo(win, QPoint(0, 0)), holder->size());
        EXPECT_LE(wellBox.bottom(), holderBox.bottom()) << "the well's lower edge shows";
        EXPECT_LE(boundBox.bottom(), holderBox.bottom());
        EXPECT_GE(well->height(), ReportSheet::wellLeast);
        // Each wrapping line of the screen has its whole height.
        for (DeckLabel* label : win->findChildren<DeckLabel*>()) {
            if (label->isVisibleTo(win) && label->hasHeightForWidth()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
            }
        }
        slot.window()->close();
        QTest::qWait(0);
    }
}

} // namespace
