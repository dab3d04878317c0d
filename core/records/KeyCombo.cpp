/*
 * Turns a key code and its modifier flags into text for people, menu key equivalents and JSON.
 * Fixed tables indexed by nothing but a linear search hold the names and equivalents; display()
 * joins parts(), which takes the key's name from keyName(), and keyEquivalent() falls back on that
 * same name. The tables are constant, so the lookups share no changing state.
 */
#include "records/KeyCombo.h"

#include "records/JsonFields.h"

#include "platform/PlatformWords.h"

#include <algorithm>
#include <array>
#include <limits>

namespace {

struct KeyRow {
    quint16 code;
    const char16_t* name;
};

// clang-format off
constexpr std::array<KeyRow, 70> keyNames{{
    // Letters
    {0, u"A"}, {1, u"S"}, {2, u"D"}, {3, u"F"}, {4, u"H"}, {5, u"G"}, {6, u"Z"}, {7, u"X"}, {8, u"C"},
    {9, u"V"}, {11, u"B"}, {12, u"Q"}, {13, u"W"}, {14, u"E"}, {15, u"R"}, {16, u"Y"}, {17, u"T"},
    {31, u"O"}, {32, u"U"}, {34, u"I"}, {35, u"P"}, {37, u"L"}, {38, u"J"}, {40, u"K"}, {45, u"N"},
    {46, u"M"},
    // Digits and punctuation
    {18, u"1"}, {19, u"2"}, {20, u"3"}, {21, u"4"}, {22, u"6"}, {23, u"5"}, {25, u"9"}, {26, u"7"},
    {28, u"8"}, {29, u"0"}, {24, u"="}, {27, u"-"}, {30, u"]"}, {33, u"["}, {39, u"'"}, {41, u";"},
    {42, u"\\"}, {43, u","}, {44, u"/"}, {47, u"."}, {50, u"`"},
    // Named keys
    {36, u"\u21A9"}, {48, u"\u21E5"}, {49, u"Space"}, {51, u"\u232B"}, {53, u"\u238B"}, {76, u"\u2324"},
    {117, u"\u2326"}, {123, u"\u2190"}, {124, u"\u2192"}, {125, u"\u2193"}, {126, u"\u2191"},
    // Function keys
    {122, u"F1"}, {120, u"F2"}, {99, u"F3"}, {118, u"F4"}, {96, u"F5"}, {97, u"F6"}, {98, u"F7"},
    {100, u"F8"}, {101, u"F9"}, {109, u"F10"}, {103, u"F11"}, {111, u"F12"},
}};
// The function keys of keyNames; every other key there types or edits text.
constexpr std::array<quint16, 12> functionKeys{{122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111}};

// The key where a PC keyboard has PrintScreen (F13 on the US layout's virtual key codes), named as the
// platform words spell it.
constexpr quint16 printScreenCode = 105;

struct EquivalentRow {
    quint16 code;
    char16_t character;
};

// The size must match the rows: a missing row would be filled with zeros and match key code 0,
// giving "A" a null character as its equivalent.
constexpr std::array<EquivalentRow, 23> keyEquivalents{{
    {36, 0x000D}, {48, 0x0009}, {49, 0x0020}, {51, 0x0008}, {53, 0x001B}, {76, 0x0003}, {117, 0xF728},
    {126, 0xF700}, {125, 0xF701}, {123, 0xF702}, {124, 0xF703},
    // F1 to F12
    {122, 0xF704}, {120, 0xF705}, {99, 0xF706}, {118, 0xF707}, {96, 0xF708}, {97, 0xF709},
    {98, 0xF70A}, {100, 0xF70B}, {101, 0xF70C}, {109, 0xF70D}, {103, 0xF70E}, {111, 0xF70F},
}};
// clang-format on

} // namespace

// Masking makes combinations that differ only in dropped flags compare equal: 0x110000 is kept as
// 0x100000, command alone.
KeyCombo::KeyCombo(quint16 keyCode, quint64 modifiers)
    : keyCode(keyCode), modifiers(modifiers & modifierMask) {}

QStringList KeyCombo::parts() const {
    QStringList parts;
    if (hasControl()) parts << QStringLiteral("\u2303");
    if (hasOption()) parts << QStringLiteral("\u2325");
    if (hasShift()) parts << QStringLiteral("\u21E7");
    if (hasCommand()) parts << QStringLiteral("\u2318");
    parts << keyName(keyCode);
    return parts;
}

QString KeyCombo::display() const {
    return parts().join(QString());
}

QString KeyCombo::keyEquivalent() const {
    // This table goes first, since names such as "↩" are also one character long and would
    // otherwise be returned as the equivalent.
    for (const EquivalentRow& row : keyEquivalents)
        if (row.code == keyCode) return QString(QChar(row.character));
    const QString name = keyName(keyCode);
    // Code 0 gives "a" and code 18 gives "1"; a longer name, such as "key 200", gives an empty
    // string.
    return name.size() == 1 ? name.toLower() : QString();
}

QString KeyCombo::keyName(quint16 keyCode) {
    if (keyCode == printScreenCode) return PlatformWords::printScreen;
    for (const KeyRow& row : keyNames)
        if (row.code == keyCode) return QString::fromUtf16(row.name);
    return QStringLiteral("key ") + QString::number(keyCode);
}

bool KeyCombo::isTextKey(quint16 keyCode) {
    // Function keys have rows in keyNames too, so they are ruled out first. One added to keyNames
    // must also be added to functionKeys, or it counts as a text key. PrintScreen has no row and
    // fails the search below.
    if (std::find(functionKeys.begin(), functionKeys.end(), keyCode) != functionKeys.end()) return false;
    return std::any_of(keyNames.begin(), keyNames.end(), [keyCode](const KeyRow& row) { return row.code == keyCode; });
}

std::optional<KeyCombo> KeyCombo::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const std::optional<qint64> code = JsonFields::integer(object, QStringLiteral("keyCode"));
    const std::optional<qint64> flags = JsonFields::integer(object, QStringLiteral("modifiers"));
    // Checked before the narrowing below, which would turn 65536 into 0, the code of "A".
    if (!code || *code < 0 || *code > std::numeric_limits<quint16>::max()) return std::nullopt;
    if (!flags || *flags < 0) return std::nullopt;
    KeyCombo combo;
    // The fields are set directly because the two-argument constructor would mask the flags; this
    // way toJson() writes back unknown bits as they were read.
    combo.keyCode = quint16(*code);
    combo.modifiers = quint64(*flags);
    return combo;
}

QJsonObject KeyCombo::toJson() const {
    return QJsonObject{{QStringLiteral("keyCode"), qint64(keyCode)},
                       {QStringLiteral("modifiers"), qint64(modifiers)}};
}
