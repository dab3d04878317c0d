/*
 * Checks how the keys of the three screenshot captures are found and worded. read() looks for a
 * stored symbolic hot-key dictionary in the current preferences domains, and without one it gives
 * the desktop's own shortcuts. parse() turns such a dictionary into a map with an optional key per
 * capture, and caps() and trio() turn that map into key tokens and a phrase. The tests put their
 * preferences in a file under prefs() or in memory through a scope, which has to happen before
 * read() is called.
 */
#include "intake/MacShortcuts.h"
#include "intake/DesktopShortcuts.h"
#include "platform/PreferencesDomain.h"

#include "TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

using MacShortcuts::Capture;

const QString shiftCommand3 = QString::fromUtf8("[[⇧⌘3]]");
const QString shiftCommand4 = QString::fromUtf8("[[⇧⌘4]]");
const QString shiftCommand5 = QString::fromUtf8("[[⇧⌘5]]");

// Builds one hot-key entry in the stored layout. The default is Undefined and not a plain
// QJsonValue(), which would be null: only Undefined leaves the "enabled" key out, and an entry
// without that key has to count as turned on.
QJsonObject entry(const QJsonArray& parameters,
                  const QJsonValue& enabled = QJsonValue(QJsonValue::Undefined)) {
    QJsonObject e{{"value", QJsonObject{{"parameters", parameters}, {"type", "standard"}}}};
    if (!enabled.isUndefined()) e.insert("enabled", enabled);
    return e;
}

