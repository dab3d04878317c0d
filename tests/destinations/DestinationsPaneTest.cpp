// The Destinations page: its texts by table, and the page itself in a window on a real X display,
// changing the live settings and following changes made elsewhere.
#include "PaneFixture.h"

#include "FakeHotKeyBackend.h"

#include "deck/Card.h"
#include "deck/DeckButton.h"
#include "deck/DeckField.h"
#include "deck/DeckLabel.h"
#include "deck/DeckSelect.h"
#include "deck/DeckSwitch.h"
#include "deck/PathWell.h"
#include "deck/Row.h"
#include "deck/SquarePopup.h"
#include "settings/DestinationsPane.h"
#include "parts/FolderPicker.h"
#include "parts/PhotosPermissionRow.h"

#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

using Access = PhotosDestination::Access;

// One call of onByDefaultDetail and its expected text. setUp is true unless a case says otherwise,
// so the short cases stand for destinations that are ready for use.
struct DefaultCase {
    DestinationKind kind;
    bool on;
    CardDefaults defaults;
    const char* text;
    bool setUp = true;
};

class OnByDefaultDetail : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(OnByDefaultDetail, SaysTheSwitchAndWhenItIsUsed) {
    const DefaultCase c = GetParam();
    EXPECT_EQ(DestinationsPane::onByDefaultDetail(c.kind, c.on, c.defaults, c.setUp), QString::fromUtf8(c.text));
}

// Two things vary apart from the name. The bracketed ending comes with lastShot, because the
// switches then count just until a shot has been sent. The "stays off the card" wording needs both
// a switch that is on and a missing set-up: iCloud Drive switched off and not set up still gets
// the plain sentence. What is missing is named by kind, a folder for Dropbox and the fields for
// Link.
INSTANTIATE_TEST_SUITE_P(
    Cases, OnByDefaultDetail,
    ::testing::Values(
        DefaultCase{DestinationKind::photos, false, CardDefaults::lastShot,
                    "The card starts with Photos switched off. (used when no shot has been sent yet)"},
        DefaultCase{DestinationKind::icloud, true, CardDefaults::switches,
                    "The card starts with iCloud Drive switched on."},
        DefaultCase{DestinationKind::link, true, CardDefaults::lastShot,
                    "The card starts with Link switched on. (used when no shot has been sent yet)"},
        DefaultCase{DestinationKind::dropbox, true, CardDefaults::switches,
                    "Dropbox stays off the card until a folder is chosen; then the card starts with it switched "
                    "on.",
                    false},
        DefaultCase{DestinationKind::icloud, false, CardDefaults::switches,
                    "The card starts with iCloud Drive switched off.", false},
        DefaultCase{DestinationKind::link, true, CardDefaults::lastShot,
                    "Link stays off the card until every field is filled in; then the card starts with it "
                    "switched on. (used when no shot has been sent yet)",
                    false}));

// What the Photos row should show for one access answer. The detail is given by its beginning, so
// a case may leave out the rest of a long text.
struct PhotosCase {
    Access access;
    const char* status;
    Deck::Token token;
    const char* button; // empty: none
    const char* detailStart;
};

class PhotosRowStates : public ::testing::TestWithParam<PhotosCase> {};

TEST_P(PhotosRowStates, ShowStatusColourDetailAndAction) {
    const PhotosCase c = GetParam();
    const PhotosPermissionRow::State state =
        PhotosPermissionRow::state(c.access, QStringLiteral("~/Pictures/Vantrel Photos"));
    EXPECT_EQ(state.status, QString::fromUtf8(c.status));
    EXPECT_EQ(state.token, c.token);
    // No action and an empty action read the same here, so "" in the table stands for a row
    // without a button.
    EXPECT_EQ(state.action.value_or(QString()), QString::fromUtf8(c.button));
    EXPECT_TRUE(state.detail.startsWith(QString::fromUtf8(c.detailStart))) << state.detail.toStdString();
    // The row must not send the user to places or use words that belong to another platform,
    // whichever answer it shows.
    EXPECT_FALSE(state.detail.contains("System Settings"));
    EXPECT_FALSE(state.detail.contains("macOS"));
    EXPECT_FALSE(state.detail.contains("this Mac"));
}

