#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class AppModel;
class QMenu;
class QSystemTrayIcon;

// The status icon and its menu: the captures, pause and resume, the settings and quit. For now a
// plain menu rebuilt from the model whenever it changes; the full menu comes with its own part of
// the application. Where the desktop has no status area, the application goes on without the icon
// and records "status-menu-absent".
class StatusMenu : public QObject {
    Q_OBJECT
public:
    explicit StatusMenu(AppModel& model, QObject* parent = nullptr);
    ~StatusMenu() override;

    bool hasIcon() const { return m_icon != nullptr; }
    QMenu* menu() const { return m_menu.get(); }
    // Rebuilds the menu from the model.
    void rebuild();

private:
    AppModel& m_model;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_icon = nullptr;
};
