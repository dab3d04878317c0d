#pragma once

#include "menu/MenuContent.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <array>
#include <functional>
#include <memory>

class AppModel;
class MenuHeader;
class QAction;
class QMenu;
class QWidgetAction;
class Sounds;
class StatusItem;
class Workspace;

namespace MenuRows {
class RowMenu;
}

// The application's item in the panel and its menu: a header with the product mark and a one-line
// state, rows that report problems and lead to their fix, an update row, the three captures with
// their shortcuts, pause and resume, the kept recent shots with their own submenus, and the ways into
// every window. One menu of our own, drawn by us, opens at the pointer when the item is clicked; it
// is never handed to the panel. Every row follows the model: the menu is derived anew after each of
// the model's changes and once more just before it opens; while it is closed, the Recent Shots leave
// out when their shots came (written in the locale's words when it opens). Files dropped on the item are taken into
// the inbox like new shots. Where the desktop has no tray at all, the application goes on without
// the item and records "status-menu-absent".
class StatusMenu : public QObject {
    Q_OBJECT
public:
    // What the menu works through besides the model.
    struct Services {
        Workspace* workspace = nullptr;
        Sounds* sounds = nullptr;
        // The model's state now; nothing for MenuSnapshot::of() the model.
        std::function<MenuSnapshot()> snapshot;
        // Reads the states that change without the model hearing of it, before the menu opens;
        // nothing for the model's Photos permission, login item and kept copies.
        std::function<void()> willOpen;
        // Makes the item in the panel; nothing for none (tests drive the menu directly).
        std::function<std::unique_ptr<StatusItem>()> makeItem;
        // Whether the menu the panel's StatusNotifierItem host opens is a window of its own that takes
        // the keyboard (MenuRows::RowMenu::popupAsWindow()): where its popup would get no grab, as on a
        // Wayland desktop through XWayland.
        bool menuTakesKeyboard = false;
        static Services system();
    };

    explicit StatusMenu(AppModel& model, QObject* parent = nullptr);
    StatusMenu(AppModel& model, Services services, QObject* parent = nullptr);
    ~StatusMenu() override;

    // Whether the item sits in the panel.
    bool hasIcon() const;
    StatusItem* item() const { return m_item.get(); }
    QMenu* menu() const;
    // The rows as they were derived last.
    const MenuContent& content() const { return m_content; }

    // Re-derives every row from the model.
    void refresh();
    void rebuild() { refresh(); }
    // Opens the menu with its top-left corner near `globalPos`, after reading the states that change
    // without telling the model (the Photos permission, the login item); while it is open, closes it
    // (the panel's click again).
    void open(const QPoint& globalPos);

    // The rows, for tests and the gallery.
    QAction* header() const;
    QAction* problemRow(MenuProblem which) const { return m_flags[size_t(which)]; }
    QAction* updateRow() const { return m_update; }
    QAction* aboutRow() const { return m_about; }
    QAction* settingsRow() const { return m_settings; }
    QAction* captureRow(Capture::Mode mode) const { return m_captures[size_t(mode.value())]; }
    QAction* pauseRow() const { return m_pause; }
    QList<QAction*> pauseChoices() const;
    QAction* resumeRow() const { return m_resume; }
    QAction* recentRow() const { return m_recent; }
    QAction* logRow() const { return m_log; }
    QAction* tourRow() const { return m_tour; }
    QAction* reportRow() const { return m_report; }
    QAction* websiteRow() const { return m_website; }
    QAction* quitRow() const { return m_quit; }

    // The files dropped on the item: copied into the inbox (pictures and recordings that are
    // regular files), each then taken like a new shot. With none taken, the error sound plays.
    // Answers whether any was taken.
    bool dropped(const QList<QUrl>& urls);

    // What an item of a kept shot's submenu stands for (its data): the Shot Log entry's id and, on
    // the resend rows, the destination.
    struct ShotAction {
        QString entryID;
        std::optional<DestinationKind> kind;
    };

    // The kept entry an item of the Recent Shots submenu stands for, looked up now among the kept
    // entries the model knows; nothing when it is no longer kept, or its copy is gone (the model then
    // looks for the kept copies again).
    std::optional<ShotEntry> keptEntry(const QAction* action) const;

private:
    void build();
    void followModel();
    void derive(bool open);
    void rebuildRecent(const QList<RecentShot>& shots);
    QMenu* shotMenu(const RecentShot& shot);
    QAction* addRow(QMenu* menu, void (StatusMenu::*action)());
    void applyRow(QAction* action, const MenuRows::Row& row);

    // The rows' actions.
    void resumeNow();
    void fixPhotos();
    void fixDropbox();
    void openKeys();
    void openAbout();
    void retryUnseen();
    void openLog();
    void openSettings();
    void pauseFor(const QAction* item);
    void openTour();
    void reportProblem();
    void openWebsite();
    void quitApp();
    void resendTo(const QAction* item);
    void retryFailed(const QAction* item);
    void openKept(const QAction* item);
    void revealKept(const QAction* item);
    void deleteKept(const QAction* item);

    AppModel& m_model;
    Services m_services;
    std::unique_ptr<MenuRows::RowMenu> m_menu;
    std::unique_ptr<StatusItem> m_item;
    MenuContent m_content;

    QWidgetAction* m_header = nullptr;
    MenuHeader* m_headerView = nullptr;
    std::array<QAction*, 9> m_flags{};
    QAction* m_flagRule = nullptr;
    QAction* m_update = nullptr;
    QAction* m_updateRule = nullptr;
    QAction* m_about = nullptr;
    QAction* m_settings = nullptr;
    std::array<QAction*, 3> m_captures{};
    QAction* m_pause = nullptr;
    MenuRows::RowMenu* m_pauseMenu = nullptr;
    QAction* m_resume = nullptr;
    QAction* m_recent = nullptr;
    MenuRows::RowMenu* m_recentMenu = nullptr;
    QList<QPointer<QMenu>> m_shotMenus;
    QList<RecentShot> m_builtShots;
    QAction* m_log = nullptr;
    QAction* m_tour = nullptr;
    QAction* m_report = nullptr;
    QAction* m_website = nullptr;
    QAction* m_quit = nullptr;
};

Q_DECLARE_METATYPE(StatusMenu::ShotAction)
