// The folder chooser and its confirmation on a real X display: texts by case, the sheets' rule,
// storing with "~", refusals, and the chooser driven to a folder.
#include "PaneFixture.h"

#include "records/Paths.h"
#include "parts/FolderPicker.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

// One row of the table: the inputs of suggestionDetail and the text it must return. The suggestion
// is only a flag because no expected text contains the suggested path.
struct DetailCase {
    DestinationKind kind;
    bool suggestion;
    const char* text;
};

class SuggestionDetail : public ::testing::TestWithParam<DetailCase> {};

TEST_P(SuggestionDetail, DependsOnlyOnWhetherThereIsASuggestion) {
    const DetailCase c = GetParam();
    // One fixed path stands for every suggestion. Nothing creates it, since the text must depend
    // on whether the optional holds a value and not on what is on disk.
    const std::optional<QString> suggestion =
        c.suggestion ? std::optional<QString>(QStringLiteral("/somewhere/Screenshots")) : std::nullopt;
    EXPECT_EQ(FolderPicker::suggestionDetail(c.kind, suggestion), QString::fromUtf8(c.text));
}

// The two folder rows expect the same sentence, so for that kind a suggestion must make no
// difference. For dropbox and icloud the pair must differ.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SuggestionDetail,
    ::testing::Values(
        DetailCase{DestinationKind::dropbox, true,
                   "Not set up. Dropbox's own Screenshots folder is the usual place."},
        DetailCase{
            DestinationKind::dropbox, false,
            "Dropbox is not set up on this computer. Any folder works, including one inside Dropbox later."},
        DetailCase{DestinationKind::icloud, true,
                   "Not set up. A Screenshots folder in iCloud Drive is the usual place."},
        DetailCase{DestinationKind::icloud, false, "iCloud Drive is not on for this computer."},
        DetailCase{DestinationKind::folder, true, "Not set up. Any folder on this computer."},
        DetailCase{DestinationKind::folder, false, "Not set up. Any folder on this computer."}));

class FolderPicking : public PaneFixture {};

// The same two kinds are asked before and after their folders are made within one test, so an
// answer remembered from the first call would fail here.
TEST_F(FolderPicking, SuggestionsFollowTheCloudFoldersAtEveryCall) {
    EXPECT_FALSE(FolderPicker::suggestion(DestinationKind::dropbox));
    EXPECT_FALSE(FolderPicker::suggestion(DestinationKind::icloud));
    ASSERT_TRUE(QDir().mkpath(home() + "/Dropbox"));
    ASSERT_TRUE(QDir().mkpath(home() + "/iCloudDrive"));
    // Only Dropbox itself was made, not Screenshots inside it: the suggestion names a subfolder
    // that need not exist yet.
    EXPECT_EQ(FolderPicker::suggestion(DestinationKind::dropbox), home() + "/Dropbox/Screenshots");
    EXPECT_EQ(FolderPicker::suggestion(DestinationKind::icloud),
              home() + "/iCloudDrive/Screenshots");
    // These two kinds have no suggestion even now that both cloud folders are there.
    EXPECT_FALSE(FolderPicker::suggestion(DestinationKind::folder));
    EXPECT_FALSE(FolderPicker::suggestion(DestinationKind::link));
}

// What lies at the path before the question is asked, and whether the text must then say that the
// folder will be made. Only the "nothing" rows expect that sentence.
struct TextCase {
    const char* name;
    const char* place; // "home" or "outside"
    const char* what;  // "folder", "file" or "nothing"
    bool saysNotYet;
};

