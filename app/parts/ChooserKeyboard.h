#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

class QWidget;
struct xcb_connection_t;

// Hands the keyboard to the desktop's folder chooser that the person asked for from one of our X
// windows: the chooser is another program's window, made transient for ours, and a window manager
// that holds new windows back from the keyboard (GNOME Shell through XWayland, once our window had
// a newer act than the chooser's program) keeps it on our window, where Escape never reaches the
// chooser. Once the window manager lists a window transient for ours, it is made active with the
// server's time of that listing. Main thread only; ends its watch when deleted.
class ChooserKeyboard : public QObject, private QAbstractNativeEventFilter {
public:
    // A watch for a chooser over `host`; nothing off X11 (where a window manager's list cannot be read).
    static ChooserKeyboard* watch(QWidget* host);
    ~ChooserKeyboard() override;

private:
    ChooserKeyboard(xcb_connection_t* connection, quint32 host);
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;
    void look(quint32 time);

    xcb_connection_t* m_connection;
    quint32 m_host;
    quint32 m_root;
    quint32 m_clients; // the window manager's list of its windows (_NET_CLIENT_LIST)
    bool m_handed = false;
};
