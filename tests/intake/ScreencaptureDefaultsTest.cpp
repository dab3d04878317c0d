/*
 * Checks the functions that read and write the com.apple.screencapture preferences, with a JSON
 * file in a temporary folder as the store. Getters are tested against files written by hand,
 * setters by comparing the whole stored object, so a stray key fails too. Setters also record
 * events, which the tests read back in order through their "to" field. One test swaps in an
 * in-memory store for its own scope to see the single set, remove and sync calls.
 */
#include "intake/ScreencaptureDefaults.h"
#include "platform/PreferencesDomain.h"

#include "TestEnv.h"

#include <QDir>
#include <QJsonDocument>

namespace {

using namespace ScreencaptureDefaults;

class ScreencaptureDefaultsTest : public TempFolders {
protected:
    QString file() const { return prefs() + "/com.apple.screencapture.json"; }
    // A failed ASSERT_TRUE leaves only this helper, so the calling test still goes on.
    void store(const QByteArray& json) { ASSERT_TRUE(TestFiles::write(file(), json)); }
    // Content that is not a JSON object parses to an empty one, so an expected QJsonObject() also
    // matches an empty file.
    QJsonObject stored() const { return QJsonDocument::fromJson(TestFiles::read(file())).object(); }
    QStringList tos(const QString& event) const {
        QStringList out;
        for (const QJsonObject& e : events(event))
            out << e.value("to").toString();
        return out;
    }
};

TEST_F(ScreencaptureDefaultsTest, ReadsOnlyValuesOfTheExpectedForm) {
    // Two values of the wrong type surround a good one, which must still be read.
    store(R"({"location": 42, "location-screenrecording": "/r", "show-thumbnail": "yes"})");
    EXPECT_FALSE(location());
    EXPECT_EQ(recordingLocation(), QString("/r"));
    EXPECT_FALSE(showThumbnail());

    // Any number but zero is true, so 0.5 must not be cut to an integer first, which would give
    // false. Text, arrays, null and an absent key give no value, which is not the same as false.
    const struct {
        const char* json;
        std::optional<bool> expected;
    } thumbnails[] = {
        {R"({"show-thumbnail": 0})", false},           {R"({"show-thumbnail": 1})", true},
        {R"({"show-thumbnail": 0.5})", true},          {R"({"show-thumbnail": -3})", true},
        {R"({"show-thumbnail": true})", true},         {R"({"show-thumbnail": false})", false},
        {R"({"show-thumbnail": "1"})", std::nullopt},  {R"({"show-thumbnail": [1]})", std::nullopt},
        {R"({"show-thumbnail": null})", std::nullopt}, {R"({})", std::nullopt},
    };
    for (const auto& t : thumbnails) {
        store(t.json);
        EXPECT_EQ(showThumbnail(), t.expected) << t.json;
    }
}

TEST_F(ScreencaptureDefaultsTest, LocationIsWrittenToBothKeysAndRecorded) {
    setLocation(QStringLiteral("/home/me/Pictures/Vantrel/Inbox"));
    EXPECT_EQ(stored(), (QJsonObject{{"location", "/home/me/Pictures/Vantrel/Inbox"},
                                     {"location-screenshot", "/home/me/Pictures/Vantrel/Inbox"}}));
    EXPECT_EQ(location(), QString("/home/me/Pictures/Vantrel/Inbox"));

    // The empty text is a value; only nothing removes the keys.
    setLocation(QString(""));
    EXPECT_EQ(stored(), (QJsonObject{{"location", ""}, {"location-screenshot", ""}}));
    setLocation(std::nullopt);
    EXPECT_EQ(stored(), QJsonObject());
    EXPECT_FALSE(location());

    // One event for each call, although two keys are written. An empty text and removed keys stay
    // distinct in the record.
    EXPECT_EQ(tos("screencapture-location"),
              (QStringList{"/home/me/Pictures/Vantrel/Inbox", "", "(cleared)"}));
}

TEST_F(ScreencaptureDefaultsTest, TheHomeFolderIsRecordedAsTilde) {
    // Only the event shortens the home folder; the stored value keeps the full path.
    setLocation(QDir::homePath() + "/Desktop");
    EXPECT_EQ(tos("screencapture-location"), QStringList{"~/Desktop"});
    EXPECT_EQ(location(), QDir::homePath() + "/Desktop");
}

TEST_F(ScreencaptureDefaultsTest, RecordingLocationAndThumbnail) {
    // The location must survive every later step, since these setters own other keys.
    store(R"({"location": "/keep"})");
    setRecordingLocation(QStringLiteral("/movies"));
    setShowThumbnail(false);
    EXPECT_EQ(stored(), (QJsonObject{{"location", "/keep"},
                                     {"location-screenrecording", "/movies"},
                                     {"show-thumbnail", false}}));
    // The getter also takes numbers, so it would pass with a stored 0; this pins the stored type.
    EXPECT_TRUE(stored().value("show-thumbnail").isBool());
    EXPECT_EQ(showThumbnail(), false);
    setShowThumbnail(true);
    setShowThumbnail(std::nullopt);
    setRecordingLocation(std::nullopt);
    EXPECT_EQ(stored(), (QJsonObject{{"location", "/keep"}}));
    EXPECT_EQ(tos("screencapture-recording-location"), (QStringList{"/movies", "(cleared)"}));
    EXPECT_EQ(tos("screencapture-thumbnail"), (QStringList{"false", "true", "(cleared)"}));
}

TEST_F(ScreencaptureDefaultsTest, EachSetterWritesThenSynchronisesOnce) {
    MemoryPreferences memory;
    // Declared after memory and so destroyed before it: the store outlives the scope that uses it.
    PreferencesDomain::Scope scope(memory);
    setLocation(QStringLiteral("/in"));
    setLocation(std::nullopt);
    setRecordingLocation(QStringLiteral("/r"));
    setShowThumbnail(true);
    const QString d = "com.apple.screencapture";
    // Both location keys change before the single sync; a sync between them would show as an extra
    // entry.
    EXPECT_EQ(memory.journal(),
              (QStringList{"set " + d + " location", "set " + d + " location-screenshot", "sync " + d,
                           "remove " + d + " location", "remove " + d + " location-screenshot", "sync " + d,
                           "set " + d + " location-screenrecording", "sync " + d,
                           "set " + d + " show-thumbnail", "sync " + d}));
}

TEST_F(ScreencaptureDefaultsTest, ReleaseRecordingLocationOnlyWhenItPointsAtThePath) {
    store(R"({"location-screenrecording": "/elsewhere"})");
    // Another folder is left alone and no event is recorded, even though a replacement is given.
    releaseRecordingLocation("/inbox", QStringLiteral("/movies"));
    EXPECT_EQ(recordingLocation(), QString("/elsewhere"));
    EXPECT_TRUE(events("screencapture-recording-location").isEmpty());

    store(R"({"location-screenrecording": "/inbox"})");
    releaseRecordingLocation("/inbox", std::nullopt);
    EXPECT_FALSE(recordingLocation());
    const QList<QJsonObject> recorded = events("screencapture-recording-location");
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].value("to").toString(), "(cleared)");
    EXPECT_EQ(recorded[0].value("why").toString(), "an earlier build pointed recordings at the inbox");

    store(R"({"location-screenrecording": "/inbox"})");
    releaseRecordingLocation("/inbox", QStringLiteral("/movies"));
    EXPECT_EQ(recordingLocation(), QString("/movies"));
}

