#pragma once

#include <QImage>
#include <QList>
#include <QUrl>
#include <QWidget>

#include <functional>

class QMimeData;

// The application's mark in the panel's X system tray: the window the tray embeds. It draws the
// mark (with a pause sign while catching is paused) over the panel's own background, reports
// clicks, and takes files dragged onto it: a drag that carries a picture or a recording lights the
// mark up and is offered the copy operation; a drop hands every file of the drag to `onDrop`.
class MarkDropView : public QWidget {
    Q_OBJECT
public:
    explicit MarkDropView(QWidget* parent = nullptr);

    // Called with the dropped files; answers whether any was taken. Without it a drop is refused.
    std::function<bool(const QList<QUrl>&)> onDrop;

    void setPaused(bool paused);
    bool paused() const { return m_paused; }
    // Whether a wanted drag lights the mark up now.
    bool highlighted() const { return m_highlighted; }
    void setHighlighted(bool on);

    // The local files a drag carries, in its order; other addresses are left out.
    static QList<QUrl> urls(const QMimeData* data);
    // Whether any of them is a picture or a recording (by its name) that is a regular file.
    static bool wanted(const QList<QUrl>& urls);
    // Whether the widget's window has an alpha channel (the tray offered one), so that the panel
    // shows through where nothing is drawn.
    static bool hasAlpha(const QWidget* widget);

Q_SIGNALS:
    // A mouse button was pressed on the mark, at a point of the screen.
    void clicked(const QPoint& globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool m_paused = false;
    bool m_highlighted = false;
};
