#pragma once

#include "platform/LoginService.h"
#include "records/CoreError.h"

#include <optional>

// A login service whose state the test sets; it counts the registrations and unregistrations asked
// of it and can refuse them with a given error.
class FakeLoginService : public LoginService {
public:
    RawStatus raw = RawStatus::NotRegistered;
    RawStatus afterRegister = RawStatus::Enabled;
    std::optional<CoreError> refusal;
    int registrations = 0;
    int unregistrations = 0;

    RawStatus status() override { return raw; }
    void registerService() override {
        ++registrations;
        if (refusal) throw *refusal;
        raw = afterRegister;
    }
    void unregisterService() override {
        ++unregistrations;
        if (refusal) throw *refusal;
        raw = RawStatus::NotRegistered;
    }
};