QJsonObject parseJson(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

class MacShortcutsTest : public TempFolders {};

TEST_F(MacShortcutsTest, CasesAndStockKeys) {
    QList<int> raw;
    for (const Capture c : MacShortcuts::allCases())
        raw << int(c);
    // These raw values are also the keys of the stored dictionary, as "28", "30" and "184". A
    // number in between, such as 29, gives no capture.
    EXPECT_EQ(raw, (QList<int>{28, 30, 184}));
    EXPECT_EQ(MacShortcuts::fromRawValue(184), Capture::toolbar);
    EXPECT_FALSE(MacShortcuts::fromRawValue(29));
    // 0x120000 is command (0x100000) plus shift (0x20000). The stored files spell the same value
    // in decimal, 1179648.
    EXPECT_EQ(MacShortcuts::defaults().at(Capture::selection), KeyCombo(21, 0x120000));
    EXPECT_EQ(MacShortcuts::defaults().at(Capture::toolbar), KeyCombo(23, 0x120000));
}

TEST_F(MacShortcutsTest, NothingStoredGivesTheDesktopsStockShortcuts) {
    // Without a symbolic hot-key preference the desktop's keys count; in this private home they are
    // the stock PrintScreen set (GNOME Shell's defaults, where its settings schema is installed).
    const MacShortcuts::Map map = MacShortcuts::read();
    ASSERT_EQ(map.size(), 3u);
    const MacShortcuts::Map stock{{Capture::screen, KeyCombo(105, KeyCombo::shift)},
                                  {Capture::selection, KeyCombo(105, 0)},
                                  {Capture::toolbar, KeyCombo(15, 0x40000 | 0x80000 | 0x20000)}};
    EXPECT_EQ(map, stock);
    EXPECT_EQ(MacShortcuts::trio(map), QString::fromUtf8("[[⇧PrintScreen]], [[PrintScreen]] and [[⌃⌥⇧R]]"));
    // held() covers more than the three captures: option with PrintScreen is held by the desktop
    // although the map above has no such entry.
    EXPECT_TRUE(MacShortcuts::held().contains(KeyCombo(105, KeyCombo::option)));
}

TEST_F(MacShortcutsTest, ReadsTheSymbolicHotKeysDomainFile) {
    // Entry 28 is turned off, entry 30 has no "enabled" key, and 184 is missing altogether. The
    // three expectations after read() follow from that: no key, the stored key, and the stock key.
    const QJsonObject hotKeys{{"28", entry({51, 20, 1179648}, 0)},
                              {"30", entry({99, 8, 0x40000 | 0x100000})}};
    // Without the file read() would fall back to the desktop's shortcuts, so a failed write has to
    // end the test here.
    ASSERT_TRUE(TestFiles::write(prefs() + "/com.apple.symbolichotkeys.json",
                                 QJsonDocument(QJsonObject{{"AppleSymbolicHotKeys", hotKeys}}).toJson()));
    const MacShortcuts::Map map = MacShortcuts::read();
    EXPECT_FALSE(map.at(Capture::screen));
    EXPECT_EQ(map.at(Capture::selection), KeyCombo(8, 0x140000));
    // Once a dictionary is stored, a missing entry gets its key from defaults(), not the desktop's
    // key for that capture.
    EXPECT_EQ(map.at(Capture::toolbar), KeyCombo(23, 0x120000));
    // A capture that is turned off drops out of the phrase, so two tokens are joined by "and"
    // without a comma.
    EXPECT_EQ(MacShortcuts::trio(map), QString::fromUtf8("[[⌃⌘C]] and ") + shiftCommand5);

    // A value that is not a dictionary counts as nothing stored: the desktop's own keys.
    ASSERT_TRUE(
        TestFiles::write(prefs() + "/com.apple.symbolichotkeys.json", R"({"AppleSymbolicHotKeys": [1, 2]})"));
    EXPECT_EQ(MacShortcuts::read(), DesktopShortcuts::read().map);
}

// The second parameter is the key code and the third the modifiers; the first is ignored, even
// when it is text. Key codes run from 0 to 65535, fractions are cut off, and modifier bits outside
// the four known ones are dropped: 9568256 is 0x920000, which leaves 0x120000. Parameters that
// cannot be used give the stock key, while a number or boolean that turns the entry off wins even
// when no value is stored.
TEST_F(MacShortcutsTest, EntriesOfEveryForm) {
    const std::optional<KeyCombo> stock = KeyCombo(21, 0x120000);
    const struct {
        const char* what;
        const char* json; // the entry under "30"
        // Empty means turned off. That differs from an unreadable entry, which expects the stock
        // key.
        std::optional<KeyCombo> expected;
    } cases[] = {
        {"the stock keys spelled out", R"({"enabled": 1, "value": {"parameters": [52, 21, 1179648]}})",
         KeyCombo(21, 0x120000)},
        {"another key", R"({"value": {"parameters": [65535, 0, 524288]}})", KeyCombo(0, 0x80000)},
        {"turned off", R"({"enabled": 0, "value": {"parameters": [52, 21, 1179648]}})", std::nullopt},
        {"turned off as a boolean", R"({"enabled": false})", std::nullopt},
        {"turned off without a value", R"({"enabled": 0.0})", std::nullopt},
        {"enabled as text decides nothing", R"({"enabled": "0", "value": {"parameters": [0, 1, 0]}})",
         KeyCombo(1, 0)},
        {"function-key bit dropped", R"({"value": {"parameters": [0, 21, 9568256]}})",
         KeyCombo(21, 0x120000)},
        {"fractions cut off", R"({"value": {"parameters": [0, 21.9, 1179648.5]}})", KeyCombo(21, 0x120000)},
        {"highest key code", R"({"value": {"parameters": [0, 65535, 0]}})", KeyCombo(65535, 0)},
        {"key code too large", R"({"value": {"parameters": [0, 65536, 0]}})", stock},
        {"negative key code", R"({"value": {"parameters": [0, -1, 1179648]}})", stock},
        {"negative modifiers", R"({"value": {"parameters": [0, 20, -1]}})", stock},
        {"huge double key code", R"({"value": {"parameters": [0, 1e300, 0]}})", stock},
        {"huge double modifiers", R"({"value": {"parameters": [0, 20, 1e19]}})", stock},
        {"two parameters", R"({"value": {"parameters": [52, 21]}})", stock},
        {"text where a number belongs", R"({"value": {"parameters": [52, "21", 1179648]}})", stock},
        {"first element not used", R"({"value": {"parameters": ["x", 20, 0]}})", KeyCombo(20, 0)},
        {"parameters not a list", R"({"value": {"parameters": {"a": 1}}})", stock},
        {"value not a dictionary", R"({"value": 7})", stock},
        {"no value", R"({"enabled": true})", stock},
        {"entry not a dictionary", R"("x")", stock},
    };
    for (const auto& c : cases) {
        const QByteArray json = QByteArray(R"({"30": )") + c.json + "}";
        const QJsonObject dictionary = QJsonDocument::fromJson(json).object();
        // A typing mistake in a case's JSON would parse to an empty object, and that gives the
        // stock key too. Without this check the cases that expect the stock key would then pass
        // for the wrong reason.
        ASSERT_FALSE(dictionary.isEmpty()) << c.what;
        const MacShortcuts::Map map = MacShortcuts::parse(dictionary);
        EXPECT_EQ(map.at(Capture::selection), c.expected) << c.what;
        // A broken or disabled entry 30 must not disturb its neighbours: capture 28 has no entry
        // here and keeps its default.
        EXPECT_EQ(map.at(Capture::screen), MacShortcuts::defaults().at(Capture::screen)) << c.what;
    }
}

TEST_F(MacShortcutsTest, CapsAndPhrase) {
    // A disabled entry stays in the map without a key. That is why caps() gives nothing here,
    // whereas a capture absent from the map gets its stock token further down.
    MacShortcuts::Map map = MacShortcuts::parse(parseJson(R"({"28": {"enabled": 0}})"));
    EXPECT_FALSE(MacShortcuts::caps(Capture::screen, map));
    EXPECT_EQ(MacShortcuts::caps(Capture::selection, map), shiftCommand4);
    EXPECT_EQ(MacShortcuts::trio(map), shiftCommand4 + " and " + shiftCommand5);

    map = MacShortcuts::parse(parseJson(R"({"28": {"enabled": 0}, "30": {"enabled": 0}})"));
    EXPECT_EQ(MacShortcuts::trio(map), shiftCommand5);

    map = MacShortcuts::parse(
        parseJson(R"({"28": {"enabled": 0}, "30": {"enabled": 0}, "184": {"enabled": 0}})"));
    // With no token left the phrase still has to fit into a sentence, so words take the place of
    // the keys.
    EXPECT_EQ(MacShortcuts::trio(map), "the computer's screenshot shortcuts (all turned off in the desktop's settings)");

    // A map without an entry for a capture gives its stock token.
    EXPECT_EQ(MacShortcuts::caps(Capture::toolbar, MacShortcuts::Map{}), shiftCommand5);
    // 0x1E0000 sets all four modifiers: 0x20000, 0x40000, 0x80000 and 0x100000. The symbols come
    // out in the fixed order control, option, shift, command, followed by the key's name.
    EXPECT_EQ(
        MacShortcuts::caps(Capture::screen, MacShortcuts::Map{{Capture::screen, KeyCombo(49, 0x1E0000)}}),
        QString::fromUtf8("[[⌃⌥⇧⌘Space]]"));
}

TEST_F(MacShortcutsTest, ReadsThroughTheCurrentDomains) {
    MemoryPreferences memory;
    memory.setDomain("com.apple.symbolichotkeys",
                     QJsonObject{{"AppleSymbolicHotKeys", parseJson(R"({"184": {"enabled": 0}})")}});
    // The scope makes read() look into the memory store instead of the files. It is declared after
    // the store, so it is destroyed first and never outlives what it refers to.
    PreferencesDomain::Scope scope(memory);
    EXPECT_FALSE(MacShortcuts::read().at(Capture::toolbar));
}

} // namespace
