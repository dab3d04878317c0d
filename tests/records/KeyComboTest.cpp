/*
 * Checks how a key code and modifier bits become a KeyCombo, how the combo is shown, and how it
 * survives JSON. The constructor path drops bits outside the modifier mask, while the decoding
 * path keeps them, so the tests build expected values through one or the other on purpose. Names
 * and key equivalents are checked from a table of codes.
 */
#include "JsonText.h"
#include "TestEnv.h"

#include "records/KeyCombo.h"

namespace {

std::optional<KeyCombo> decode(const char* json) {
    return KeyCombo::fromJson(jsonValue(json));
}

// Sets the fields directly, so the constructor's masking never touches the expected value.
KeyCombo stored(quint16 code, quint64 modifiers) {
    KeyCombo k;
    k.keyCode = code;
    k.modifiers = modifiers;
    return k;
}

} // namespace

TEST(KeyComboTest, MakingKeepsOnlyTheFourModifiers) {
    const quint64 capsLock = 0x10000, function = 0x800000;
    EXPECT_EQ(KeyCombo(0, KeyCombo::command | capsLock).modifiers, KeyCombo::command);
    EXPECT_EQ(KeyCombo(0, KeyCombo::modifierMask | capsLock | function).modifiers, KeyCombo::modifierMask);
    // The mask is exactly these four bits; a fifth bit added to it would fail here.
    EXPECT_EQ(KeyCombo::shift | KeyCombo::control | KeyCombo::option | KeyCombo::command,
              KeyCombo::modifierMask);
}

TEST(KeyComboTest, PartsListModifiersInFixedOrderThenTheKey) {
    EXPECT_EQ(KeyCombo(49, 0).parts(), QStringList({"Space"}));
    EXPECT_EQ(KeyCombo(49, 0).display(), "Space");
    EXPECT_EQ(KeyCombo(0, KeyCombo::shift | KeyCombo::command).parts(), QStringList({"⇧", "⌘", "A"}));
    EXPECT_EQ(KeyCombo(0, KeyCombo::shift | KeyCombo::command).display(), "⇧⌘A");
    // With all four set the order is control, option, shift, command, whatever order the bits were
    // combined in.
    EXPECT_EQ(KeyCombo(9, KeyCombo::modifierMask).display(), "⌃⌥⇧⌘V");
    EXPECT_EQ(KeyCombo(9, KeyCombo::control | KeyCombo::option | KeyCombo::command).display(), "⌃⌥⌘V");
    const KeyCombo k(1, KeyCombo::option);
    EXPECT_TRUE(k.hasOption());
    EXPECT_FALSE(k.hasShift() || k.hasControl() || k.hasCommand());
}

struct NameCase {
    quint16 code;
    const char* name;
    // Ends at the first null unit, so u"" stands for a key without an equivalent.
    const char16_t* equivalent;
};

class KeyNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(KeyNameTest, NameAndKeyEquivalent) {
    const NameCase& c = GetParam();
    EXPECT_EQ(KeyCombo::keyName(c.code), QString::fromUtf8(c.name)) << c.code;
    EXPECT_EQ(KeyCombo(c.code, KeyCombo::command).keyEquivalent(), QString::fromUtf16(c.equivalent))
        << c.code;
}

// Letters are named in upper case but have a lower-case equivalent. A code without a name falls
// back to "key" and its number, and PrintScreen shows that a named key may still have no
// equivalent.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyNameTest,
    ::testing::Values(NameCase{0, "A", u"a"}, NameCase{9, "V", u"v"}, NameCase{46, "M", u"m"},
                      NameCase{22, "6", u"6"}, NameCase{23, "5", u"5"}, NameCase{42, "\\", u"\\"},
                      NameCase{50, "`", u"`"}, NameCase{10, "key 10", u""}, NameCase{65535, "key 65535", u""},
                      NameCase{49, "Space", u" "}, NameCase{36, "↩", u"\r"}, NameCase{48, "⇥", u"\t"},
                      NameCase{51, "⌫", u"\b"}, NameCase{53, "⎋", u"\x1b"}, NameCase{76, "⌤", u"\x03"},
                      NameCase{117, "⌦", u"\uF728"}, NameCase{126, "↑", u"\uF700"},
                      NameCase{124, "→", u"\uF703"}, NameCase{122, "F1", u"\uF704"},
                      NameCase{111, "F12", u"\uF70F"}, NameCase{109, "F10", u"\uF70D"},
                      NameCase{105, "PrintScreen", u""}));

TEST(KeyComboTest, DecodingNeedsBothKeysInRange) {
    EXPECT_EQ(decode(R"({"keyCode":9,"modifiers":1835008})"), KeyCombo(9, 0x1C0000));
    EXPECT_EQ(decode(R"({"keyCode":65535,"modifiers":0})"), stored(65535, 0));
    // A whole number written with a fraction part is accepted, while 9.5 below is refused.
    EXPECT_EQ(decode(R"({"keyCode":9.0,"modifiers":0.0})"), stored(9, 0));
    // 70000 must be refused, not narrowed: in 16 bits it would wrap to 4464, another key.
    for (const char* bad : {R"({"keyCode":9})", R"({"modifiers":0})", R"({"keyCode":70000,"modifiers":0})",
                            R"({"keyCode":-1,"modifiers":0})", R"({"keyCode":9,"modifiers":-1})",
                            R"({"keyCode":"9","modifiers":0})", R"({"keyCode":9.5,"modifiers":0})",
                            R"({"keyCode":9,"modifiers":null})", "[9,0]", "9"})
        EXPECT_EQ(decode(bad), std::nullopt) << bad;
}

TEST(KeyComboTest, StoredUnknownBitsSurviveButDoNotShow) {
    const quint64 flags = KeyCombo::command | 0x10000;
    // The temporary byte array lives until the full expression ends, so the pointer stays valid
    // throughout decode.
    const auto k =
        decode(QByteArray("{\"keyCode\":0,\"modifiers\":" + QByteArray::number(flags) + "}").constData());
    ASSERT_TRUE(k);
    EXPECT_EQ(k->modifiers, flags);
    // The constructor drops 0x10000 from the same flags, so the two differ although both display
    // as ⌘A.
    EXPECT_NE(*k, KeyCombo(0, flags));
    EXPECT_EQ(k->display(), "⌘A");
    EXPECT_EQ(KeyCombo::fromJson(k->toJson()), k);
}
