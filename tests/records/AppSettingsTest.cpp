/*
 * Checks how settings travel between JSON and AppSettings, and what is lost on the way. Text goes
 * through the decode helpers to fromJson, where an unusable value falls back to its default while
 * the rest is kept; toJson is checked by decoding its result again. droppedKeys names the stored
 * values that such a reading loses, and merged carries a change over to another value. The fixture
 * tests run the same decoding through a JSONStore on a settings file in temporary folders, where
 * text that is no JSON object is set aside. custom() is the full value several comparisons lean
 * on.
 */
#include "JsonText.h"
#include "TestEnv.h"

#include "records/AppSettings.h"
#include "records/IsoDate.h"
#include "records/Paths.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

namespace {

AppSettings decode(const QJsonObject& object) {
    const std::optional<AppSettings> s = AppSettings::fromJson(QJsonDocument(object));
    EXPECT_TRUE(s);
    return s.value_or(AppSettings());
}

AppSettings decode(const char* json) {
    return decode(jsonValue(json).toObject());
}

// A value whose every field differs from its default.
AppSettings custom() {
    AppSettings s;
    s.appearance = Appearance::dark;
    s.showInDock = false;
    s.launchAtLogin = true;
    s.routeMacShortcuts = false;
    // A whole second in UTC: the written text carries no milliseconds, so a fraction here would
    // break the round trip.
    s.pausedUntil = QDateTime(QDate(2026, 3, 1), QTime(9, 15, 2), Qt::UTC);
    s.previousScreenshotLocation = "/home/u/Desktop";
    s.previousShowThumbnail = false;
    s.routeRecordings = false;
    s.previousRecordingLocation = "/home/u/Movies";
    s.hideMacThumbnail = false;
    s.captureSelectionKeys = KeyCombo(21, KeyCombo::shift | KeyCombo::command);
    s.captureWindowKeys = KeyCombo(22, KeyCombo::control);
    s.captureScreenKeys = KeyCombo(20, KeyCombo::option);
    s.clipboardForm = ClipboardForm::path;
    s.pasteOtherEnabled = false;
    s.pasteOtherKeys = KeyCombo(8, KeyCombo::command);
    s.cardSeconds = 12;
    s.cardCorner = HUDCorner::topLeft;
    s.playSound = true;
    s.destinations[DestinationKind::folder] = DestinationSettings(true, QString("~/Shots"), "");
    s.destinations[DestinationKind::photos] = DestinationSettings(false, std::nullopt, "Other");
    s.cardDefaults = CardDefaults::lastShot;
    s.link.endpoint = "https://s3.example.com";
    s.link.bucket = "b";
    s.link.region = "eu-west-1";
    s.logLock = LogLockSettings{false, 60};
    s.keepMode = KeepMode::last;
    // Must be at least 1, since with a stored keepMode a value of 0 is read back as 7.
    s.keepRecentDays = 14;
    s.keepRecentCount = 50;
    s.keepLogDays = 30;
    s.reportSendingAllowed = true;
    s.downloadUpdatesAutomatically = true;
    s.installUpdatesAutomatically = true;
    s.updateSwitchesMigrated = true;
    s.hasSeenWelcome = true;
    s.welcomeStep = 3;
    return s;
}

// Values of the wrong type (or an invalid value of the right type) for a key whose good value is
// `good`.
QList<QJsonValue> badValuesFor(const QString& key, const QJsonValue& good) {
    // Null is tried for each key, the optional ones included, where it reads as absent.
    QList<QJsonValue> bad{QJsonValue::Null};
    switch (good.type()) {
    case QJsonValue::Bool:
        bad << 1 << "true" << QJsonObject{};
        break;
    case QJsonValue::Double:
        // 6.5 is no whole number and 1e19 is beyond the largest qint64, about 9.22e18; both must
        // be refused, not rounded or clamped.
        bad << "6" << 6.5 << true << 1e19 << QJsonArray{1};
        break;
    case QJsonValue::String:
        bad << 5 << false << QJsonObject{};
        break;
    case QJsonValue::Object:
        bad << "x" << QJsonArray{} << 5;
        break;
    default:
        break;
    }
    // Names are matched by exact case, so "Dark" is as unknown as "". keepMode is not in this
    // list; KeepCarryOverTest covers its names.
    if (QStringList{"appearance", "clipboardForm", "cardCorner", "cardDefaults"}.contains(key))
        bad << "Dark"
            << "TopLeft"
            << "";
    // The first is no date, the second has a blank in place of the T and no zone, and the third
    // has no time.
    if (key == "pausedUntil")
        bad << "tomorrow"
            << "2026-03-01 09:15:02"
            << "2026-03-01";
    // A combination needs both numbers: the first has no modifiers, 70000 does not fit in 16 bits
    // (at most 65535), and modifiers cannot be negative.
    if (key.endsWith("Keys"))
        bad << QJsonObject{{"keyCode", 9}} << QJsonObject{{"keyCode", 70000}, {"modifiers", 0}}
            << QJsonObject{{"keyCode", 9}, {"modifiers", -1}};
    if (key == "destinations") bad << QJsonObject{{"photos", 5}} << QJsonObject{{"folder", QJsonArray{}}};
    // One bad field inside the gate resets both of its fields, here to {true, 300}.
    if (key == "logLock") bad << QJsonObject{{"graceSeconds", "60"}} << QJsonObject{{"askToUnlock", 0}};
    return bad;
}

// Gives each test stores on the settings file of its temporary folders and a view of the copies
// set aside beside it. Each settingsStore call makes a new store for the path valid at that
// moment, unlike the shared AppSettings::store(), which keeps its first path.
class AppSettingsTest : public TempFolders {
protected:
    JSONStore<AppSettings> settingsStore() const {
        return JSONStore<AppSettings>(Paths::settings(), [] { return AppSettings(); });
    }
    QStringList brokenCopies() const {
        return QDir(support()).entryList({"settings.broken-*"}, QDir::Files, QDir::Name);
    }
};

} // namespace

