/*
 * Checks how settings records are read from JSON and written back, and the small rules they apply
 * to their own values. JSON texts go through jsonValue() into the readers, where an empty optional
 * means that the value was refused. DestinationSettings and LinkSettings replace a bad field by
 * its default and refuse only what is not an object, while LogLockSettings refuses the whole
 * record for one bad field. Round trips through toJson() and fromJson() show that no field is
 * lost. Other tests cover enumeration names, folder addresses and web addresses.
 */
#include "JsonText.h"
#include "TestEnv.h"

#include "records/JsonFields.h"
#include "records/SettingsRecords.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <pwd.h>
#include <unistd.h>

// --- Lenient field reading ---

struct IntegerCase {
    const char* json;
    // Empty when the reader must refuse the value.
    std::optional<qint64> expected;
};

class JsonIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(JsonIntegerTest, AcceptsOnlyExactSigned64BitWholeNumbers) {
    EXPECT_EQ(JsonFields::integer(jsonValue(GetParam().json)), GetParam().expected) << GetParam().json;
}

// The notation does not matter, only the value: 6.0 and 1e3 are whole numbers, 6.5 is not. The two
// limits show that reading is exact. A double cannot hold 9223372036854775807 and would round it
// up to 9223372036854775808, which is one too many and must be refused.
INSTANTIATE_TEST_SUITE_P(Cases, JsonIntegerTest,
                         ::testing::Values(IntegerCase{"6", 6}, IntegerCase{"6.0", 6}, IntegerCase{"-5", -5},
                                           IntegerCase{"0", 0}, IntegerCase{"1", 1},
                                           IntegerCase{"6.5", std::nullopt},
                                           IntegerCase{"\"6\"", std::nullopt},
                                           IntegerCase{"true", std::nullopt},
                                           IntegerCase{"null", std::nullopt}, IntegerCase{"{}", std::nullopt},
                                           IntegerCase{"9223372036854775807", INT64_MAX},
                                           IntegerCase{"-9223372036854775808", INT64_MIN},
                                           IntegerCase{"9223372036854775808", std::nullopt},
                                           IntegerCase{"9.3e18", std::nullopt}, IntegerCase{"1e3", 1000}));

TEST(JsonFieldsTest, BooleansAndStringsTakeOnlyTheirOwnType) {
    EXPECT_EQ(JsonFields::boolean(jsonValue("false")), false);
    EXPECT_EQ(JsonFields::boolean(jsonValue("1")), std::nullopt);
    EXPECT_EQ(JsonFields::boolean(jsonValue("\"true\"")), std::nullopt);
    // An empty text is a value and not a missing one; QString() compares equal to it.
    EXPECT_EQ(JsonFields::string(jsonValue("\"\"")), QString());
    EXPECT_EQ(JsonFields::string(jsonValue("3")), std::nullopt);
    // Undefined is what QJsonObject gives for a key it does not have.
    EXPECT_EQ(JsonFields::string(QJsonValue(QJsonValue::Undefined)), std::nullopt);
}

// --- Enumerations ---

TEST(SettingsEnumTest, CasesAreInDeclarationOrderWithTheirTexts) {
    // Collects the texts in the order allCases() gives, so the two lists below check order,
    // spelling and completeness at once. A new case has to be added to both.
    QStringList raws, labels;
    for (DestinationKind k : allCases<DestinationKind>()) {
        raws << rawValue(k);
        labels << label(k);
    }
    EXPECT_EQ(raws, QStringList({"clipboard", "photos", "folder", "dropbox", "icloud", "link"}));
    EXPECT_EQ(labels, QStringList({"Clipboard", "Photos", "Folder", "Dropbox", "iCloud Drive", "Link"}));
    EXPECT_EQ(symbol(DestinationKind::photos), "photo.on.rectangle.angled");
    EXPECT_EQ(blurb(DestinationKind::folder), "A copy kept in a folder on this computer.");
    EXPECT_EQ(id(DestinationKind::icloud), "icloud");

    EXPECT_EQ(allCases<HUDCorner>().size(), 4u);
    EXPECT_EQ(allCases<HUDCorner>()[2], HUDCorner::topRight);
    EXPECT_EQ(label(Appearance::system), "Match System");
    EXPECT_EQ(label(ClipboardForm::path), "The file's path");
    EXPECT_EQ(label(KeepMode::never), "Never: no checkbox on the card");
    EXPECT_EQ(rawValue(CardDefaults::lastShot), "lastShot");
}

