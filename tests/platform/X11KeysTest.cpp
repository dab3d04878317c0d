/*
 * Checks how the application's key codes and modifier flags turn into X11 key symbols and masks,
 * first by single cases, then by a sweep over codes 0 to 127 so that names and symbols cover the
 * same keys.
 */
#include "platform/X11Keys.h"
#include "records/KeyCombo.h"

#include <gtest/gtest.h>

// Flags combine bit by bit: control, option and command give 0x04 | 0x08 | 0x40 = 0x4C, while caps
// lock and function add nothing.
TEST(X11Keys, ModifiersMapOneByOne) {
    struct Case {
        quint64 flags;
        quint16 x;
    } cases[] = {
        {KeyCombo::command, 0x40},
        {KeyCombo::option, 0x08},
        {KeyCombo::control, 0x04},
        {KeyCombo::shift, 0x01},
        {KeyCombo::control | KeyCombo::option | KeyCombo::command, 0x4C},
        {KeyCombo::modifierMask, X11Keys::modifierMask},
        {0x10000 /* caps lock */ | 0x800000 /* function */, 0},
        {0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(X11Keys::modifiers(c.flags), c.x) << std::hex << c.flags;
}

TEST(X11Keys, KeysFollowTheUsLayout) {
    struct Case {
        quint16 keyCode;
        std::optional<quint32> sym;
    } cases[] = {
        {9, 0x76},     // V
        {0, 0x61},     // A
        {29, 0x30},    // 0
        {42, 0x5c},    // backslash
        {50, 0x60},    // grave
        {36, 0xff0d},  // return
        {51, 0xff08},  // delete: BackSpace
        {117, 0xffff}, // forward delete
        {76, 0xff8d},  // keypad enter
        {123, 0xff51}, // left
        {126, 0xff52}, // up
        {122, 0xffbe}, // F1
        {111, 0xffc9}, // F12
        {10, std::nullopt}, {200, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(X11Keys::keySym(c.keyCode), c.sym) << c.keyCode;
}

// This works both ways: a code whose name starts with "key " must have no symbol.
TEST(X11Keys, EveryNamedKeyHasASymbol) {
    for (quint16 code = 0; code < 128; ++code) {
        const bool named = !KeyCombo::keyName(code).startsWith("key ");
        EXPECT_EQ(X11Keys::keySym(code).has_value(), named) << code;
    }
}