TEST(AppSettingsDefaults, DefaultsAndDerivedValues) {
    const AppSettings s;
    EXPECT_EQ(s.appearance, Appearance::system);
    EXPECT_TRUE(s.showInDock && s.routeMacShortcuts && s.routeRecordings && s.hideMacThumbnail);
    EXPECT_EQ(s.pasteOtherKeys, AppSettings::defaultPasteOtherKeys());
    EXPECT_EQ(s.pasteOtherKeys, KeyCombo(9, 0x1C0000));
    EXPECT_EQ(s.pasteOtherKeys.display(), "⌃⌥⌘V");
    EXPECT_EQ(s.cardSeconds, 6);
    EXPECT_EQ(s.keepRecentDays, 7);
    EXPECT_EQ(s.keepLogDays, 90);
    EXPECT_EQ(s.link.region, "auto");
    EXPECT_EQ(s.logLock, (LogLockSettings{true, 300}));
    EXPECT_EQ(s.destinations, AppSettings::defaultDestinations());
    EXPECT_EQ(AppSettings::defaultDestinations().size(), 6);
    EXPECT_EQ(s.destination(DestinationKind::photos),
              DestinationSettings(true, std::nullopt, "Screenshots"));
    EXPECT_EQ(s.defaultsOn(), QSet<DestinationKind>({DestinationKind::clipboard, DestinationKind::photos}));
}