TEST(SettingsEnumTest, EveryCaseRoundTripsThroughItsRawValue) {
    // Takes the list of any of the enumerations and derives the element type from it. Each case
    // goes through its raw text and through JSON, and both ways must lead back to the same case.
    const auto check = [](auto cases) {
        using E = typename decltype(cases)::value_type;
        for (E e : cases) {
            EXPECT_EQ(fromRaw<E>(rawValue(e)), e);
            EXPECT_EQ(enumFromJson<E>(enumToJson(e)), e);
        }
    };
    check(allCases<DestinationKind>());
    check(allCases<Appearance>());
    check(allCases<HUDCorner>());
    check(allCases<ClipboardForm>());
    check(allCases<KeepMode>());
    check(allCases<CardDefaults>());
    QSet<DestinationKind> kinds(allCases<DestinationKind>().begin(), allCases<DestinationKind>().end());
    // A set drops duplicates, so six entries mean that the six kinds differ from one another.
    EXPECT_EQ(kinds.size(), 6);
}

// Upper and lower case count: "icloud" is known and "iCloud" is not, close as it is to the label
// shown to the user.
TEST(SettingsEnumTest, RawValuesMatchExactly) {
    EXPECT_EQ(fromRaw<DestinationKind>("iCloud"), std::nullopt);
    EXPECT_EQ(fromRaw<DestinationKind>("Clipboard"), std::nullopt);
    EXPECT_EQ(fromRaw<DestinationKind>("icloud"), DestinationKind::icloud);
    EXPECT_EQ(fromRaw<HUDCorner>("bottomright"), std::nullopt);
    EXPECT_EQ(fromRaw<Appearance>(""), std::nullopt);
    EXPECT_EQ(enumFromJson<Appearance>(jsonValue("\"Dark\"")), std::nullopt);
    EXPECT_EQ(enumFromJson<Appearance>(jsonValue("2")), std::nullopt);
}

struct KeepCase {
    const char* json;
    // Empty only for JSON that is not a string; an unknown string still gives a mode.
    std::optional<KeepMode> expected;
};

class KeepModeReadingTest : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepModeReadingTest, ReadsOlderNamesAndFallsBackToKeep) {
    EXPECT_EQ(enumFromJson<KeepMode>(jsonValue(GetParam().json)), GetParam().expected) << GetParam().json;
}

// There are three outcomes. Known names are taken, with "always" read as keep and "whenTicked" as
// discard. Any other string among the rows, such as "Never" or an empty one, becomes keep. A
// number or null gives no value at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeepModeReadingTest,
    ::testing::Values(KeepCase{"\"always\"", KeepMode::keep}, KeepCase{"\"whenTicked\"", KeepMode::discard},
                      KeepCase{"\"never\"", KeepMode::never}, KeepCase{"\"last\"", KeepMode::last},
                      KeepCase{"\"discard\"", KeepMode::discard}, KeepCase{"\"Never\"", KeepMode::keep},
                      KeepCase{"\"\"", KeepMode::keep}, KeepCase{"3", std::nullopt},
                      KeepCase{"null", std::nullopt}));

TEST(SettingsEnumTest, KeepModeWritesItsRawValueOnly) {
    EXPECT_EQ(enumToJson(KeepMode::discard), QJsonValue("discard"));
    // The older names are known to enumFromJson() and not to fromRaw(). As writing uses the
    // current raw value, a stored "whenTicked" turns into "discard" when it is written again.
    EXPECT_EQ(fromRaw<KeepMode>("always"), std::nullopt);
}

// --- DestinationSettings ---

TEST(DestinationSettingsTest, EmptyObjectAndWrongTypesTakeDefaults) {
    EXPECT_EQ(DestinationSettings::fromJson(QJsonObject{}), DestinationSettings(false, std::nullopt, ""));
    // Each of the three keys has a wrong type, and each falls back by itself instead of failing
    // the record.
    const auto wrong =
        DestinationSettings::fromJson(jsonValue(R"({"onByDefault":1,"folderPath":7,"album":null})"));
    EXPECT_EQ(wrong, DestinationSettings(false, std::nullopt, ""));
    const auto good =
        DestinationSettings::fromJson(jsonValue(R"({"onByDefault":true,"folderPath":"","album":"A"})"));
    // An empty folderPath is kept as an empty text, which is not the same as no folder.
    EXPECT_EQ(good, DestinationSettings(true, QString(""), "A"));
    EXPECT_EQ(DestinationSettings::fromJson(jsonValue("[]")), std::nullopt);
    EXPECT_EQ(DestinationSettings::fromJson(jsonValue("\"x\"")), std::nullopt);
}