// WithParamInterface adds the parameter alone. TestWithParam would bring a second ::testing::Test
// base beside the one PaneFixture already has.
class ConfirmationTexts : public PaneFixture, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ConfirmationTexts, NameTheFolderWithTildeAndSayWhenItIsNotThereYet) {
    const TextCase c = GetParam();
    const QString base = QString::fromUtf8(c.place) == "home" ? home() : scratch();
    const QString path = base + "/Shots";
    if (QString::fromUtf8(c.what) == "folder") {
        ASSERT_TRUE(QDir().mkpath(path));
    }
    // Anything at the path, even a plain file, keeps the "does not exist yet" sentence away; the
    // homeFile row holds this rule.
    if (QString::fromUtf8(c.what) == "file") {
        ASSERT_TRUE(TestFiles::write(path, "x"));
    }
    // The home folder's part of the path is shortened to "~", while a path under scratch() is
    // shown in full.
    const QString shown = QString::fromUtf8(c.place) == "home" ? QStringLiteral("~/Shots") : path;
    // For homeNothing this gives "~/Shots", a blank line, the copying sentence, another blank line
    // and the "does not exist yet" sentence. For homeFolder it ends after the copying sentence.
    QString expected =
        shown + "\n\nEach shot sent to Dropbox is copied here, keeping the computer's own file name.";
    if (c.saysNotYet) expected += "\n\nThe folder does not exist yet and will be made at the first shot.";
    EXPECT_EQ(FolderPicker::confirmInformative(DestinationKind::dropbox, path), expected);
    EXPECT_EQ(FolderPicker::confirmMessage(DestinationKind::dropbox), "Copy Dropbox shots into this folder?");
    EXPECT_EQ(FolderPicker::confirmMessage(DestinationKind::folder), "Copy shots into this folder?");
    EXPECT_EQ(FolderPicker::chooserMessage(DestinationKind::folder), "Choose the folder Vantrel copies shots into.");
    EXPECT_EQ(FolderPicker::chooserMessage(DestinationKind::icloud),
              "Choose the folder Vantrel copies iCloud Drive shots into.");

    // The sheet must carry the same texts as the static functions checked above. It is never
    // answered here, so this test stores no folder.
    DeckQuestion* box = FolderPicker::confirm(DestinationKind::dropbox, path, *model, window.get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Copy Dropbox shots into this folder?");
    EXPECT_EQ(box->informativeText(), expected);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->parentWidget(), window.get());
    ASSERT_EQ(box->buttons().size(), 2);
    EXPECT_EQ(box->defaultButton()->text(), FolderPicker::useThisFolder);
    EXPECT_NE(button(box, "Cancel"), nullptr);
}

// The name field becomes the end of each test's name, so it must be unique in the table and hold
// only characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Cases, ConfirmationTexts,
                         ::testing::Values(TextCase{"homeFolder", "home", "folder", false},
                                           TextCase{"homeNothing", "home", "nothing", true},
                                           TextCase{"homeFile", "home", "file", false},
                                           TextCase{"outsideFolder", "outside", "folder", false},
                                           TextCase{"outsideNothing", "outside", "nothing", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderPicking, UseThisFolderStoresTheTildeFormWithADefaultEntryAndRecordsIt) {
    // With the entry gone, accepting has to create one. That is why its onByDefault and album can
    // be compared with the defaults below.
    model->changeSettings([](AppSettings& s) { s.destinations.remove(DestinationKind::dropbox); });
    const QString path = home() + "/Dropbox/Screenshots";
    DeckQuestion* box = FolderPicker::confirm(DestinationKind::dropbox, path, *model, window.get());
    ASSERT_NE(box, nullptr);
    button(box, FolderPicker::useThisFolder)->click();
    ASSERT_TRUE(processUntil([&] { return saved().destinations.contains(DestinationKind::dropbox); }));
    const DestinationSettings entry = saved().destinations.value(DestinationKind::dropbox);
    EXPECT_EQ(entry.folderPath, "~/Dropbox/Screenshots");
    EXPECT_EQ(entry.onByDefault,
              AppSettings::defaultDestinations().value(DestinationKind::dropbox).onByDefault);
    EXPECT_EQ(entry.album, AppSettings::defaultDestinations().value(DestinationKind::dropbox).album);
    const auto recorded = events("destination-folder");
    // An ASSERT, because the lines after it index the first event.
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].value("kind").toString(), "dropbox");
    EXPECT_EQ(recorded[0].value("path").toString(), "~/Dropbox/Screenshots");
}