TEST(AppSettingsDefaults, DestinationFallsBackForMissingKinds) {
    AppSettings s;
    // The map holds link alone. Photos and clipboard are answered from the defaults, so
    // defaultsOn() gives the two default kinds plus link.
    s.destinations = {{DestinationKind::link, DestinationSettings(true, std::nullopt, "")}};
    EXPECT_EQ(s.destination(DestinationKind::photos).album, "Screenshots");
    EXPECT_EQ(s.defaultsOn(), QSet<DestinationKind>({DestinationKind::clipboard, DestinationKind::photos,
                                                     DestinationKind::link}));
    // Indexing adds a clipboard entry, and from then on that stored entry counts instead of the
    // default one.
    s.destinations[DestinationKind::clipboard].onByDefault = false;
    EXPECT_FALSE(s.defaultsOn().contains(DestinationKind::clipboard));
}

TEST(AppSettingsDecoding, EmptyObjectGivesTheDefaults) {
    EXPECT_EQ(decode("{}"), AppSettings());
}

TEST(AppSettingsDecoding, OnlyANonObjectTopLevelFails) {
    // Qt's JSON documents hold an array or an object, so the three plain values reach fromJson as
    // a null document, which must fail like an array does.
    for (const char* json : {"[]", "[{}]", "5", "\"x\"", "null"}) {
        QString error;
        EXPECT_EQ(AppSettings::fromJson(QJsonDocument::fromJson(json), &error), std::nullopt) << json;
    }
    QString error;
    EXPECT_EQ(AppSettings::fromJson(QJsonDocument::fromJson("[1]"), &error), std::nullopt);
    EXPECT_FALSE(error.isEmpty());
}

TEST(AppSettingsDecoding, EncodingWritesEveryFieldAndRoundTrips) {
    const AppSettings s = custom();
    const QJsonObject o = s.toJson().object();
    // All optional values are set in custom(), so this is the full key count. A new field changes
    // it, and also the 26 of the next test unless the field is optional.
    EXPECT_EQ(o.size(), 33);
    EXPECT_EQ(o.value("pausedUntil"), "2026-03-01T09:15:02Z");
    EXPECT_EQ(o.value("keepMode"), "last");
    EXPECT_EQ(o.value("destinations").toObject().keys(),
              QStringList({"clipboard", "dropbox", "folder", "icloud", "link", "photos"}));
    EXPECT_EQ(decode(o), s);
}

TEST(AppSettingsDecoding, AbsentOptionalsAreNotWritten) {
    const QJsonObject o = AppSettings().toJson().object();
    // The 33 keys of a full value less the seven optional ones listed below.
    EXPECT_EQ(o.size(), 26);
    for (const char* key :
         {"pausedUntil", "previousScreenshotLocation", "previousShowThumbnail", "previousRecordingLocation",
          "captureSelectionKeys", "captureWindowKeys", "captureScreenKeys"})
        EXPECT_FALSE(o.contains(key)) << key;
    EXPECT_EQ(decode(o), AppSettings());
}

// What may be lost: the 750 milliseconds are cut off, not rounded up to 09:15:03; 0 days reads
// back as 7; and a map of one entry comes back with all six kinds.
TEST(AppSettingsDecoding, RoundTripLosesOnlyWhatItMay) {
    AppSettings s;
    s.pausedUntil = QDateTime(QDate(2026, 3, 1), QTime(9, 15, 2, 750), Qt::UTC);
    s.keepRecentDays = 0;
    s.destinations = {{DestinationKind::folder, DestinationSettings(true, QString("/x"), "")}};
    const AppSettings back = decode(s.toJson().object());
    EXPECT_EQ(back.pausedUntil, QDateTime(QDate(2026, 3, 1), QTime(9, 15, 2), Qt::UTC));
    EXPECT_EQ(back.keepRecentDays, 7);
    EXPECT_EQ(back.destinations.size(), 6);
    EXPECT_EQ(back.destination(DestinationKind::folder), DestinationSettings(true, QString("/x"), ""));
    EXPECT_EQ(back.destination(DestinationKind::photos).album, "Screenshots");
}