// The button comes with notAsked alone, as that is the one state where asking can still change the
// answer. After a refusal the text names the file to delete instead, and limited access counts as
// good in colour though its text says more is needed.
INSTANTIATE_TEST_SUITE_P(
    Accesses, PhotosRowStates,
    ::testing::Values(
        PhotosCase{Access::granted, "Allowed", Deck::Token::good, "",
                   "Shots go into the photo library's folder (~/Pictures/Vantrel Photos), where any picture "
                   "viewer opens them."},
        PhotosCase{Access::limited, "Allowed for some photos", Deck::Token::good, "",
                   "Allowed for some photos only. Vantrel needs full access to add shots to an album."},
        PhotosCase{
            Access::denied, "Not allowed", Deck::Token::warn, "",
            "The photo library keeps this answer in access.json in its folder (~/Pictures/Vantrel Photos). "
            "Delete that file to allow Vantrel again."},
        PhotosCase{Access::restricted, "Not available on this computer", Deck::Token::warn, "",
                   "Photos is off limits on this computer"},
        PhotosCase{Access::notAsked, "Not allowed yet", Deck::Token::warn, "Allow Now",
                   "Nothing asks: allowed the first time a shot is sent to Photos, or now."}));

// One folder row. The suggestion flag says whether a usual place is handed in, use is the expected
// label of the button that takes it, and an empty label means no such button.
struct FolderCase {
    DestinationKind kind;
    std::optional<QString> folderPath;
    bool suggestion;
    bool set;
    const char* detail;
    const char* use;
};

class FolderRowsBySuggestion : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderRowsBySuggestion, OfferTheUsualPlaceOnlyWhereThereIsOne) {
    const FolderCase c = GetParam();
    DestinationSettings settings(false, c.folderPath, {});
    // The path is made up and need not exist: folderRow is handed the suggestion and the expected
    // texts name the place by its service, not by this path.
    const std::optional<QString> suggestion =
        c.suggestion ? std::optional<QString>(QStringLiteral("/x/Screenshots")) : std::nullopt;
    const DestinationsPane::FolderRow row = DestinationsPane::folderRow(c.kind, settings, suggestion);
    EXPECT_EQ(row.set, c.set);
    EXPECT_EQ(row.detail, QString::fromUtf8(c.detail));
    EXPECT_EQ(row.useSuggestion.value_or(QString()), QString::fromUtf8(c.use));
}

// The plain folder reads the same with and without a suggestion, having no usual place. Dropbox
// and iCloud Drive change both their text and their button with it. Once a folder is stored the
// suggestion no longer matters: the last case hands one in and still expects neither a detail nor
// an offer.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderRowsBySuggestion,
    ::testing::Values(
        FolderCase{DestinationKind::folder, std::nullopt, false, false,
                   "Not set up. Any folder on this computer.", ""},
        FolderCase{DestinationKind::folder, std::nullopt, true, false,
                   "Not set up. Any folder on this computer.", ""},
        FolderCase{
            DestinationKind::dropbox, std::nullopt, false, false,
            "Dropbox is not set up on this computer. Any folder works, including one inside Dropbox later.",
            ""},
        FolderCase{DestinationKind::dropbox, std::nullopt, true, false,
                   "Not set up. Dropbox's own Screenshots folder is the usual place.",
                   "Use Dropbox's Screenshots…"},
        FolderCase{DestinationKind::icloud, std::nullopt, true, false,
                   "Not set up. A Screenshots folder in iCloud Drive is the usual place.",
                   "Use iCloud Drive's Screenshots…"},
        FolderCase{DestinationKind::icloud, std::nullopt, false, false,
                   "iCloud Drive is not on for this computer.", ""},
        FolderCase{DestinationKind::dropbox, QStringLiteral("~/Dropbox/Screenshots"), true, true, "", ""}));

// The name becomes the end of the test's own name, so it must be unique in the table and made of
// letters and digits. The secret stands beside the link because ready() takes it as an argument of
// its own.
struct ReadyCase {
    const char* name;
    LinkSettings link;
    const char* secret;
    bool ready;
};

