#include "menu/MarkDropView.h"

#include "deck/Deck.h"
#include "deck/MenuBarMark.h"
#include "records/Branding.h"
#include "records/Settle.h"

#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <sys/stat.h>

namespace {

// The colour found most along the edge of a picture, where the mark never draws: the tray's own.
QColor edgeColor(const QImage& image) {
    if (image.isNull()) return {};
    QHash<QRgb, int> counts;
    const int w = image.width(), h = image.height();
    for (int x = 0; x < w; ++x) {
        ++counts[image.pixel(x, 0)];
        ++counts[image.pixel(x, h - 1)];
    }
    for (int y = 1; y < h - 1; ++y) {
        ++counts[image.pixel(0, y)];
        ++counts[image.pixel(w - 1, y)];
    }
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            best = it.key();
            most = it.value();
        }
    return QColor::fromRgb(best);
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
        // The window takes its parent's background (the tray's): the X server paints it into the
        // window on request, and it is read back at every drawing. The mark goes over the colour of
        // its edge, where the mark never draws, so a picture that still holds an earlier mark (of
        // this window, or of one in a tray that was restarted) never shows it twice.
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 && x11->connection()) xcb_clear_area(x11->connection(), 0, xcb_window_t(winId()), 0, 0, 0, 0);
        QImage background;
        if (QScreen* screen = this->screen())
            background = screen->grabWindow(winId(), 0, 0, width(), height()).toImage();
        const QColor tray = edgeColor(background);
        painter.fillRect(whole, tray.isValid() ? tray : QColor(Qt::black));
        panel = tray.isValid() ? tray.lightnessF() : -1;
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

void MarkDropView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A tray that was just started gives its window its background a moment after embedding ours:
    // the mark is drawn again over it then.
    for (const int ms : {250, 1000, 3000})
        QTimer::singleShot(ms, this, qOverload<>(&QWidget::update));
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