// Every key of a full file, given each bad value in turn, falls back alone: the result equals the
// file with that one key set to its default (or left out), and differs from the full value.
TEST(AppSettingsDecoding, EachBadKeyFallsBackAlone) {
    const AppSettings full = custom();
    const QJsonObject good = full.toJson().object();
    const QJsonObject defaults = AppSettings().toJson().object();
    for (auto it = good.begin(); it != good.end(); ++it) {
        QJsonObject reset = good;
        if (defaults.contains(it.key()))
            reset.insert(it.key(), defaults.value(it.key()));
        else
            reset.remove(it.key());
        const AppSettings expected = decode(reset);
        // Guards the loop itself: were custom() to leave a field at its default, or operator== to
        // skip it, a bad value could not be told from a good one.
        EXPECT_NE(expected, full) << "field not compared: " << it.key().toStdString();
        for (const QJsonValue& bad : badValuesFor(it.key(), it.value())) {
            QJsonObject broken = good;
            broken.insert(it.key(), bad);
            EXPECT_EQ(decode(broken), expected)
                << it.key().toStdString() << " = " << QJsonDocument(QJsonArray{bad}).toJson().toStdString();
        }
        QJsonObject missing = good;
        missing.remove(it.key());
        EXPECT_EQ(decode(missing), expected) << it.key().toStdString() << " missing";
    }
}

struct KeepCase {
    const char* json;
    KeepMode mode;
    qint64 days;
};

class KeepCarryOverTest : public ::testing::TestWithParam<KeepCase> {};

// The two keys depend on each other. With no usable mode, 0 days means never and the day count
// becomes 7, while other whole numbers are kept and the mode is keep. With a usable mode, the mode
// stands and a day count below 1 becomes 7.
TEST_P(KeepCarryOverTest, ModeAndDaysAreReadTogether) {
    const AppSettings s = decode(GetParam().json);
    EXPECT_EQ(s.keepMode, GetParam().mode) << GetParam().json;
    EXPECT_EQ(s.keepRecentDays, GetParam().days) << GetParam().json;
}

// "always" is read as keep, so its 0 days turns into 7, but a keepMode of 2 is ignored and the
// same 0 then means never. The text "0" and the number 0.5 are not zero, so they leave the mode at
// keep.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeepCarryOverTest,
    ::testing::Values(KeepCase{"{}", KeepMode::keep, 7},
                      KeepCase{R"({"keepRecentDays":0})", KeepMode::never, 7},
                      KeepCase{R"({"keepRecentDays":0.0})", KeepMode::never, 7},
                      KeepCase{R"({"keepRecentDays":-3})", KeepMode::keep, -3},
                      KeepCase{R"({"keepRecentDays":14})", KeepMode::keep, 14},
                      KeepCase{R"({"keepRecentDays":"0"})", KeepMode::keep, 7},
                      KeepCase{R"({"keepRecentDays":0.5})", KeepMode::keep, 7},
                      KeepCase{R"({"keepMode":"last","keepRecentDays":0})", KeepMode::last, 7},
                      KeepCase{R"({"keepMode":"last","keepRecentDays":-2})", KeepMode::last, 7},
                      KeepCase{R"({"keepMode":"last","keepRecentDays":1})", KeepMode::last, 1},
                      KeepCase{R"({"keepMode":"discard"})", KeepMode::discard, 7},
                      KeepCase{R"({"keepMode":"whenTicked","keepRecentDays":30})", KeepMode::discard, 30},
                      KeepCase{R"({"keepMode":"always","keepRecentDays":0})", KeepMode::keep, 7},
                      KeepCase{R"({"keepMode":"sometimes","keepRecentDays":3})", KeepMode::keep, 3},
                      KeepCase{R"({"keepMode":"never","keepRecentDays":5})", KeepMode::never, 5},
                      KeepCase{R"({"keepMode":2,"keepRecentDays":0})", KeepMode::never, 7},
                      KeepCase{R"({"keepMode":null,"keepRecentDays":-1})", KeepMode::keep, -1}));