// The smallest set of fields that is ready together with a secret. The region is left as
// LinkSettings makes it, and a case below empties it without losing readiness.
LinkSettings filled() {
    LinkSettings link;
    link.endpoint = "https://a.r2.cloudflarestorage.com";
    link.bucket = "shots";
    link.accessKeyID = "3f9a1c";
    link.publicBaseURL = "https://shots.example.com";
    return link;
}

// The filled link with one field replaced, picked by a pointer to member:
// with(&LinkSettings::bucket, "  \n") differs from filled() in its bucket alone. Any QString
// member will do, so a new field needs no new helper.
LinkSettings with(QString LinkSettings::*member, const QString& value) {
    LinkSettings link = filled();
    link.*member = value;
    return link;
}

class ReadyLine : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(ReadyLine, JudgesTheFieldsAndThePagesSecret) {
    const ReadyCase c = GetParam();
    EXPECT_EQ(DestinationsPane::ready(c.link, QString::fromUtf8(c.secret)), c.ready);
}

// A field holding nothing but blanks and line breaks counts as empty, while "shots " with a blank
// at its end counts as filled. Each needed field is spoiled by itself with the rest intact, so a
// check dropped from ready() shows up under the name of its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadyLine,
    ::testing::Values(ReadyCase{"allFilled", filled(), "s3cret", true},
                      ReadyCase{"secretEmpty", filled(), "", false},
                      ReadyCase{"regionAndFolderEmpty", with(&LinkSettings::region, ""), "s3cret", true},
                      ReadyCase{"blankBucket", with(&LinkSettings::bucket, "  \n"), "s3cret", false},
                      ReadyCase{"trailingBlank", with(&LinkSettings::bucket, "shots "), "s3cret", true},
                      ReadyCase{"noEndpoint", with(&LinkSettings::endpoint, ""), "s3cret", false},
                      ReadyCase{"noKeyID", with(&LinkSettings::accessKeyID, ""), "s3cret", false},
                      ReadyCase{"noPublicAddress", with(&LinkSettings::publicBaseURL, ""), "s3cret", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The number at the end of the address is the tour's step, 3 for folders and 4 for the link. The
// clipboard needs no set-up, and its note offers no tour.
TEST(DestinationNotes, LinkToTheTourStepsAndUsePlatformWords) {
    EXPECT_EQ(DestinationsPane::note(DestinationKind::folder),
              "A copy kept in a folder on this computer. [Walk me through it](vantrel://welcome/3)");
    EXPECT_TRUE(
        DestinationsPane::note(DestinationKind::link).endsWith("[Walk me through it](vantrel://welcome/4)"));
    EXPECT_FALSE(DestinationsPane::note(DestinationKind::clipboard).contains("welcome"));
}

// The page in a scrolling window, as the settings window hosts it.
class PaneInWindow : public PaneFixture {
protected:
    // The base set-up comes first, since it makes the window and the model used here. The page is
    // made without a parent and handed to the scroll area, which takes ownership, so the page goes
    // when the window does and must not be deleted by a test.
    void SetUp() override {
        PaneFixture::SetUp();
        auto* scroll = new QScrollArea(window.get());
        scroll->setWidgetResizable(true);
        pane = new DestinationsPane(nullptr, model.get());
        scroll->setWidget(pane);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(scroll);
        area = scroll;
        pump();
    }
    // The cast is unchecked: the row's detail view has to be a DeckLabel, so use this just for
    // rows whose detail is plain text.
    static QString detail(Row* row) { return static_cast<DeckLabel*>(row->detailView())->text(); }
    // The page can be taller than its window, so the widget is scrolled into view first. pump()
    // lets the move settle before the click, which would otherwise be aimed at a place outside the
    // visible part.
    void click(QWidget* widget) {
        area->ensureWidgetVisible(widget);
        pump();
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    // Both belong to the window through the widget tree, so these are plain pointers that are set
    // in SetUp and never deleted here.
    DestinationsPane* pane = nullptr;
    QScrollArea* area = nullptr;
};

TEST_F(PaneInWindow, ASwitchChangesSettingsJsonAndItsDetail) {
    DeckSwitch* photos = pane->defaultSwitch(DestinationKind::photos);
    ASSERT_TRUE(photos->isChecked());
    EXPECT_EQ(photos->accessibleName(), "On the card by default");
    click(photos);
    ASSERT_TRUE(processUntil([&] { return !saved().destination(DestinationKind::photos).onByDefault; }));
    // Changing the switch must leave the other settings of the same destination as they were.
    EXPECT_EQ(saved().destination(DestinationKind::photos).album, "Screenshots");
    // The row follows in its own time, so it is waited for apart from the file. The text has no
    // bracketed ending, as the card still goes by the switches.
    EXPECT_TRUE(processUntil([&] {
        return detail(pane->defaultRow(DestinationKind::photos)) ==
               "The card starts with Photos switched off.";
    }));
}

// Dropbox switched on before a folder is chosen: the page says it stays off the card until then.
TEST_F(PaneInWindow, ASwitchOnForADestinationNotSetUpSaysItStaysOffTheCard) {
    click(pane->defaultSwitch(DestinationKind::dropbox));
    ASSERT_TRUE(processUntil([&] { return saved().destination(DestinationKind::dropbox).onByDefault; }));
    EXPECT_TRUE(processUntil([&] {
        return detail(pane->defaultRow(DestinationKind::dropbox)) ==
               "Dropbox stays off the card until a folder is chosen; then the card starts with it switched on.";
    }));
    // The folder is set straight in the model, without a chooser or a confirmation, so the row's
    // new text can come only from the page following the model.
    model->changeSettings([&](AppSettings& s) { s.destinations[DestinationKind::dropbox].folderPath = scratch(); });
    EXPECT_TRUE(processUntil([&] {
        return detail(pane->defaultRow(DestinationKind::dropbox)) == "The card starts with Dropbox switched on.";
    }));
}

TEST_F(PaneInWindow, ChangesMadeElsewhereShowAtOnce) {
    // The four changes are made in one step, so the page has to bring all the affected rows up to
    // date from a single change.
    model->changeSettings([](AppSettings& s) {
        s.cardDefaults = CardDefaults::lastShot;
        s.clipboardForm = ClipboardForm::path;
        s.destinations[DestinationKind::link].onByDefault = true;
        s.destinations[DestinationKind::photos].album = "Shots";
    });
    // One pump and no waiting for a condition: the changes have to be on the page after this turn.
    pump();
    EXPECT_EQ(pane->cardDefaultsSelect()->title(), "Where your last shot went");
    EXPECT_TRUE(pane->defaultSwitch(DestinationKind::link)->isChecked());
    // Nothing was changed on the clipboard's own switch, yet its detail gains the ending, because
    // that hangs on cardDefaults.
    EXPECT_EQ(detail(pane->defaultRow(DestinationKind::clipboard)),
              "The card starts with Clipboard switched on. (used when no shot has been sent yet)");
    EXPECT_EQ(pane->formSelect()->title(), "The file's path");
    EXPECT_TRUE(detail(pane->formRow()).startsWith("The path of the saved file"));
    // The paste row always offers the other form: with the path on the clipboard, what is left to
    // paste is the picture.
    EXPECT_EQ(pane->pasteRow()->titleLabel()->text(), "Paste the picture instead");
    EXPECT_EQ(pane->albumField()->text(), "Shots");
}

TEST_F(PaneInWindow, SelectsAndTheAlbumWriteTheSettings) {
    // Entries count from zero, so 1 is the second: the path in the form list, and the last shot's
    // places in the card list.
    pane->formSelect()->choose(1);
    pane->cardDefaultsSelect()->choose(1);
    ASSERT_TRUE(processUntil([&] { return saved().clipboardForm == ClipboardForm::path; }));
    // Not waited for: both choices were made before the wait above, so the saved settings that
    // show the first are expected to hold the second as well.
    EXPECT_EQ(saved().cardDefaults, CardDefaults::lastShot);
    pane->albumField()->setFocus();
    // Selecting the old name makes the typed text replace it rather than add to it.
    pane->albumField()->selectAll();
    QTest::keyClicks(pane->albumField(), "Trip ");
    // The blank at the end is kept: the name is stored as typed, so a second word can follow
    // without the field losing its place.
    ASSERT_TRUE(processUntil([&] { return saved().destination(DestinationKind::photos).album == "Trip "; }));
}

TEST_F(PaneInWindow, ThePhotosRowFollowsTheModelAndAsks) {
    {
        // The answer is read on another thread, hence the lock. The block ends before the refresh
        // and the waiting begin; holding the lock while waiting would keep the reader from ever
        // finishing.
        std::lock_guard hold(photosLock);
        photosAnswer = Access::notAsked;
    }
    model->refreshPhotosAccess(); // read off the main thread
    PhotosPermissionRow* row = pane->photosRow();
    ASSERT_TRUE(processUntil([&] { return row->statusLabel()->text() == "Not allowed yet"; }));
    ASSERT_TRUE(row->actionButton()->isVisible());
    // The prompt answers "allowed" while a check still reads "not asked": "Allowed" is then the
    // prompt's own answer, which has arrived, and no late one can undo what follows.
    {
        std::lock_guard hold(photosLock);
        photosPromptAnswer = Access::granted;
    }
    click(row->actionButton());
    ASSERT_TRUE(processUntil([&] { return row->statusLabel()->text() == "Allowed"; }));
    {
        std::lock_guard hold(photosLock);
        // One click makes one request, even though the checks were still answering "not asked" at
        // that time.
        EXPECT_EQ(photosRequests, 1);
    }
    // Once there is an answer the button has nothing left to ask, so it goes, and a later refusal
    // does not bring it back.
    EXPECT_FALSE(row->actionButton()->isVisible());
    {
        std::lock_guard hold(photosLock);
        // The answer changes behind the page's back, as when it is edited outside the program; the
        // next refresh has to pick it up.
        photosAnswer = Access::denied;
    }
    model->refreshPhotosAccess();
    ASSERT_TRUE(processUntil([&] { return row->statusLabel()->text() == "Not allowed"; }));
    EXPECT_FALSE(row->actionButton()->isVisible());
    // None of the steps, the refusal included, may open an address such as a settings page.
    EXPECT_TRUE(workspace.opened.isEmpty()) << workspace.opened.value(0).toString().toStdString();
}

TEST_F(PaneInWindow, DropboxRowOffersItsFolderOnceThereIsOneAndShowsTheChosenPath) {
    // There is no Dropbox folder in the test's home yet, so nothing is offered, though choosing a
    // folder by hand is possible. The plain folder row must not borrow Dropbox's offer either.
    EXPECT_EQ(pane->folderButton(DestinationKind::dropbox, "Use Dropbox's Screenshots…"), nullptr);
    ASSERT_NE(pane->folderButton(DestinationKind::dropbox, "Choose…"), nullptr);
    EXPECT_EQ(pane->folderButton(DestinationKind::folder, "Use Dropbox's Screenshots…"), nullptr);
    ASSERT_TRUE(QDir().mkpath(home() + "/Dropbox"));
    // Making a folder on disk does not change the settings, so the page is told to look again.
    pane->refresh();
    QAbstractButton* use = pane->folderButton(DestinationKind::dropbox, "Use Dropbox's Screenshots…");
    ASSERT_NE(use, nullptr);
    click(use);
    DeckQuestion* box = sheet<DeckQuestion>();
    ASSERT_NE(box, nullptr);
    // Dropbox was made above but Screenshots inside it was not. The offer is good all the same,
    // and the question says when the folder will come into being.
    EXPECT_TRUE(box->informativeText().contains("will be made at the first shot"));
    QTest::mouseClick(button(box, FolderPicker::useThisFolder), Qt::LeftButton);
    // Taking the folder rebuilds the row, so the pointer in use must not be touched from here on;
    // the new button is looked up by its label.
    ASSERT_TRUE(
        processUntil([&] { return pane->folderButton(DestinationKind::dropbox, "Change…") != nullptr; }));
    EXPECT_EQ(saved().destination(DestinationKind::dropbox).folderPath, "~/Dropbox/Screenshots");
    auto* well = pane->folderRowView(DestinationKind::dropbox)->findChild<PathWell*>();
    ASSERT_NE(well, nullptr);
    // The well shows the path with a slash at its end, while the stored path has none.
    EXPECT_EQ(well->accessibleValue(), "~/Dropbox/Screenshots/");
    EXPECT_NE(pane->folderButton(DestinationKind::dropbox, "Show in Files"), nullptr);

    // "Change…" opens the chooser as a sheet of the page's window.
    click(pane->folderButton(DestinationKind::dropbox, "Change…"));
    QFileDialog* chooser = sheet<QFileDialog>();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->parentWidget(), window.get());
    // Closes the sheet so that it is not left open over the window when the test ends.
    chooser->reject();
}

// The keyboard's focus comes back to the page after the folder's confirmation: on the button that
// asked when it is declined, on the new row's "Change…" when the folder is taken (the button that
// asked is gone with its row).
TEST_F(PaneInWindow, TheFocusComesBackAfterTheFolderConfirmation) {
    ASSERT_TRUE(QDir().mkpath(home() + "/Dropbox"));
    pane->refresh();
    QAbstractButton* use = pane->folderButton(DestinationKind::dropbox, "Use Dropbox's Screenshots…");
    ASSERT_NE(use, nullptr);
    area->ensureWidgetVisible(use);
    // A widget can hold the keyboard's focus only in an active window, so the window is made
    // active and waited for before the focus is set.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    use->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processUntil([&] { return use->hasFocus(); }));
    // Space presses the button that has the focus, which keeps the whole way on the keyboard. The
    // focus then moves to the sheet, and its return is what is measured.
    QTest::keyClick(use, Qt::Key_Space);
    DeckQuestion* box = sheet<DeckQuestion>();
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(button(box, "Cancel"), Qt::LeftButton);
    EXPECT_TRUE(processUntil([&] { return QApplication::focusWidget() == use; }));

    // Declining changed no setting and left the row alone, so the same button can be pressed
    // again.
    QTest::keyClick(use, Qt::Key_Space);
    box = sheet<DeckQuestion>();
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(button(box, FolderPicker::useThisFolder), Qt::LeftButton);
    ASSERT_TRUE(
        processUntil([&] { return pane->folderButton(DestinationKind::dropbox, "Change…") != nullptr; }));
    // The button is looked up on each turn, as the row may be built anew meanwhile. The null check
    // matters: with no focus and no button, two null pointers would compare equal and pass.
    EXPECT_TRUE(processUntil([&] {
        return QApplication::focusWidget() != nullptr &&
               QApplication::focusWidget() == pane->folderButton(DestinationKind::dropbox, "Change…");
    }));
}

TEST_F(PaneInWindow, ThePasteRefusedLineFollowsTheModelsHotKeys) {
    // A model whose own hot keys register through a backend where another program holds the keys.
    FakeHotKeyBackend keys;
    // The keys are marked as taken before the model exists, so its first try at them can already
    // be refused. The backend is declared ahead of the model, so it is destroyed after it.
    keys.heldElsewhere.insert(AppSettings().pasteOtherKeys);
    AppServices s = services();
    s.applyHotKeys = nullptr;
    s.hotKeyBackend = &keys;
    auto own = std::make_unique<AppModel>(s);
    auto* page = new DestinationsPane(nullptr, own.get());
    // Adding the page to the layout makes it a child of the window, beside the fixture's own page,
    // which follows a different model.
    window->layout()->addWidget(page);
    pump();
    EXPECT_FALSE(page->pasteRefusedLine()->isVisible());
    // Off and on again makes the model register the keys afresh while the page is watching, and
    // that refusal has to bring up the line.
    own->changeSettings([](AppSettings& settings) { settings.pasteOtherEnabled = false; });
    own->changeSettings([](AppSettings& settings) { settings.pasteOtherEnabled = true; });
    ASSERT_TRUE(processUntil([&] { return page->pasteRefusedLine()->isVisible(); }));
    KeyCombo other = AppSettings().pasteOtherKeys;
    // Any combination missing from heldElsewhere will do, and the next key code is one. The cast
    // is needed because the addition is done in int.
    other.keyCode = quint16(other.keyCode + 1);
    own->changeSettings([&](AppSettings& settings) { settings.pasteOtherKeys = other; });
    ASSERT_TRUE(processUntil([&] { return !page->pasteRefusedLine()->isVisible(); }));
    // The page belongs to the window, which outlives this test's body, but its model is local.
    // Deleting the page here keeps it from being left with a model that is gone.
    delete page;
}

} // namespace
