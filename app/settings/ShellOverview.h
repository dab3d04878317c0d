#pragma once

#include <QDBusMessage>
#include <QObject>

#include <functional>

// GNOME Shell's overview (the Activities view and the app grid) watched on the session bus while
// this object lives: `opened` runs each time the shell says the overview opened. The keys that open
// it (Super, Super+A, Alt+F1) never reach an application, nor does what is typed while it is open.
// A signal of another shape is not read. Main thread only.
class ShellOverview : public QObject {
    Q_OBJECT
public:
    explicit ShellOverview(std::function<void()> opened, QObject* parent = nullptr);

    // Whether `signal` (PropertiesChanged of org.gnome.Shell) says the overview opened.
    static bool saysOpened(const QDBusMessage& signal);

private Q_SLOTS:
    void propertiesChanged(const QDBusMessage& signal);

private:
    std::function<void()> m_opened;
};