TEST_F(ScreencaptureDefaultsTest, SystemDefaultLocationIsTheDesktop) {
    EXPECT_EQ(systemDefaultLocation(), QDir::homePath() + "/Desktop");
}

TEST_F(ScreencaptureDefaultsTest, PathsCompareAsOneCanonicalText) {
    // The root keeps its only slash, a relative path starts at the current folder, and an empty
    // text stays empty instead of becoming the current folder.
    const struct {
        QString in, out;
    } cases[] = {
        {"/a/b/", "/a/b"},
        {"/a//b", "/a/b"},
        {"/a/./c/../b", "/a/b"},
        {"/", "/"},
        {"~/Pictures/", QDir::homePath() + "/Pictures"},
        {"rel/x", QDir::currentPath() + "/rel/x"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canonical(c.in), c.out) << c.in.toStdString();

    store(R"({"location": "/home/me/Pictures/Vantrel/Inbox/"})");
    // Both sides are made canonical: the stored path ends in a slash and the second argument
    // doubles one. Inbox2 rules out a comparison by prefix.
    EXPECT_TRUE(locationIs("/home/me/Pictures/Vantrel/Inbox"));
    EXPECT_TRUE(locationIs("/home/me//Pictures/Vantrel/Inbox"));
    EXPECT_FALSE(locationIs("/home/me/Pictures/Vantrel/Inbox2"));
    // Two empty texts would compare equal, yet an empty setting names no folder, so the answer is
    // false.
    store(R"({"location": ""})");
    EXPECT_FALSE(locationIs(""));
}

} // namespace
