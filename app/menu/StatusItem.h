#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class MarkDropView;
class NotifierItem;
class QTimer;

// The application's item in the panel. Where the panel holds an X system tray (the
// "_NET_SYSTEM_TRAY_S<n>" selection has an owner), the item is our own window embedded there
// (XEmbed), which also takes files dropped on it. Where the panel speaks only StatusNotifierItem,
// the item is a NotifierItem: its clicks come through the panel with the point where they were,
// and nothing can be dropped on it. With neither, there is no item; a tray that starts later is
// joined then (an X system tray's selection taking an owner, a StatusNotifierItem watcher coming on
// the bus with a host), and a tray that goes away is left. The menu itself is never handed to the
// panel: a click only reports where it was.
class StatusItem : public QObject {
    Q_OBJECT
public:
    enum class Kind { none, embedded, notifier };

    // After the watcher was asked about hosts, how long its further announcements wait before it
    // is asked once more for all of them.
    static constexpr int hostQuestionRestMs = 500;

    explicit StatusItem(QObject* parent = nullptr);
    ~StatusItem() override;

    Kind kind() const { return m_kind; }
    // The embedded window, while there is one.
    MarkDropView* view() const;

    void setPaused(bool paused);
    // Called with the files dropped on the item; answers whether any was taken.
    void setDropHandler(std::function<bool(const QList<QUrl>&)> handler);

Q_SIGNALS:
    // The item was clicked, at a point of the screen: the menu opens there.
    void activated(const QPoint& globalPos);
    void kindChanged(StatusItem::Kind kind);

private Q_SLOTS:
    // A StatusNotifierItem watcher came, or a host registered with it: one that runs is joined
    // while there is no item. Announcements that come while the bus is being asked, or within
    // hostQuestionRestMs of the last question, are answered together by one more question: a
    // watcher that announces hosts without end is not asked once for each.
    void askNotifierHost();

private:
    struct TrayWatch;
    // Asks the session bus, without waiting, about StatusNotifierItem hosts and then places the
    // item: embedded in the X system tray where one owns the selection and no watcher is on the
    // bus, else the notifier icon where a host runs, else none. Only the latest question's answer
    // counts; with `onlyWithout`, an item already shown stays as it is.
    void place(bool onlyWithout = false);
    void join(); // embeds the window in the tray that owns the selection now
    void leave();
    void settle(bool host); // the notifier icon where a host runs, or nothing
    void showNotifier();
    void setKind(Kind kind);
    void trayEvents();
    void watchNotifierHost();

    Kind m_kind = Kind::none;
    bool m_placed = false; // the first answer came: kindChanged has told where the item is
    quint64 m_asks = 0;
    int m_unanswered = 0;       // questions about hosts that the bus has not answered yet
    bool m_askAgain = false;    // an announcement came while a question was out or resting
    QElapsedTimer m_lastAsked;  // when askNotifierHost last asked
    QTimer* m_rest = nullptr;   // runs until the next question may be asked
    bool m_paused = false;
    std::function<bool(const QList<QUrl>&)> m_onDrop;
    std::unique_ptr<TrayWatch> m_watch;
    QPointer<MarkDropView> m_view;
    QPointer<NotifierItem> m_icon;
};
