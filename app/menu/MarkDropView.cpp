#include "menu/MarkDropView.h"

#include "deck/Deck.h"
#include "deck/MenuBarMark.h"
#include "records/Branding.h"
#include "records/Settle.h"

#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <xcb/xcb.h>

#include <sys/stat.h>

namespace {

// The average lightness of a picture, 0 to 1.
qreal lightness(const QImage& image) {
    if (image.isNull()) return -1;
    const QImage small = image.scaled(8, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGB32);
    qreal sum = 0;
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x)
            sum += QColor(small.pixel(x, y)).lightnessF();
    return sum / (small.width() * small.height());
}

bool regularFile(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

MarkDropView::MarkDropView(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setAttribute(Qt::WA_QuitOnClose, false);
    setAcceptDrops(true);
    setMinimumSize(22, 22);
    resize(22, 22);
    setToolTip(Branding::productName +
               QStringLiteral(". Drop a picture or a recording here to send it like a shot."));
    setAccessibleName(Branding::productName);
}

void MarkDropView::setPaused(bool paused) {
    if (m_paused == paused) return;
    m_paused = paused;
    update();
}

void MarkDropView::setHighlighted(bool on) {
    if (m_highlighted == on) return;
    m_highlighted = on;
    update();
}

QList<QUrl> MarkDropView::urls(const QMimeData* data) {
    QList<QUrl> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files << url;
    return files;
}

bool MarkDropView::wanted(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (Settle::isCandidate(QFileInfo(path).fileName()) && regularFile(path)) return true;
    }
    return false;
}

bool MarkDropView::hasAlpha(const QWidget* widget) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !widget->windowHandle()) return true;
    xcb_connection_t* connection = x11->connection();
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(
        connection, xcb_get_geometry(connection, xcb_drawable_t(widget->winId())), nullptr);
    const bool alpha = geometry && geometry->depth == 32;
    free(geometry);
    return alpha;
}

void MarkDropView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF whole = rect();
    qreal panel = -1;
    if (hasAlpha(this)) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(whole, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        // The window takes its parent's background (the tray's); the X server paints it into the
        // window on request, and that is read back at every drawing. An earlier picture is never
        // kept: it could hold a mark drawn before (of this window, or of an earlier one in a tray
        // that was restarted) and show it twice.
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 && x11->connection()) xcb_clear_area(x11->connection(), 0, xcb_window_t(winId()), 0, 0, 0, 0);
        QImage background;
        if (QScreen* screen = this->screen())
            background = screen->grabWindow(winId(), 0, 0, width(), height()).toImage();
        painter.drawImage(whole, background);
        panel = lightness(background);
    }
    const bool darkPanel = panel < 0 ? Deck::applicationLook() == Deck::Look::dark : panel < 0.5;
    const QColor ink = darkPanel ? QColor(Qt::white) : QColor(0x1d, 0x1d, 0x1f);

    const qreal side = qMin(whole.width(), whole.height());
    const QRectF square(whole.center().x() - side / 2, whole.center().y() - side / 2, side, side);
    if (m_highlighted) {
        painter.setRenderHint(QPainter::Antialiasing);
        QColor glow = Deck::color(Deck::Token::accent, Deck::Look::dark);
        glow.setAlphaF(0.55);
        Deck::fillRounded(painter, square.adjusted(1, 1, -1, -1), 5, glow);
    }
    const qreal markSide = qRound(side * 18.0 / 24.0);
    const QRectF markRect(square.center().x() - markSide / 2, square.center().y() - markSide / 2, markSide,
                          markSide);
    painter.drawImage(markRect, MenuBarMark::image(markSide, m_paused, ink, devicePixelRatioF()));
}

void MarkDropView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    Q_EMIT clicked(event->globalPosition().toPoint());
}

void MarkDropView::dragEnterEvent(QDragEnterEvent* event) {
    if (!wanted(urls(event->mimeData()))) {
        event->ignore();
        return;
    }
    setHighlighted(true);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MarkDropView::dragMoveEvent(QDragMoveEvent* event) {
    // The answer on entry holds while the drag moves over the mark.
    if (!m_highlighted) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MarkDropView::dragLeaveEvent(QDragLeaveEvent*) {
    setHighlighted(false);
}

void MarkDropView::dropEvent(QDropEvent* event) {
    const QList<QUrl> files = urls(event->mimeData());
    const bool taken = onDrop && onDrop(files);
    setHighlighted(false);
    if (!taken) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}
