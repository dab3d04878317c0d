#pragma once

#include "records/AppSettings.h"

#include <functional>
#include <optional>

// What the windows and the settings model may ask of the updater without knowing it. The launch
// installs one record; with none installed, the controls that use it do nothing.
struct UpdateHooks {
    std::function<bool()> automaticChecks;
    std::function<void(bool)> setAutomaticChecks;
    std::function<void(const AppSettings&)> automationChanged;
    std::function<void()> checkNow;
    std::function<void()> install;

    // The installed hooks, or nothing. Main thread only.
    static std::optional<UpdateHooks>& current();
};