TEST_F(FolderPicking, AFolderOutsideHomeIsStoredInFullAndTheSameFolderAgainIsRecordedAgain) {
    const QString path = scratch() + "/Elsewhere";
    // In the second round the settings already hold this very path. The stored value stays the
    // same, yet a second event is expected, so recording must not depend on a change.
    for (int round = 0; round < 2; ++round) {
        DeckQuestion* box = FolderPicker::confirm(DestinationKind::folder, path, *model, window.get());
        ASSERT_NE(box, nullptr);
        button(box, FolderPicker::useThisFolder)->click();
        // The sheet has to be gone before the next round, since confirm returns null while one is
        // up.
        ASSERT_TRUE(noSheet<DeckQuestion>());
    }
    EXPECT_EQ(saved().destination(DestinationKind::folder).folderPath, path);
    EXPECT_EQ(events("destination-folder").size(), 2);
}

TEST_F(FolderPicking, CancelChangesNothingAndRecordsNothing) {
    const AppSettings before = model->settings();
    DeckQuestion* box =
        FolderPicker::confirm(DestinationKind::folder, home() + "/Shots", *model, window.get());
    ASSERT_NE(box, nullptr);
    button(box, "Cancel")->click();
    ASSERT_TRUE(noSheet<DeckQuestion>());
    EXPECT_EQ(model->settings(), before);
    EXPECT_TRUE(events("destination-folder").isEmpty());
}

// A place that must be refused and the exact sentence the sheet must show for it.
struct RefusalCase {
    const char* name;
    const char* where; // "inbox", "recent" or "relative"
    const char* sentence;
};

