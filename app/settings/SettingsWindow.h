#pragma once

#include "model/SettingsPane.h"
#include "settings/SettingsState.h"
#include "records/SettingsRecords.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class SettingsView;

// The settings window: one for the process, made at the first show and kept; closing only hides it
// (and locks the Shot Log after its grace time, and drops the help page). Main thread only.
class SettingsWindow {
public:
    static SettingsWindow& shared();

    // With a pane, switches to it; with none, keeps the current one. Builds the window on first
    // use, sizes it to 840 × 580 and centres it when it was hidden, brings it (or the sheet over
    // it) to the front and records "settings-shown" with "pane". The page opens at its top, or
    // with `section` (the object name of a part of the page) at that section; a page already on
    // screen that is not named keeps its place. Without a widget application (tests) only the
    // state and the record change.
    void show(std::optional<SettingsPane> pane = std::nullopt, const QString& section = {});

    // The section of the Destinations page that holds a destination's card.
    static QString destinationSection(DestinationKind kind);

    SettingsState& state() { return m_state; }
    SettingsPane pane() const { return m_state.pane(); }
    // The window; nothing before the first show.
    QWidget* window() const { return m_window; }
    SettingsView* view() const { return m_view; }

    // The window a sheet (a confirmation, a chooser) goes on: the active window, else `from`'s
    // window while it is visible; nothing when there is none or it already shows a sheet.
    static QWidget* sheetHost(const QWidget* from = nullptr);
    // Whether a window-modal window is up over `window`.
    static bool showsSheet(const QWidget* window);

    static constexpr int width = 840;
    static constexpr int height = 580;

private:
    SettingsWindow() = default;
    void ensureWindow();

    SettingsState m_state;
    QPointer<QWidget> m_window;
    SettingsView* m_view = nullptr; // inside the window, which is never deleted
};
