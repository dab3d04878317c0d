#pragma once

#include "settings/SettingsPane.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;

// The settings window. For now a plain window that names the chosen pane; the panes themselves
// come with the settings window's own subsystem.
class SettingsWindow {
public:
    static SettingsWindow& shared();

    // With a pane, switches to it; with none, keeps the current one. Builds the window on first
    // use, sizes and centres it when it was hidden, brings it to the front and records
    // "settings-shown" with "pane". Without a widget application (tests) only the record is made.
    void show(std::optional<SettingsPane> pane = std::nullopt);

    SettingsPane pane() const { return m_pane; }

private:
    SettingsPane m_pane = SettingsPane::general;
    QPointer<QWidget> m_window;
    QPointer<QLabel> m_label;
};