class FolderRefusals : public PaneFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FolderRefusals, AreShownWithTheFolderSentenceAndStoreNothing) {
    const RefusalCase c = GetParam();
    const QString where = QString::fromUtf8(c.where);
    // The inbox row uses a subfolder, so a check for equality with the inbox alone would not pass;
    // the recent row uses the folder itself. "Shots/Here" has no leading slash, which makes it
    // relative.
    const QString path = where == "inbox"    ? Paths::inbox() + "/Sub"
                         : where == "recent" ? Paths::recent()
                                             : QStringLiteral("Shots/Here");
    const AppSettings before = model->settings();
    DeckQuestion* box = FolderPicker::confirm(DestinationKind::folder, path, *model, window.get());
    // A refused folder still gets a sheet. Null means that no sheet could be put up, as the test
    // with no window shows.
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QString::fromUtf8(c.sentence));
    EXPECT_EQ(box->buttons().size(), 1);
    // With a single button, and that one not the accepting one, the sheet offers no way to store
    // the folder.
    EXPECT_EQ(button(box, FolderPicker::useThisFolder), nullptr);
    box->buttons().first()->click();
    ASSERT_TRUE(noSheet<DeckQuestion>());
    EXPECT_EQ(model->settings(), before);
    EXPECT_TRUE(events("destination-folder").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Places, FolderRefusals,
    ::testing::Values(
        RefusalCase{
            "insideInbox", "inbox",
            "The folder is inside Vantrel's own folders. Choose another in Settings → Destinations."},
        RefusalCase{
            "recent", "recent",
            "The folder is inside Vantrel's own folders. Choose another in Settings → Destinations."},
        RefusalCase{"relative", "relative",
                    "The folder is not a full path. Choose one in Settings → Destinations."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderPicking, WithNoWindowOrASheetAlreadyUpNothingIsShown) {
    DeckQuestion* first = FolderPicker::confirm(DestinationKind::folder, home() + "/A", *model, window.get());
    ASSERT_NE(first, nullptr);
    // The first sheet must really be on screen before the checks that depend on a sheet being up.
    ASSERT_TRUE(processUntil([&] { return first->isVisible(); }));
    EXPECT_TRUE(FolderPicker::showsSheet(window.get()));
    // While a sheet is up, confirm answers null and pick answers false, and neither replaces or
    // queues behind the first.
    EXPECT_EQ(FolderPicker::confirm(DestinationKind::folder, home() + "/B", *model, window.get()), nullptr);
    EXPECT_FALSE(FolderPicker::pick(DestinationKind::folder, std::nullopt, *model, window.get()));
    // Cleared away first, so that the refusals below come from the hidden window and not from a
    // sheet still standing.
    button(first, "Cancel")->click();
    ASSERT_TRUE(noSheet<DeckQuestion>());

    window->hide();
    pump();
    EXPECT_EQ(FolderPicker::confirm(DestinationKind::folder, home() + "/C", *model, window.get()), nullptr);
    EXPECT_FALSE(FolderPicker::pick(DestinationKind::folder, std::nullopt, *model, window.get()));
    // A null window is accepted as an argument and gives the same answer as a hidden one.
    EXPECT_EQ(FolderPicker::confirm(DestinationKind::folder, home() + "/C", *model, nullptr), nullptr);
    EXPECT_TRUE(noSheet<DeckQuestion>());
    EXPECT_TRUE(noSheet<QFileDialog>());
    // None of the paths tried above, A, B or C, may have reached the settings.
    EXPECT_FALSE(model->settings().destination(DestinationKind::folder).folderPath);
}

// Types a folder into the chooser and presses its "Choose" button.
void choose(QFileDialog* dialog, const QString& folder) {
    // The object name belongs to Qt's own widget dialog, so this lookup works only when the
    // chooser is not a native one. A failed ASSERT leaves just this helper, and the calling test
    // goes on.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(folder);
    auto* box = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    // Found by its standard id rather than its label, so the label can be checked separately.
    QPushButton* accept = box->button(QDialogButtonBox::Open);
    ASSERT_NE(accept, nullptr);
    EXPECT_EQ(accept->text(), "Choose");
    QTest::mouseClick(accept, Qt::LeftButton);
}

TEST_F(FolderPicking, TheChooserIsASheetAndAChosenHomeFolderIsStoredWithTilde) {
    // The folder must exist beforehand: in Directory mode QFileDialog does not accept a name that
    // is not there.
    ASSERT_TRUE(QDir().mkpath(home() + "/Pictures/Shots"));
    ASSERT_TRUE(FolderPicker::pick(DestinationKind::folder, std::nullopt, *model, window.get()));
    QFileDialog* dialog = sheet<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(processUntil([&] { return dialog->isVisible(); }));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), window.get());
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(dialog->windowTitle(), "Choose the folder Vantrel copies shots into.");
    choose(dialog, home() + "/Pictures/Shots");
    // Accepting the chooser stores nothing by itself. It leads to the same confirmation sheet, and
    // only that sheet's button writes the path.
    DeckQuestion* box = sheet<DeckQuestion>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->informativeText().startsWith("~/Pictures/Shots\n\n"));
    QTest::mouseClick(button(box, FolderPicker::useThisFolder), Qt::LeftButton);
    ASSERT_TRUE(processUntil([&] {
        return saved().destination(DestinationKind::folder).folderPath == QStringLiteral("~/Pictures/Shots");
    }));
    // Choosing and confirming together leave one event, not one for each step.
    EXPECT_EQ(events("destination-folder").size(), 1);
}

TEST_F(FolderPicking, TheChooserStartsBesideTheSuggestionAndCancelLeavesNoTrace) {
    // Screenshots is deliberately absent: the suggestion is Dropbox/Screenshots under home, and
    // the chooser must open in its parent, Dropbox.
    ASSERT_TRUE(QDir().mkpath(home() + "/Dropbox"));
    const auto suggestion = FolderPicker::suggestion(DestinationKind::dropbox);
    ASSERT_TRUE(suggestion);
    ASSERT_TRUE(FolderPicker::pick(DestinationKind::dropbox, suggestion, *model, window.get()));
    QFileDialog* dialog = sheet<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QDir::cleanPath(dialog->directory().absolutePath()), QDir::cleanPath(home() + "/Dropbox"));
    const AppSettings before = model->settings();
    dialog->reject();
    // Rejecting the chooser ends the matter, with no confirmation sheet following it.
    EXPECT_TRUE(noSheet<DeckQuestion>());
    EXPECT_EQ(model->settings(), before);
    EXPECT_TRUE(events("destination-folder").isEmpty());
}

} // namespace
