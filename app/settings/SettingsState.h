#pragma once

#include "model/HelpTopic.h"
#include "model/SettingsPane.h"

#include <QObject>

#include <optional>

// What the settings window shows: the page on screen and the help page over it (none: no help
// page). Assigning an equal value announces nothing. Main thread only.
class SettingsState : public QObject {
    Q_OBJECT
public:
    explicit SettingsState(QObject* parent = nullptr) : QObject(parent) {}

    SettingsPane pane() const { return m_pane; }
    void setPane(SettingsPane pane) {
        if (pane == m_pane) return;
        m_pane = pane;
        Q_EMIT paneChanged(pane);
    }

    const std::optional<HelpTopic>& help() const { return m_help; }
    void setHelp(const std::optional<HelpTopic>& help) {
        if (help == m_help) return;
        m_help = help;
        Q_EMIT helpChanged();
    }

Q_SIGNALS:
    void paneChanged(SettingsPane pane);
    void helpChanged();

private:
    SettingsPane m_pane = SettingsPane::general;
    std::optional<HelpTopic> m_help;
};
