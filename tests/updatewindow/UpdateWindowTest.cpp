// The update window: its texts by stage as tables (megabytes of 1,000,000 bytes, release days in
// New York time, kickers, titles, progress lines, buttons), the link rule and the notes' safe
// rich text; then the real window on the X display at each stage, its buttons answering through
// the session, the keys, the links and the notes' box.
#include "updates/UpdateWindow.h"

#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/Kicker.h"
#include "deck/Links.h"
#include "records/Branding.h"

#include "TestEnv.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using Kind = UpdateSession::Stage::Kind;

// Turns a row's name into the suffix of its test's name. GoogleTest takes only letters, digits and
// underscores there, so "look-alike host" becomes "look_alike_host". The results must stay unique
// within one table: two names that differ only in punctuation would collide.
template <class Row> std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    // The cast matters: plain char may be signed, and std::isalnum is undefined for negative
    // values, which bytes outside ASCII would give.
    for (char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// A fixed locale, so that the expected month names do not depend on the language of the machine
// that runs the tests.
const QLocale english(QLocale::English, QLocale::UnitedStates);

// ---------------------------------------------------------------------------------------------
// Megabytes

struct Bytes {
    const char* name;
    quint64 bytes;
    const char* shown;
};

class Megabytes : public ::testing::TestWithParam<Bytes> {};

TEST_P(Megabytes, AreMillionsOfBytesWithOneDecimal) {
    EXPECT_EQ(UpdateWindow::megabytes(GetParam().bytes), GetParam().shown);
}

// One decimal, rounded: 49,999 bytes are 0.049999 and show as 0.0, while 50,000 are 0.05 and show
// as 0.1. The sixty row tells the units apart, since mebibytes would give 57.2. Past a thousand
// megabytes the unit stays MB and the number gets no thousands separator.
INSTANTIATE_TEST_SUITE_P(
    Table, Megabytes,
    ::testing::Values(Bytes{"nothing", 0, "0.0 MB"}, Bytes{"a few bytes", 49'999, "0.0 MB"},
                      Bytes{"rounds up", 50'000, "0.1 MB"}, Bytes{"one and a half", 1'500'000, "1.5 MB"},
                      Bytes{"not mebibytes", 1'048'576, "1.0 MB"},
                      Bytes{"twelve point three", 12'345'678, "12.3 MB"},
                      Bytes{"sixty", 60'000'000, "60.0 MB"}, Bytes{"gigabyte", 1'234'567'890, "1234.6 MB"}),
    rowName<Bytes>);

// ---------------------------------------------------------------------------------------------
// Release days

struct Released {
    const char* name;
    // Carries its own time zone, so a row can name one moment in UTC or in Tokyo time and still
    // expect the New York day.
    QDateTime when;
    QLocale locale;
    const char* shown;
};

class ReleaseDays : public ::testing::TestWithParam<Released> {};

TEST_P(ReleaseDays, AreNewYorkDays) {
    EXPECT_EQ(UpdateWindow::day(GetParam().when, GetParam().locale), GetParam().shown);
}

// New York is five hours behind UTC in winter and four in summer. So 2:00 UTC on March 5 is 21:00
// on March 4, and in July the day turns at exactly 4:00 UTC: 3:59 is still June 30. Nine in the
// morning in Tokyo on January 1 is midnight UTC, which is 19:00 on December 31. The German row
// shows that the locale changes the month's name but not the order of month, day and year.
INSTANTIATE_TEST_SUITE_P(
    Table, ReleaseDays,
    ::testing::Values(
        Released{"early UTC is the day before", QDateTime(QDate(2025, 3, 5), QTime(2, 0), QTimeZone::utc()),
                 english, "Mar 4, 2025"},
        Released{"afternoon UTC is the same day",
                 QDateTime(QDate(2025, 3, 5), QTime(17, 0), QTimeZone::utc()), english, "Mar 5, 2025"},
        Released{"summer time", QDateTime(QDate(2025, 7, 1), QTime(3, 59), QTimeZone::utc()), english,
                 "Jun 30, 2025"},
        Released{"summer time after the hour", QDateTime(QDate(2025, 7, 1), QTime(4, 0), QTimeZone::utc()),
                 english, "Jul 1, 2025"},
        Released{"from Tokyo", QDateTime(QDate(2025, 1, 1), QTime(9, 0), QTimeZone("Asia/Tokyo")), english,
                 "Dec 31, 2024"},
        Released{"German words", QDateTime(QDate(2025, 3, 5), QTime(17, 0), QTimeZone::utc()),
                 QLocale(QLocale::German, QLocale::Germany), "M\u00E4rz 5, 2025"}),
    rowName<Released>);

// ---------------------------------------------------------------------------------------------
// Texts of each stage

struct StageTexts {
    const char* name;
    UpdateSession::Stage stage;
    const char* kicker;
    QString title;
    // No value means that the stage has no release line at all, which is different from an empty
    // line.
    std::optional<QString> releaseLine;
    // Compared as a list, so the order of the buttons counts as well as their titles.
    QStringList buttons;
};

// Read from the build rather than written out, so the expected texts survive a new version number.
// It must stay above the constant that is built from it, because globals of one source file are
// initialized in the order they are written.
const QString running = Branding::version();

class StageText : public ::testing::TestWithParam<StageTexts> {};

// Every row gets the same version and release date, even where the stage shows neither. A missing
// release line therefore comes from the stage and not from missing data. The locale is passed in
// for the release line, so the date's words are fixed too.
TEST_P(StageText, KickerTitleReleaseLineAndButtons) {
    const StageTexts& row = GetParam();
    UpdateSession session;
    session.setVersion("1.5");
    session.setReleased(QDateTime(QDate(2025, 3, 5), QTime(2, 0), QTimeZone::utc()));
    session.setStage(row.stage);
    EXPECT_EQ(UpdateWindow::kicker(row.stage.kind), row.kicker);
    EXPECT_EQ(UpdateWindow::title(session), row.title);
    EXPECT_EQ(UpdateWindow::releaseLine(session, english), row.releaseLine);
    EXPECT_EQ(UpdateWindow::buttons(row.stage.kind), row.buttons);
}

// The session's release moment, 2:00 UTC on March 5, falls on March 4 in New York, hence the day
// in this text.
const QString released = "You have v" + running + ". This one came out Mar 4, 2025.";

// The version becomes the title only from the offer through the installation; the other stages
// have a fixed title and no release line. Installing expects an empty list of buttons, so there is
// nothing left to answer at that stage. The failure's own message appears in none of these texts.
INSTANTIATE_TEST_SUITE_P(Table, StageText,
                         ::testing::Values(StageTexts{"checking",
                                                      UpdateSession::Stage::of(Kind::checking),
                                                      "Checking",
                                                      "Looking for a newer Vantrel",
                                                      std::nullopt,
                                                      {"Cancel"}},
                                           StageTexts{"found",
                                                      UpdateSession::Stage::of(Kind::found),
                                                      "Update available",
                                                      "Vantrel v1.5",
                                                      released,
                                                      {"Later", "Install and Relaunch"}},
                                           StageTexts{"downloading",
                                                      UpdateSession::Stage::of(Kind::downloading),
                                                      "Updating",
                                                      "Vantrel v1.5",
                                                      released,
                                                      {"Cancel"}},
                                           StageTexts{"extracting",
                                                      UpdateSession::Stage::of(Kind::extracting),
                                                      "Updating",
                                                      "Vantrel v1.5",
                                                      released,
                                                      {"Cancel"}},
                                           StageTexts{"installing",
                                                      UpdateSession::Stage::of(Kind::installing),
                                                      "Updating",
                                                      "Vantrel v1.5",
                                                      released,
                                                      {}},
                                           StageTexts{"up to date",
                                                      UpdateSession::Stage::of(Kind::upToDate),
                                                      "Up to date",
                                                      "You have the newest Vantrel",
                                                      std::nullopt,
                                                      {"OK"}},
                                           StageTexts{"failed",
                                                      UpdateSession::Stage::failed("It broke."),
                                                      "Update stopped",
                                                      "The update did not finish",
                                                      std::nullopt,
                                                      {"Close", "Try Again"}}),
                         rowName<StageTexts>);

// With no release date set, the line loses its second sentence but is still there, unlike in the
// stages that have no line.
TEST(StageText, ReleaseLineWithoutADateEndsAfterTheRunningVersion) {
    UpdateSession session;
    session.setStage(Kind::found);
    EXPECT_EQ(UpdateWindow::releaseLine(session, english), "You have v" + running + ".");
}

// These sentences depend on the kind of stage alone, so no session is needed. The window tests
// further down look for two of them, the search's and the failure's, in the label named
// "sentence".
TEST(StageText, SentencesNameTheSiteAndTheProduct) {
    EXPECT_EQ(UpdateWindow::sentence(Kind::checking), "Reading vantrel.orvane.com for a newer version.");
    EXPECT_EQ(UpdateWindow::sentence(Kind::upToDate),
              "Nothing newer is out. Vantrel checks once a day, and its menu says when there is.");
    EXPECT_EQ(UpdateWindow::sentence(Kind::failed), "The version you have is untouched and keeps working.");
}

struct Progress {
    const char* name;
    Kind kind;
    // An expected size of zero stands for a size that is not known yet.
    quint64 received, expected;
    // The share unpacked so far, from 0 to 1; it counts only in the extracting stage.
    double extraction;
    const char* kicker;
    const char* line;
    // No value means that no share can be given, so the bar has no position to show.
    std::optional<double> fraction;
};

class ProgressText : public ::testing::TestWithParam<Progress> {};

// Sets all the counters whatever the stage, so each row shows which of them its stage uses. The
// fractions are compared exactly, not within a tolerance, so the expected value has to come from
// the same division of doubles that the session makes.
TEST_P(ProgressText, LineKickerAndBar) {
    const Progress& row = GetParam();
    UpdateSession session;
    session.setVersion("1.5");
    session.setStage(row.kind);
    session.setReceived(row.received);
    session.setExpected(row.expected);
    session.setExtraction(row.extraction);
    EXPECT_EQ(UpdateWindow::progressKicker(row.kind), row.kicker);
    EXPECT_EQ(UpdateWindow::progressLine(session), row.line);
    EXPECT_EQ(session.fraction(), row.fraction);
}

// With no expected size, the line gives only what has arrived and there is no fraction. Otherwise
// the fraction is received over expected: 12,345,678 of 31,400,000 is about 0.393. When 60 million
// bytes arrive of 50 million promised, the ratio would be 1.2; the fraction stops at 1.0 while the
// line keeps the real counts. Installing has a text but no fraction.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressText,
    ::testing::Values(Progress{"size unknown", Kind::downloading, 1'500'000, 0, 0, "Downloading", "1.5 MB",
                               std::nullopt},
                      Progress{"part of a known size", Kind::downloading, 12'345'678, 31'400'000, 0,
                               "Downloading", "12.3 MB of 31.4 MB", 12'345'678.0 / 31'400'000.0},
                      Progress{"more than promised", Kind::downloading, 60'000'000, 50'000'000, 0,
                               "Downloading", "60.0 MB of 50.0 MB", 1.0},
                      Progress{"unpacking", Kind::extracting, 0, 0, 0.4, "Unpacking",
                               "Checking the signature and unpacking.", 0.4},
                      Progress{"installing", Kind::installing, 0, 0, 0, "Installing",
                               "Vantrel closes and opens again as v1.5 in a moment.", std::nullopt}),
    rowName<Progress>);

// ---------------------------------------------------------------------------------------------
// The link rule and the notes' text

struct Address {
    const char* name;
    const char* url;
    bool ours;
};

class LinkRule : public ::testing::TestWithParam<Address> {};

TEST_P(LinkRule, OnlyHttpsOnTheProductSite) {
    EXPECT_EQ(UpdateWindow::isOurs(QUrl(GetParam().url)), GetParam().ours);
}

// The rule has to look at the parsed scheme and host, not at the text. Capitals still match,
// because both are case-insensitive. The product's name also appears in the path of one foreign
// address, at the front of a longer host in another, and before the @ of a third, where it is only
// a user name and the host is example.com. An address without a scheme is refused even though its
// host is right.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkRule,
    ::testing::Values(Address{"ours", "https://vantrel.orvane.com/release-notes/Vantrel-1.5.html", true},
                      Address{"capitals", "HTTPS://VANTREL.Orvane.COM/release-notes/x.html", true},
                      Address{"plain http", "http://vantrel.orvane.com/release-notes/x.html", false},
                      Address{"other host", "https://example.com/vantrel.orvane.com", false},
                      Address{"look-alike host", "https://vantrel.orvane.com.example.com/", false},
                      Address{"user part", "https://vantrel.orvane.com@example.com/", false},
                      Address{"no scheme", "//vantrel.orvane.com/x", false},
                      Address{"file", "file:///etc/passwd", false},
                      Address{"javascript", "javascript:alert(1)", false}, Address{"empty", "", false}),
    rowName<Address>);

// The version is put into the address as text, so its special characters must be percent-encoded:
// each slash becomes %2F, the question mark %3F, the equals sign %3D and the hash %23. Left raw,
// the slashes and dots would climb to another path, and the rest would turn into a query and a
// fragment. The path is read fully encoded because a decoded form could hide the difference.
TEST(LinkRule, TheNotesAddressCarriesTheVersionAsOnePathComponent) {
    const QUrl address(Branding::releaseNotesURL("1.5/../../evil?x=#y"));
    EXPECT_TRUE(UpdateWindow::isOurs(address));
    EXPECT_EQ(address.path(QUrl::FullyEncoded),
              "/release-notes/Vantrel-1.5%2F..%2F..%2Fevil%3Fx%3D%23y.html");
    EXPECT_FALSE(address.hasQuery());
    EXPECT_FALSE(address.hasFragment());
}

struct Item {
    const char* name;
    const char* markdown;
    const char* html;
};

class NotesItem : public ::testing::TestWithParam<Item> {};

TEST_P(NotesItem, IsSafeRichText) {
    EXPECT_EQ(UpdateWindow::itemHtml(GetParam().markdown), GetParam().html);
}

// Only the item's own bold marks become tags; angle brackets, quotes and ampersands are escaped,
// so an image or script in the notes appears as text. A backslash makes the next character
// literal: the doubled ones here are single in the string, and the stars around "star" stay stars.
// Two stars with no closing pair are left as they are, with the text after them still escaped.
INSTANTIATE_TEST_SUITE_P(
    Table, NotesItem,
    ::testing::Values(
        Item{"plain", "Faster start", "<span>Faster start</span>"},
        Item{"bold", "**New:** updates", "<span><b>New:</b> updates</span>"},
        Item{"markup is text", "<img src=\"https://example.com/x.png\"><script>x()</script>",
             "<span>&lt;img "
             "src=&quot;https://example.com/x.png&quot;&gt;&lt;script&gt;x()&lt;/script&gt;</span>"},
        Item{"escaped characters", "1\\. a \\*star\\* \\[link\\](http://x)",
             "<span>1. a *star* [link](http://x)</span>"},
        Item{"unbalanced bold is raw text", "**open & shut", "<span>**open &amp; shut</span>"}),
    rowName<Item>);

// The frame runs from 0 to 1280 across and from 30 to 800 down. A window at 600 that is 400 high
// would end at 1000, so it moves up by 200 to 400; one at 1000 that is 560 wide moves left to 720.
// The size is kept while it fits. A height of 900 does not, so it is cut to the frame's 770 and
// the top goes to 30.
TEST(Fitting, MovesAndShortensIntoTheVisibleFrame) {
    const QRect visible(0, 30, 1280, 770);
    EXPECT_EQ(UpdateWindow::fitted(QRect(100, 100, 560, 400), visible), QRect(100, 100, 560, 400));
    EXPECT_EQ(UpdateWindow::fitted(QRect(100, 600, 560, 400), visible), QRect(100, 400, 560, 400));
    EXPECT_EQ(UpdateWindow::fitted(QRect(-50, 0, 560, 400), visible), QRect(0, 30, 560, 400));
    EXPECT_EQ(UpdateWindow::fitted(QRect(1000, 100, 560, 400), visible), QRect(720, 100, 560, 400));
    EXPECT_EQ(UpdateWindow::fitted(QRect(100, 10, 560, 900), visible), QRect(100, 30, 560, 770));
}

// The height is the measured one up to a limit of 280. Zero means not measured yet and gives the
// full limit, so the box does not start out collapsed.
TEST(NotesBox, FitsShortNotesAndScrollsLongOnes) {
    EXPECT_EQ(UpdateWindow::notesBoxHeight(0), 280) << "before the first measurement";
    EXPECT_EQ(UpdateWindow::notesBoxHeight(120), 120);
    EXPECT_EQ(UpdateWindow::notesBoxHeight(900), 280);
}

// ---------------------------------------------------------------------------------------------
// The window on the display

class Window : public TempFolders {
protected:
    // Declared before the window, which follows this very object, so that it is also destroyed
    // after it.
    UpdateSession session;
    std::unique_ptr<UpdateWindow> window;
    // The session's answers in the order they were called; this is how the tests see what a button
    // or key did.
    QStringList pressed;
    QList<QUrl> opened;

    // Builds the window on a session whose answers only write to the log, so pressing a button
    // does not move the stage. The wait for exposure is needed because clicks, keys and visibility
    // checks count on a window that is really on the display. If it fails, the fatal assertion
    // keeps the test's body from running.
    void SetUp() override {
        TempFolders::SetUp();
        session.onInstall = [this] { pressed << "install"; };
        session.onLater = [this] { pressed << "later"; };
        session.onCancel = [this] { pressed << "cancel"; };
        session.onClose = [this] { pressed << "close"; };
        session.onRetry = [this] { pressed << "retry"; };
        session.setVersion("1.5");
        window = std::make_unique<UpdateWindow>(session);
        Links::setHandler(window.get(), [this](const QUrl& url) {
            opened << url;
            return true;
        });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The window goes first, while the temporary folders still exist; left to the fixture's
    // destructor, it would outlive them.
    void TearDown() override {
        window.reset();
        TempFolders::TearDown();
    }

    // Lists titles in the window's own order. A button counts only if it and all its parents are
    // visible.
    QStringList buttons() const {
        QStringList out;
        for (DeckButton* b : window->shownButtons())
            if (b->isVisible()) out << b->text();
        return out;
    }
    // Takes the first visible label with this object name, since a hidden one may share it. With
    // none visible the result is empty, which fails against the texts expected here.
    QString text(const char* name) const {
        const auto labels = window->findChildren<DeckLabel*>(name);
        for (DeckLabel* l : labels)
            if (l->isVisible()) return l->text();
        return {};
    }
    // Needs the exact title and gives nullptr when there is none. The tests look a button up
    // afresh for each click instead of keeping the pointer across a change of stage.
    DeckButton* button(const QString& title) const {
        for (DeckButton* b : window->shownButtons())
            if (b->text() == title) return b;
        return nullptr;
    }
    // Lets a change of the session reach the screen. Handling one event can post others, such as
    // layout requests, hence several passes. Objects given to deleteLater need the separate call,
    // because processEvents does not delete them when no event loop is running; without it,
    // widgets of the previous stage could still be found as children.
    void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// No stage is set here, so this also fixes that a new session starts in the checking stage.
TEST_F(Window, ANewSessionShowsTheSearch) {
    EXPECT_EQ(text("kicker"), "CHECKING") << "the kicker is drawn in capitals";
    EXPECT_EQ(text("title"), "Looking for a newer Vantrel");
    EXPECT_EQ(text("sentence"), "Reading vantrel.orvane.com for a newer version.");
    EXPECT_EQ(buttons(), QStringList{"Cancel"});
    EXPECT_EQ(window->width(), 560);
    EXPECT_EQ(window->windowTitle(), "Vantrel Update");
}

// Clicks every button of every stage and compares the answers that arrive. All the buttons of one
// stage can be pressed in turn because the recorded answers leave the stage as it is.
TEST_F(Window, EveryStageHasItsButtonsAndEachAnswersThroughTheSession) {
    struct Case {
        UpdateSession::Stage stage;
        QStringList buttons;
        // One answer for each button, in the same order.
        QStringList answers;
    };
    const QList<Case> cases{
        {UpdateSession::Stage::of(Kind::checking), {"Cancel"}, {"cancel"}},
        {UpdateSession::Stage::of(Kind::found), {"Later", "Install and Relaunch"}, {"later", "install"}},
        {UpdateSession::Stage::of(Kind::downloading), {"Cancel"}, {"cancel"}},
        {UpdateSession::Stage::of(Kind::extracting), {"Cancel"}, {"cancel"}},
        {UpdateSession::Stage::of(Kind::installing), {}, {}},
        {UpdateSession::Stage::of(Kind::upToDate), {"OK"}, {"close"}},
        {UpdateSession::Stage::failed("The feed could not be read."),
         {"Close", "Try Again"},
         {"close", "retry"}},
    };
    for (const Case& c : cases) {
        session.setStage(c.stage);
        settle();
        EXPECT_EQ(buttons(), c.buttons) << UpdateWindow::kicker(c.stage.kind).toStdString();
        // Emptied for each stage, so that the log holds this stage's answers and nothing from the
        // one before.
        pressed.clear();
        for (const QString& title : c.buttons)
            QTest::mouseClick(button(title), Qt::LeftButton);
        EXPECT_EQ(pressed, c.answers) << UpdateWindow::kicker(c.stage.kind).toStdString();
    }
}

// The answer is replaced after the stage's buttons have been built. The test passes only if a
// button reads the session's callback when it is pressed; a copy taken at building time would
// still log "install".
TEST_F(Window, ButtonsCallTheAnswerTheSessionHoldsAtThePress) {
    session.setStage(Kind::found);
    settle();
    session.onInstall = [this] { pressed << "the new answer"; };
    QTest::mouseClick(button("Install and Relaunch"), Qt::LeftButton);
    EXPECT_EQ(pressed, QStringList{"the new answer"});
}

// Return gives the answer of the stage's main button and Escape that of the one that backs out. A
// lone Cancel answers Escape but not Return, and a lone OK the other way round. Installing reacts
// to neither key.
TEST_F(Window, ReturnAndEscapeFollowTheButtonsRoles) {
    struct Case {
        UpdateSession::Stage stage;
        QStringList onReturn, onEscape;
    };
    const QList<Case> cases{
        {UpdateSession::Stage::of(Kind::checking), {}, {"cancel"}},
        {UpdateSession::Stage::of(Kind::found), {"install"}, {"later"}},
        {UpdateSession::Stage::of(Kind::installing), {}, {}},
        {UpdateSession::Stage::of(Kind::upToDate), {"close"}, {}},
        {UpdateSession::Stage::failed("x"), {"retry"}, {"close"}},
    };
    for (const Case& c : cases) {
        session.setStage(c.stage);
        settle();
        pressed.clear();
        // The key goes to the window and not to a button, so it works without any button having
        // been given the focus.
        QTest::keyClick(window.get(), Qt::Key_Return);
        EXPECT_EQ(pressed, c.onReturn) << UpdateWindow::kicker(c.stage.kind).toStdString();
        pressed.clear();
        QTest::keyClick(window.get(), Qt::Key_Escape);
        EXPECT_EQ(pressed, c.onEscape) << UpdateWindow::kicker(c.stage.kind).toStdString();
    }
}

// close() sends the same close event as the title bar's button. The window must refuse it and only
// report it through the callback, leaving the decision to whoever set that callback.
TEST_F(Window, TheCloseButtonGoesToTheDriverAndTheWindowStays) {
    int asked = 0;
    window->onCloseButton = [&] { ++asked; };
    window->close();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window->isVisible());
}

// Without notes, an address or a failure there is nothing to say about notes, so not even the
// loading line appears.
TEST_F(Window, FoundWithoutNotesOrAddressShowsNoNotesAndNoLink) {
    session.setStage(Kind::found);
    settle();
    EXPECT_EQ(window->notesBox(), nullptr);
    EXPECT_EQ(window->releaseNotesLink(), nullptr);
    EXPECT_EQ(window->readThemLink(), nullptr);
}

// An address without notes means that they are still loading. The line then offers the page
// itself, and the link in the footer waits until there are notes.
TEST_F(Window, NotesStillLoadingOfferThePageOnTheSite) {
    session.setNotesURL(QUrl("https://vantrel.orvane.com/release-notes/Vantrel-1.5.html"));
    session.setStage(Kind::found);
    settle();
    ASSERT_NE(window->readThemLink(), nullptr);
    EXPECT_EQ(window->readThemLink()->text(), "Read them on vantrel.orvane.com");
    EXPECT_TRUE(window->findChild<QWidget*>("notesLine")->isVisible());
    // The line holds the message and the link; the message is the first label among its children.
    const auto lines = window->findChild<QWidget*>("notesLine")->findChildren<DeckLabel*>();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first()->text(), "Loading what's new\u2026");
    EXPECT_EQ(window->releaseNotesLink(), nullptr) << "no footer link without notes";
    QTest::mouseClick(window->readThemLink(), Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://vantrel.orvane.com/release-notes/Vantrel-1.5.html")});

    // The failure changes the message while the stage stays the same. The line is looked up again,
    // since the update may have replaced its widgets.
    session.setNotesFailed(true);
    settle();
    EXPECT_EQ(window->findChild<QWidget*>("notesLine")->findChildren<DeckLabel*>().first()->text(),
              "The notes for this version did not load here.");
}

// Tries both places where a link could appear: the footer, which needs notes, and the line shown
// when the notes failed. One address has the right host over plain http, the other has https on a
// foreign host.
TEST_F(Window, AnAddressElsewhereIsNeverALink) {
    for (const char* url : {"http://vantrel.orvane.com/release-notes/Vantrel-1.5.html",
                            "https://example.com/release-notes/Vantrel-1.5.html"}) {
        session.setNotes({{"", {"One"}}});
        session.setNotesURL(QUrl(url));
        session.setStage(Kind::found);
        settle();
        EXPECT_EQ(window->releaseNotesLink(), nullptr) << url;
        session.setNotes({});
        session.setNotesFailed(true);
        settle();
        EXPECT_EQ(window->readThemLink(), nullptr) << url;
        EXPECT_NE(window->notesBox(), nullptr) << "the line stays";
        // Puts the flag back, so that the second address starts from the same state as the first.
        session.setNotesFailed(false);
    }
    EXPECT_TRUE(opened.isEmpty());
}

// A section without a title gets the kicker "WHAT'S NEW", while a titled one shows its title in
// capitals. The address is written with capitals and still counts as the product's own.
TEST_F(Window, NotesAreCardsWithTheirKickersAndTheFooterLinksToThePage) {
    session.setNotesURL(QUrl("HTTPS://Vantrel.Orvane.com/release-notes/Vantrel-1.5.html"));
    session.setNotes({{"", {"**Bold** start", "Second"}}, {"Fixed", {"<b>not a tag</b>"}}});
    session.setStage(Kind::found);
    settle();
    // The notes' box can also be the plain line seen while loading; the cast makes sure that this
    // one is the scroll area.
    auto* area = qobject_cast<QScrollArea*>(window->notesBox());
    ASSERT_NE(area, nullptr);
    QStringList kickers;
    for (Kicker* k : area->findChildren<Kicker*>())
        kickers << k->text();
    EXPECT_EQ(kickers, (QStringList{"WHAT'S NEW", "FIXED"}));
    // The accessible names carry the items as plain text: the bold marks are gone, but a tag
    // written in the notes stays readable. The items have to be the only QLabels inside the area,
    // or this list would grow.
    QStringList items;
    for (QLabel* l : area->findChildren<QLabel*>())
        items << l->accessibleName();
    EXPECT_EQ(items, (QStringList{"Bold start", "Second", "<b>not a tag</b>"}));
    EXPECT_LT(area->height(), 280) << "short notes get a box that fits them";
    ASSERT_NE(window->releaseNotesLink(), nullptr);
    QTest::mouseClick(window->releaseNotesLink(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
}

// Forty items are far higher than the limit, so the box stops at 280 and the rest scrolls. The
// whole window may then be 600 high at most, which leaves 320 for everything around the box.
TEST_F(Window, LongNotesScrollInA280PointBox) {
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << QString("Item %1 of a long list of changes").arg(i);
    session.setNotes({{"Many", many}});
    session.setStage(Kind::found);
    settle();
    ASSERT_NE(window->notesBox(), nullptr);
    EXPECT_EQ(window->notesBox()->height(), 280);
    EXPECT_LE(window->height(), 600);
}

TEST_F(Window, ProgressFollowsTheCountersWithoutRebuilding) {
    session.setStage(Kind::downloading);
    settle();
    // Kept to compare with the bar after the counters have changed: they must update this widget
    // and not build another.
    UpdateProgressBar* bar = window->progressBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->fraction(), std::nullopt);
    EXPECT_EQ(text("progressLine"), "0.0 MB");
    session.setExpected(50'000'000);
    session.setReceived(12'500'000);
    settle();
    EXPECT_EQ(window->progressBar(), bar) << "the same bar";
    // 12.5 of 50 million bytes is 0.25. The fallback of -1 makes a missing fraction fail the
    // comparison.
    EXPECT_DOUBLE_EQ(bar->fraction().value_or(-1), 0.25);
    EXPECT_EQ(text("progressLine"), "12.5 MB of 50.0 MB");
    session.setStage(Kind::extracting);
    session.setExtraction(0.4);
    settle();
    // After the change of stage the bar is asked for again instead of using the kept pointer,
    // because a new stage may build a new one.
    EXPECT_DOUBLE_EQ(window->progressBar()->fraction().value_or(-1), 0.4);
    EXPECT_EQ(text("progressLine"), "Checking the signature and unpacking.");
}

// The session keeps its notes to the end, but the up-to-date stage does not show them. The window
// must therefore come back to exactly its first height, not merely shrink.
TEST_F(Window, TheWindowGrowsAndShrinksWithTheStage) {
    session.setStage(Kind::upToDate);
    settle();
    const int small = window->height();
    session.setNotes({{"", {"One", "Two", "Three"}}});
    session.setStage(Kind::downloading);
    settle();
    EXPECT_GT(window->height(), small + 100);
    session.setStage(Kind::upToDate);
    settle();
    EXPECT_EQ(window->height(), small);
}

// The message is shown as plain text, so anything in it that looks like markup appears literally,
// and it can be selected with the mouse for copying.
TEST_F(Window, TheFailureCanBeSelectedAndReassures) {
    session.setStage(UpdateSession::Stage::failed("The signature does not match."));
    settle();
    auto* failure = window->findChild<QLabel*>("failure");
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->text(), "The signature does not match.");
    EXPECT_EQ(failure->textFormat(), Qt::PlainText);
    EXPECT_TRUE(failure->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(text("sentence"), "The version you have is untouched and keeps working.");
}

} // namespace
