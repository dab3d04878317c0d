#pragma once

// What the updater's tests share: waiting on the event loop, readable names for table rows, and
// putting the idle installer back as the application has it.
#include "updates/UpdateAutoInstall.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

// Runs the event loop until `done` holds; false when `ms` passed first.
inline bool until(const std::function<bool()>& done, int ms = 60000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A table row's `name` as a test name: letters and digits, the rest "_".
template <class Row> std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    for (char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// The shared idle installer as the application starts with it: nothing waiting, the real
// scheduler and usage, no busy check and no recording.
inline void resetIdleInstaller() {
    UpdateAutoInstall& idle = UpdateAutoInstall::shared();
    idle.finish();
    idle.setScheduler(Scheduler::main());
    idle.usage = &UpdateAutoInstall::currentUsage;
    idle.isBusy = [] { return false; };
    idle.record = [](const QString&, const FlightRecorder::Fields&) {};
}