TEST(DestinationSettingsTest, EncodingLeavesOutAnAbsentFolderAndRoundTrips) {
    const DestinationSettings none(true, std::nullopt, "Album");
    // An absent folder leaves its key out instead of writing null. QJsonObject returns its keys
    // sorted, so the order here does not depend on how toJson() inserts them.
    EXPECT_EQ(none.toJson().keys(), QStringList({"album", "onByDefault"}));
    const DestinationSettings some(false, QString("~/Shots"), "");
    EXPECT_EQ(some.toJson().size(), 3);
    EXPECT_EQ(DestinationSettings::fromJson(none.toJson()), none);
    EXPECT_EQ(DestinationSettings::fromJson(some.toJson()), some);
}

TEST(DestinationSettingsTest, FolderURLExpandsTheHomeFolder) {
    EXPECT_EQ(DestinationSettings().folderURL(), std::nullopt);
    const auto url = DestinationSettings(false, QString("~/Shots/Work"), "").folderURL();
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->isLocalFile());
    // The address ends in a slash, which marks it as a folder. For "/srv/a/" below, which already
    // has one, no second slash is added.
    EXPECT_EQ(url->toLocalFile(), QDir::homePath() + "/Shots/Work/");

    EXPECT_EQ(DestinationSettings(false, QString("~"), "").folderURL()->toLocalFile(),
              QDir::homePath() + "/");
    EXPECT_EQ(DestinationSettings(false, QString("/srv/a/"), "").folderURL()->toLocalFile(), "/srv/a/");
    // A name of the form "~user" uses that user's home folder.
    if (const passwd* pw = getpwuid(getuid())) {
        // A bare "~" follows QDir::homePath(), which takes the HOME variable into account, whereas
        // "~user" must give the folder from the user database. The two can differ, so each is
        // compared with its own source.
        const QString user = QString::fromLocal8Bit(pw->pw_name);
        EXPECT_EQ(DestinationSettings(false, "~" + user + "/x", "").folderURL()->toLocalFile(),
                  QFile::decodeName(pw->pw_dir) + "/x/");
    }
}

// --- LinkSettings ---

TEST(LinkSettingsTest, ConfiguredNeedsFourNonBlankFields) {
    LinkSettings link;
    link.endpoint = "https://s3.example.com";
    link.bucket = "shots";
    link.accessKeyID = "AKID";
    link.publicBaseURL = "https://cdn.example.com";
    // Region and prefix are left empty on purpose: neither is needed for isConfigured().
    link.region = "";
    link.prefix = "";
    EXPECT_TRUE(link.isConfigured());
    for (const QString& blank : {QString(""), QString("   "), QString(" \n\t")}) {
        // Starts again from the complete record, so exactly one field is blank in each check.
        LinkSettings l = link;
        l.publicBaseURL = blank;
        EXPECT_FALSE(l.isConfigured()) << blank.toStdString();
        l = link;
        l.bucket = blank;
        EXPECT_FALSE(l.isConfigured());
    }
    EXPECT_FALSE(LinkSettings().isConfigured());
}

// Blanks and tabs are trimmed from the ends, and if nothing remains the region is "auto". A line
// feed is not trimmed, so "\n" counts as text and is returned as it is.
TEST(LinkSettingsTest, EffectiveRegionTrimsBlanksButNotLineBreaks) {
    const auto region = [](const QString& r) {
        LinkSettings l;
        l.region = r;
        return l.effectiveRegion();
    };
    EXPECT_EQ(region("  "), "auto");
    EXPECT_EQ(region(""), "auto");
    EXPECT_EQ(region(" \teu-west-1 "), "eu-west-1");
    EXPECT_EQ(region("\n"), "\n");
    EXPECT_EQ(LinkSettings().effectiveRegion(), "auto");
}

struct WebCase {
    const char* text;
    bool accepted;
};

class WebURLTest : public ::testing::TestWithParam<WebCase> {};

TEST_P(WebURLTest, AcceptsHttpsAnywhereAndHttpOnLoopback) {
    const std::optional<QUrl> url = LinkSettings::webURL(QString::fromUtf8(GetParam().text));
    EXPECT_EQ(url.has_value(), GetParam().accepted) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebURLTest,
    ::testing::Values(WebCase{"https://s3.example.com", true},
                      WebCase{"  HTTPS://Bucket.Example.com/x \n", true},
                      WebCase{"http://127.0.0.1:9000", true}, WebCase{"http://localhost/path", true},
                      WebCase{"HTTP://LOCALHOST:8080", true}, WebCase{"http://[::1]:9000/", true},
                      WebCase{"http://example.com", false}, WebCase{"http://127.0.0.2", false},
                      WebCase{"http://localhost.example.com", false}, WebCase{"bucket", false},
                      WebCase{"ftp://example.com", false}, WebCase{"https://", false},
                      WebCase{"https:///path", false}, WebCase{"mailto:a@example.com", false},
                      WebCase{"", false}, WebCase{"https://exa mple.com", false},
                      WebCase{"file:///etc/passwd", false}));

