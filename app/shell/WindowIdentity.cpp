/*
 * Gives the application its icon and ties its windows to the desktop entry. install() sets both
 * for Qt, then leaves an event filter on the application object, which writes the entry's name
 * onto top-level X windows as their native surfaces are created.
 */
#include "shell/WindowIdentity.h"

#include "platform/X11Keys.h"

#include <QApplication>
#include <QPainter>
#include <QPlatformSurfaceEvent>
#include <QSvgRenderer>
#include <QWindow>

#include <xcb/xcb.h>

const QString WindowIdentity::desktopFileName = QStringLiteral("vantrel");

namespace {

// Writes the desktop entry's name into the X window's own properties, read by the window manager
// when it takes the window on.
void nameXWindow(xcb_connection_t* c, xcb_window_t window) {
    const QByteArray name = WindowIdentity::desktopFileName.toUtf8();
    for (const char* property : {"_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"})
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, X11Keys::atom(c, property),
                            X11Keys::atom(c, "UTF8_STRING"), 8, uint32_t(name.size()), name.constData());
    // xcb buffers requests, so without the flush the name could reach the X server too late for
    // the window manager.
    xcb_flush(c);
}

} // namespace

QIcon WindowIdentity::icon() {
    Q_INIT_RESOURCE(shell);
    QSvgRenderer renderer(QStringLiteral(":/shell/vantrel.svg"));
    QIcon icon;
    // An unreadable drawing yields a null icon instead of a set of blank pixmaps.
    if (!renderer.isValid()) return icon;
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, side, side));
        // Painting must end before the pixmap is copied into the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void WindowIdentity::install() {
    QGuiApplication::setDesktopFileName(desktopFileName);
    QApplication::setWindowIcon(icon());
    // The application object owns the filter; without one, only the name and icon are set.
    if (qApp) qApp->installEventFilter(new WindowIdentity(qApp));
}

bool WindowIdentity::eventFilter(QObject* watched, QEvent* event) {
    // By now the native window exists, so winId() below does not force its creation.
    if (event->type() == QEvent::PlatformSurface &&
        static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated) {
        if (auto* window = qobject_cast<QWindow*>(watched); window && window->isTopLevel()) {
            if (xcb_connection_t* c = X11Keys::connection()) nameXWindow(c, xcb_window_t(window->winId()));
        }
    }
    return QObject::eventFilter(watched, event);
}
