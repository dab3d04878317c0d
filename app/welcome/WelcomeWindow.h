#pragma once

#include "welcome/WelcomePane.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;

// The welcome tour window. For now a plain window that names its step; the tour itself comes with
// its own part of the application.
class WelcomeWindow {
public:
    static WelcomeWindow& shared();

    // The content height that "--welcome-height" asks for; nothing for the usual 638.
    static std::optional<double>& photographHeight();

    // With a step, moves to it; with none, stays at the current one. Builds the window on first use;
    // when it was hidden, sizes it 720 wide by photographHeight() (638 by default), centres it and
    // records "welcome-shown" with "step" (numbered from 1). Brings it to the front. Without a
    // widget application (tests) the window is never visible, so only the record is made.
    void show(std::optional<WelcomePane> startAt = std::nullopt);

    WelcomePane step() const { return m_step; }
    bool isVisible() const;

private:
    WelcomePane m_step = WelcomePane::welcome;
    QPointer<QWidget> m_window;
    QPointer<QLabel> m_label;
};