TEST(LinkSettingsTest, WebURLGivesTheParsedAddress) {
    // The blanks around the address are gone from the result, while its path and query are kept.
    const auto url = LinkSettings::webURL(" https://cdn.example.com/a/b?x=1 ");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "cdn.example.com");
    EXPECT_EQ(url->path(), "/a/b");
    EXPECT_EQ(url->query(), "x=1");
}

TEST(LinkSettingsTest, DecodingKeepsDefaultsKeyByKey) {
    EXPECT_EQ(LinkSettings::fromJson(QJsonObject{}), LinkSettings());
    // A key that is present with an empty text is taken as it is; the keys that are missing keep
    // their defaults.
    const auto onlyRegion = LinkSettings::fromJson(jsonValue(R"({"region":""})"));
    ASSERT_TRUE(onlyRegion);
    EXPECT_EQ(onlyRegion->region, "");
    EXPECT_EQ(onlyRegion->endpoint, "");
    // Three fields have unusable types, yet the bucket beside them is still read.
    const auto mixed =
        LinkSettings::fromJson(jsonValue(R"({"bucket":"b","region":5,"endpoint":null,"prefix":["p"]})"));
    ASSERT_TRUE(mixed);
    LinkSettings expected;
    expected.bucket = "b";
    EXPECT_EQ(*mixed, expected);
    EXPECT_EQ(LinkSettings::fromJson(jsonValue("\"https://x\"")), std::nullopt);

    LinkSettings full;
    full.endpoint = "https://e";
    full.bucket = "b";
    full.region = "r";
    full.accessKeyID = "k";
    full.publicBaseURL = "https://p";
    full.prefix = "shots/";
    // All six fields are written, so the round trip below compares the complete record.
    EXPECT_EQ(full.toJson().size(), 6);
    EXPECT_EQ(LinkSettings::fromJson(full.toJson()), full);
}

// --- LogLockSettings ---

struct LockCase {
    const char* json;
    std::optional<LogLockSettings> expected;
};

class LogLockReadingTest : public ::testing::TestWithParam<LockCase> {};

// Stricter than the records above: a missing or null key takes its default, true or 300, but a
// wrong type or a number out of range refuses the whole record, even if the other key is good.
TEST_P(LogLockReadingTest, MissingKeysDefaultWrongTypesFail) {
    EXPECT_EQ(LogLockSettings::fromJson(jsonValue(GetParam().json)), GetParam().expected) << GetParam().json;
}

// Whole numbers may be written as 60.0, while 60.5 is refused. Both ends of the range belong to
// it: 0 and 86400 are read, -1 and 86401 are not.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogLockReadingTest,
    ::testing::Values(LockCase{"{}", LogLockSettings{true, 300}},
                      LockCase{R"({"askToUnlock":false})", LogLockSettings{false, 300}},
                      LockCase{R"({"graceSeconds":60})", LogLockSettings{true, 60}},
                      LockCase{R"({"askToUnlock":null,"graceSeconds":null})", LogLockSettings{true, 300}},
                      LockCase{R"({"askToUnlock":false,"graceSeconds":60.0})", LogLockSettings{false, 60}},
                      LockCase{R"({"graceSeconds":"60"})", std::nullopt},
                      LockCase{R"({"graceSeconds":60.5})", std::nullopt},
                      // A grace outside 0 to a day is one the file cannot use, like a wrong type.
                      LockCase{R"({"askToUnlock":false,"graceSeconds":0})", LogLockSettings{false, 0}},
                      LockCase{R"({"graceSeconds":86400})", LogLockSettings{true, 86400}},
                      LockCase{R"({"askToUnlock":false,"graceSeconds":-1})", std::nullopt},
                      LockCase{R"({"askToUnlock":false,"graceSeconds":86401})", std::nullopt},
                      LockCase{R"({"askToUnlock":"no"})", std::nullopt}, LockCase{"[]", std::nullopt},
                      LockCase{"true", std::nullopt}));

TEST(LogLockSettingsTest, RoundTrips) {
    // Both values differ from the defaults, so a field lost on the way would come back as true or
    // 300 and fail the comparison.
    const LogLockSettings lock{false, 0};
    EXPECT_EQ(lock.toJson().size(), 2);
    EXPECT_EQ(LogLockSettings::fromJson(lock.toJson()), lock);
}
