// Without an X display (these tests run on the offscreen platform, as under a Wayland session
// without X): every shortcut is refused and no key is posted, and nothing fails.
#include "platform/HotKeyBackend.h"
#include "platform/KeyPoster.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

TEST(HotKeysWithoutX, EveryCombinationIsRefused) {
    if (QGuiApplication::platformName() == "xcb") GTEST_SKIP() << "runs without an X display";
    X11HotKeyBackend backend;
    EXPECT_FALSE(backend.hasDisplay());
    for (const KeyCombo& combo : {KeyCombo(9, KeyCombo::control | KeyCombo::option | KeyCombo::command),
                                  KeyCombo(18, KeyCombo::shift | KeyCombo::command), KeyCombo(10, 0)}) {
        const HotKeyBackend::Registration registration = backend.registerHotKey(combo, {0, 1});
        EXPECT_EQ(registration.status, HotKeyBackend::noDisplay);
        EXPECT_FALSE(registration.ref);
    }
    backend.unregisterHotKey(1); // nothing to end: harmless
}

TEST(HotKeysWithoutX, NoKeyIsPosted) {
    if (QGuiApplication::platformName() == "xcb") GTEST_SKIP() << "runs without an X display";
    XTestKeyPoster poster;
    EXPECT_FALSE(poster.isTrusted());
    EXPECT_FALSE(poster.postPaste());
    poster.requestTrust();
    EXPECT_FALSE(poster.isTrusted());
}
