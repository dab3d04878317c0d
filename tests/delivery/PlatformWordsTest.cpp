/*
 * Checks that text meant for the user names no piece of another platform. The first test fixes
 * what PlatformWords::foreignWord finds, the second runs its phrase table and key labels through
 * it, and the third gathers sentences and labels from the router, the destinations and the
 * settings and expects none to hold such a word. The last one covers the default album name and
 * shows that a stored name is kept.
 */
#include "TestEnv.h"

#include "delivery/CloudFolders.h"
#include "delivery/PhotosDestination.h"
#include "delivery/Router.h"
#include "platform/PhotoLibrary.h"
#include "platform/PlatformWords.h"
#include "records/AppSettings.h"
#include "records/SettingsRecords.h"

#include <QJsonObject>

namespace {

// An empty found means that the text holds no foreign word.
struct FoundCase {
    QString text;
    QString found;
};

// Only one word is reported, so the text with both iPhone and iPad expects iPhone. An apostrophe
// ends a word, as in "Mac's", but "Machine" and "iMac-less" do not match.
TEST(PlatformWords, ForeignWordsAreFoundAsWholeWords) {
    for (const FoundCase& c : {
             FoundCase{"Leaves This Mac", "Mac"},
             FoundCase{"the Mac's screenshot keys", "Mac"},
             FoundCase{"Mac Screenshots", "Mac"},
             FoundCase{"iCloud Photos carries the shot to your iPhone and iPad.", "iPhone"},
             FoundCase{"Nothing under ~/Library/Mobile Documents/com~apple~CloudDocs.", "Library/"},
             FoundCase{"Allow it in System Settings \u2192 Privacy & Security \u2192 Photos.", "System Settings"},
             FoundCase{"Press \u2318V to paste.", "\u2318"},
             FoundCase{"Keep it in the Dock.", "Dock"},
             FoundCase{"the menu bar", "menu bar"},
             FoundCase{"Machine, Macro, iMac-less and Docker are other words.", ""},
             FoundCase{"Nothing under ~/Dropbox. Any folder works meanwhile.", ""},
             FoundCase{"Press Ctrl+Shift+4 in Files.", ""},
         }) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(PlatformWords::foreignWord(c.text), c.found);
    }
}

TEST(PlatformWords, TheTableLeavesNoForeignWord) {
    for (const auto& [from, to] : PlatformWords::phrases) {
        SCOPED_TRACE(from);
        // Checks the phrase as say() turns it out, then the table's replacement by itself.
        EXPECT_EQ(PlatformWords::foreignWord(PlatformWords::say(QString::fromUtf8(from))), "");
        EXPECT_EQ(PlatformWords::foreignWord(QString::fromUtf8(to)), "");
    }
    for (const QString& cap : {QStringLiteral("\u2303"), QStringLiteral("\u2325"), QStringLiteral("\u21E7"),
                               QStringLiteral("\u2318")})
        EXPECT_EQ(PlatformWords::foreignWord(PlatformWords::capLabel(cap)), "");
}

class CoreTexts : public TempFolders {};

// The sentences and labels of the core that reach a window, a card or the Shot Log.
TEST_F(CoreTexts, NameNoForeignPiece) {
    QStringList texts;
    // The kinds come from allCases, while the access values and error codes below are listed by
    // hand and need a new entry when one is added.
    for (DestinationKind kind : allCases<DestinationKind>()) {
        texts << label(kind) << blurb(kind);
        // Tries a folder that is missing and one that is not set. Where there is no problem to
        // tell, an empty text is added, which passes.
        for (const QString& folder : {QStringLiteral("/nonexistent/gone/Shots"), QString()})
            texts << Router::folderProblem(folder, kind).value_or(QString());
        texts << Router::timedOut(kind, 90).error.value_or(QString());
    }
    using Access = PhotosDestination::Access;
    for (Access access : {Access::granted, Access::limited, Access::denied, Access::restricted, Access::notAsked})
        texts << PhotosDestination::label(access);
    for (long code : {0L, 3072L, 3114L, 3201L, 3302L, 3303L, 3305L, 3310L, 3311L, -1L})
        texts << PhotosDestination::words(CoreError("x", CoreError::Domain::Photos, code)).value_or(QString());
    texts << CloudFolders::dropboxPlace() << CloudFolders::icloudDrivePlace();
    texts << AppSettings().destination(DestinationKind::photos).album;
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(PlatformWords::foreignWord(text), "");
    }
}

TEST(DefaultAlbum, AFreshInstallsAlbumIsScreenshotsAndAStoredOneStays) {
    EXPECT_EQ(AppSettings::defaultDestinations().value(DestinationKind::photos).album, "Screenshots");
    const QJsonObject stored{
        {"destinations",
         QJsonObject{{"photos", QJsonObject{{"onByDefault", true}, {"album", "Mac Screenshots"}}}}}};
    // The stored name holds a foreign word, yet it is the user's own setting and is not
    // translated.
    EXPECT_EQ(AppSettings::fromJson(stored).destination(DestinationKind::photos).album, "Mac Screenshots");
    EXPECT_EQ(AppSettings::fromJson(QJsonObject{}).destination(DestinationKind::photos).album, "Screenshots");
}

} // namespace