// An entry is replaced, not merged: photos with onByDefault alone loses its default album
// "Screenshots" and ends with an empty one. The logLock gate differs, as {"graceSeconds":60} keeps
// askToUnlock at its default of true.
TEST(AppSettingsDecoding, DestinationsReplaceWholeEntriesOfKnownKinds) {
    const AppSettings photosOff = decode(R"({"destinations":{"photos":{"onByDefault":false}}})");
    EXPECT_EQ(photosOff.destination(DestinationKind::photos), DestinationSettings(false, std::nullopt, ""));
    for (DestinationKind k : allCases<DestinationKind>())
        if (k != DestinationKind::photos) {
            EXPECT_EQ(photosOff.destinations.value(k), AppSettings::defaultDestinations().value(k));
        }
    EXPECT_EQ(photosOff.defaultsOn(), QSet<DestinationKind>({DestinationKind::clipboard}));

    const AppSettings dropped =
        decode(R"({"destinations":{"Photos":{"onByDefault":false},"ftp":{},"link":{"onByDefault":true}}})");
    EXPECT_EQ(dropped.destinations.size(), 6);
    EXPECT_TRUE(dropped.destination(DestinationKind::photos).onByDefault);
    EXPECT_TRUE(dropped.destination(DestinationKind::link).onByDefault);
    const QJsonObject written = dropped.toJson().object().value("destinations").toObject();
    EXPECT_FALSE(written.contains("Photos") || written.contains("ftp"));

    // One entry that is not an object (even under an unknown name) keeps all six defaults.
    for (const char* json : {R"({"destinations":{"link":{"onByDefault":true},"photos":5}})",
                             R"({"destinations":{"link":{"onByDefault":true},"zzz":"x"}})",
                             R"({"destinations":[{"onByDefault":true}]})"})
        EXPECT_EQ(decode(json).destinations, AppSettings::defaultDestinations()) << json;
}

