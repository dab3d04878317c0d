#pragma once

#include "platform/KeyPoster.h"

// Key posting that only counts: trusted or not as the test says.
class FakeKeyPoster : public KeyPoster {
public:
    bool trusted = true;
    int pastes = 0;
    int trustRequests = 0;

    bool isTrusted() override { return trusted; }
    bool postPaste() override {
        if (!trusted) return false;
        ++pastes;
        return true;
    }
    void requestTrust() override { ++trustRequests; }
    std::optional<QString> unreachable() override { return unreachableWhy; }

    // Why a posted key would not arrive now; nothing when it would.
    std::optional<QString> unreachableWhy;
};
