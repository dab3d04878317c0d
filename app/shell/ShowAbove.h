#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

class QWidget;

// Shows a top-level window above the others without taking the keyboard from the window being typed
// in, and without the window manager calling it a window that waits for the person.
//
// Through XWayland a window mapped with no user time (or time 0) is one the compositor refuses the
// keyboard; GNOME Shell then stacks it under the active window and says "“…” is ready" in a banner.
// So the window is mapped with the server's time of now, which lets it on top, and with the
// keyboard refused in its hints; once it is on the screen the hints let it take the keyboard at a
// click. Elsewhere the toolkit's show without activation does it.
class ShowAbove final : public QObject, public QAbstractNativeEventFilter {
public:
    static void show(QWidget* window);

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    explicit ShowAbove(QWidget* window);
    ~ShowAbove() override;
    void showNow();
    void letKeysIn();

    QWidget* m_window;
    quint32 m_id = 0;
    quint32 m_touched = 0;
    bool m_shown = false;
};