TEST(AppSettingsDecoding, ValuesAreTakenAsStoredWithoutRanges) {
    const AppSettings s =
        decode(R"({"cardSeconds":5,"welcomeStep":9,"appearance":"System","cardCorner":"topLeft",
        "pasteOtherKeys":{"keyCode":1,"modifiers":1114112},"captureWindowKeys":{"keyCode":70000,"modifiers":0},
        "captureScreenKeys":{"keyCode":0,"modifiers":0},"link":{"region":""},"logLock":{"graceSeconds":60},
        "pausedUntil":"2026-03-01T10:15:02+01:00","unknownKey":[1,2]})");
    EXPECT_EQ(s.cardSeconds, 5); // no choice of the settings window, but a countdown the card can run
    EXPECT_EQ(s.welcomeStep, 9);
    EXPECT_EQ(s.appearance, Appearance::system);
    EXPECT_EQ(s.cardCorner, HUDCorner::topLeft);
    // 1114112 is 0x110000: the caps lock bit 0x10000 plus 0x100000.
    EXPECT_EQ(s.pasteOtherKeys.modifiers, 0x110000u); // caps lock bit kept as stored
    EXPECT_EQ(s.captureWindowKeys, std::nullopt);
    // Zero is a usable key code, and zero modifiers are too, so this differs from having no
    // combination.
    EXPECT_EQ(s.captureScreenKeys, KeyCombo(0, 0));
    EXPECT_EQ(s.link.region, "");
    EXPECT_EQ(s.link.effectiveRegion(), "auto");
    EXPECT_EQ(s.link.endpoint, "");
    EXPECT_EQ(s.logLock, (LogLockSettings{true, 60}));
    // 10:15:02 at +01:00 is 09:15:02 UTC.
    EXPECT_EQ(s.pausedUntil, QDateTime(QDate(2026, 3, 1), QTime(9, 15, 2), Qt::UTC));

    // Half a combination is not completed with the default modifiers; its key code is discarded as
    // well.
    EXPECT_EQ(decode(R"({"pasteOtherKeys":{"keyCode":1}})").pasteOtherKeys,
              AppSettings::defaultPasteOtherKeys());
    EXPECT_EQ(decode(R"({"logLock":{"graceSeconds":"60","askToUnlock":false}})").logLock, LogLockSettings());
    EXPECT_EQ(decode(R"({"link":"https://x","cardSeconds":"8"})"), AppSettings());
}

// The countdown and the Shot Log's grace have ranges; a stored value outside its range is one the
// file cannot use: the countdown takes its default, and the gate as a whole takes its default (as
// for a grace of the wrong type), so the log never stays open longer than asked for.
TEST(AppSettingsDecoding, CountdownAndGraceOutsideTheirRangesTakeTheDefaults) {
    struct Case {
        const char* stored;
        qint64 cardSeconds;
        LogLockSettings lock;
        QStringList dropped;
    };
    // The first two rows hold both ends of each range, 1 and 3600 for the countdown, 0 and 86400
    // for the grace; the others lie just outside or far beyond. An unusable grace drops
    // askToUnlock as well, yet the last row names the grace alone because its text has no
    // askToUnlock.
    const QList<Case> cases{
        {R"({"cardSeconds":1,"logLock":{"askToUnlock":false,"graceSeconds":0}})", 1, {false, 0}, {}},
        {R"({"cardSeconds":3600,"logLock":{"askToUnlock":false,"graceSeconds":86400}})", 3600, {false, 86400}, {}},
        {R"({"cardSeconds":0})", 6, {}, {"cardSeconds"}},
        {R"({"cardSeconds":-5})", 6, {}, {"cardSeconds"}},
        {R"({"cardSeconds":3601})", 6, {}, {"cardSeconds"}},
        {R"({"cardSeconds":-9223372036854775808})", 6, {}, {"cardSeconds"}},
        {R"({"logLock":{"askToUnlock":false,"graceSeconds":-1}})", 6, {true, 300},
         {"logLock.askToUnlock", "logLock.graceSeconds"}},
        {R"({"logLock":{"askToUnlock":false,"graceSeconds":-300}})", 6, {true, 300},
         {"logLock.askToUnlock", "logLock.graceSeconds"}},
        {R"({"logLock":{"graceSeconds":86401}})", 6, {true, 300}, {"logLock.graceSeconds"}},
    };
    for (const Case& c : cases) {
        const AppSettings s = decode(c.stored);
        EXPECT_EQ(s.cardSeconds, c.cardSeconds) << c.stored;
        EXPECT_EQ(s.logLock, c.lock) << c.stored;
        // The next save would lose the value, so the settings file keeps a copy of it.
        QStringList dropped = AppSettings::droppedKeys(jsonValue(c.stored).toObject());
        dropped.sort();
        EXPECT_EQ(dropped, c.dropped) << c.stored;
    }
}

TEST(AppSettingsDecoding, EqualityTakesEveryField) {
    AppSettings a, b;
    b.welcomeStep = 1;
    EXPECT_NE(a, b);
    b = a;
    b.pausedUntil = QDateTime(QDate(2026, 1, 1), QTime(1, 0), Qt::UTC);
    // 02:00 at an offset of 3600 seconds is 01:00 UTC.
    a.pausedUntil = QDateTime(QDate(2026, 1, 1), QTime(2, 0), Qt::OffsetFromUTC, 3600);
    EXPECT_EQ(a, b); // the same instant
}

TEST_F(AppSettingsTest, SavedSettingsLoadBack) {
    const auto store = settingsStore();
    EXPECT_EQ(store.load(), AppSettings()); // no file yet
    store.save(custom());
    EXPECT_EQ(store.load(), custom());
    // A missing file is not a broken one: neither load has set a copy aside.
    EXPECT_TRUE(brokenCopies().isEmpty());
    const QByteArray text = TestFiles::read(Paths::settings());
    EXPECT_LT(text.indexOf("\"appearance\""), text.indexOf("\"welcomeStep\"")); // sorted keys
}

// WithParamInterface adds the parameter to a class that already derives from testing::Test;
// TestWithParam would bring in a second Test base.
class UndecodableSettingsTest : public AppSettingsTest, public ::testing::WithParamInterface<const char*> {};

// Loading itself moves the file: afterwards its path is free, one settings.broken- copy holds the
// same bytes, and one settings-unreadable event is found.
TEST_P(UndecodableSettingsTest, FileIsSetAsideUnchangedAndGivesDefaults) {
    const QByteArray bytes(GetParam());
    ASSERT_TRUE(TestFiles::write(Paths::settings(), bytes));
    EXPECT_EQ(settingsStore().load(), AppSettings());
    EXPECT_FALSE(QFileInfo::exists(Paths::settings()));
    const QStringList copies = brokenCopies();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(TestFiles::read(support() + "/" + copies.first()), bytes);
    EXPECT_EQ(events("settings-unreadable").size(), 1);
}

// Besides other top-level values, the list has the byte 0xFF, which UTF-8 does not use, 0xC3
// without its following byte, and an object cut off before its closing brace. An array is refused
// even with a good object inside.
INSTANTIATE_TEST_SUITE_P(Files, UndecodableSettingsTest,
                         ::testing::Values("", "[]", "[{\"cardSeconds\":9}]", "42", "null", "not json",
                                           "{\"album\":\"a\xff\"}", "{\"a\xc3\":1}", "{\"cardSeconds\":9"));

// The counterpart of UndecodableSettingsTest: here the top level is an object, so a bad key falls
// back by itself, and the file stays in place with no copy and no event.
TEST_F(AppSettingsTest, WrongTypedKeysLoadTheRestWithoutSettingAside) {
    ASSERT_TRUE(TestFiles::write(Paths::settings(), R"({"cardSeconds":"9","playSound":true,"appearance":7,
        "destinations":{"folder":{"onByDefault":true,"folderPath":["x"]}},"logLock":[],"welcomeStep":2.5,
        "keepLogDays":45})"));
    AppSettings expected;
    expected.playSound = true;
    // The entry is still an object, so it replaces the default one and loses its bad path alone;
    // the other five kinds keep their defaults.
    expected.destinations[DestinationKind::folder] = DestinationSettings(true, std::nullopt, "");
    expected.keepLogDays = 45;
    EXPECT_EQ(settingsStore().load(), expected);
    EXPECT_TRUE(QFileInfo::exists(Paths::settings()));
    EXPECT_TRUE(brokenCopies().isEmpty());
    EXPECT_TRUE(events("settings-unreadable").isEmpty());
}

// The shared store takes its path when it is first asked for, so nothing earlier in the process
// may have asked for it under another settings path. Changing VANTREL_SUPPORT_DIR then moves
// Paths::settings() but not the store.
TEST_F(AppSettingsTest, TheSharedStoreKeepsItsFirstFile) {
    const QString first = Paths::settings();
    JSONStore<AppSettings>& store = AppSettings::store();
    EXPECT_EQ(store.url(), first);
    qputenv("VANTREL_SUPPORT_DIR", QFile::encodeName(scratch()));
    EXPECT_NE(Paths::settings(), first);
    EXPECT_EQ(AppSettings::store().url(), first);
    EXPECT_EQ(&AppSettings::store(), &store);
}

TEST(AppSettingsDroppedKeys, NamesTheKeysANextSaveWouldLose) {
    struct Case {
        const char* stored;
        QStringList dropped;
    };
    // Results are dotted paths into the stored object. Null is no loss for an optional key, where
    // it means absent, but it is one for cardSeconds. With photos at 5 the whole destinations map
    // falls back, so the good folder.onByDefault is lost and listed too.
    const QList<Case> cases{
        {"{}", {}},
        {R"({"cardSeconds":9,"playSound":true,"appearance":"dark"})", {}},
        {R"({"cardSeconds":"9","playSound":1,"appearance":"Dark"})",
         {"appearance", "cardSeconds", "playSound"}},
        {R"({"welcomeStep":2.5,"keepLogDays":1e19})", {"keepLogDays", "welcomeStep"}},
        {R"({"bogus":1,"cardSecond":4})", {"bogus", "cardSecond"}},
        // Carried over to their present form, so nothing is lost.
        {R"({"keepMode":"always"})", {}},
        {R"({"keepMode":"whenTicked","keepRecentDays":3})", {}},
        {R"({"keepRecentDays":0})", {}},
        {R"({"keepRecentDays":-3})", {}},
        {R"({"pausedUntil":"2026-03-01T10:15:02+01:00","previousScreenshotLocation":null})", {}},
        // Taken as something else, so lost.
        {R"({"keepMode":"keep","keepRecentDays":0})", {"keepRecentDays"}},
        {R"({"keepMode":"sometimes"})", {"keepMode"}},
        {R"({"keepMode":5,"keepRecentDays":"7"})", {"keepMode", "keepRecentDays"}},
        {R"({"pausedUntil":"tomorrow","cardSeconds":null})", {"cardSeconds", "pausedUntil"}},
        {R"({"link":{"region":5,"bucket":"b","extra":true}})", {"link.extra", "link.region"}},
        {R"({"link":"b"})", {"link"}},
        {R"({"logLock":{"graceSeconds":"60","askToUnlock":false}})",
         {"logLock.askToUnlock", "logLock.graceSeconds"}},
        {R"({"destinations":{"Photos":{"onByDefault":true},"folder":{"onByDefault":true,"folderPath":["x"]}}})",
         {"destinations.Photos", "destinations.folder.folderPath"}},
        {R"({"destinations":{"photos":5,"folder":{"onByDefault":true}}})",
         {"destinations.folder.onByDefault", "destinations.photos"}},
        {R"({"captureWindowKeys":{"keyCode":70000,"modifiers":0},"pasteOtherKeys":{"keyCode":8}})",
         {"captureWindowKeys", "pasteOtherKeys.keyCode"}},
    };
    for (const Case& c : cases) {
        QStringList dropped = AppSettings::droppedKeys(jsonValue(c.stored).toObject());
        dropped.sort();
        EXPECT_EQ(dropped, c.dropped) << c.stored;
    }
    // A file this program wrote loses nothing.
    EXPECT_EQ(AppSettings::droppedKeys(custom().toJson().object()), QStringList());
    EXPECT_EQ(AppSettings::droppedKeys(AppSettings().toJson().object()), QStringList());
}

// merged(base, before, after) takes from after the fields that differ from before, and the others
// from base. So the first call gives after whole, and the second, where nothing changed, gives
// base.
TEST(AppSettingsMerge, AChangeIsMadeAgainOnTopOfAnotherValue) {
    // Every field takes part: a change of all of them carries every one over.
    EXPECT_EQ(AppSettings::merged(AppSettings(), AppSettings(), custom()), custom());
    EXPECT_EQ(AppSettings::merged(custom(), AppSettings(), AppSettings()), custom());

    AppSettings before, after, base = custom();
    after.playSound = true;
    after.destinations[DestinationKind::link].onByDefault = true;
    AppSettings expected = custom();
    // destinations counts as one field: turning link on carries the whole map over, so the folder
    // and photos entries set by custom() give way to the defaults.
    expected.destinations = after.destinations;
    EXPECT_EQ(AppSettings::merged(base, before, after), expected);
    EXPECT_TRUE(expected.playSound); // equal in base and after already
}
