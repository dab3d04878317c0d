#pragma once

// Finding the widgets of a window as a screen reader names them.
#include <QAccessible>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QWidget>

#include <functional>

namespace Widgets {

// The widgets of type T under `root` that are shown and carry this accessible name.
template <class T> QList<T*> named(const QWidget* root, const QString& name) {
    QList<T*> found;
    for (T* w : root->findChildren<T*>())
        if (w->accessibleName() == name && w->isVisibleTo(root)) found.append(w);
    return found;
}

template <class T> T* one(const QWidget* root, const QString& name) {
    const QList<T*> found = named<T>(root, name);
    return found.size() == 1 ? found.first() : nullptr;
}

// The accessible names of the shown widgets of type T, in the order they were made.
template <class T> QStringList names(const QWidget* root) {
    QStringList out;
    for (T* w : root->findChildren<T*>())
        if (w->isVisibleTo(root)) out << w->accessibleName();
    return out;
}

// Runs events until `done` holds; false when `ms` passed first.
inline bool until(const std::function<bool()>& done, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Whether a shown widget lies wholly inside its window (nothing cut at the window's edges).
inline bool inside(const QWidget* w) {
    const QRect r(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    return w->window()->rect().contains(r);
}

} // namespace Widgets
