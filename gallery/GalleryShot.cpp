/*
 * Turns a live widget into a PNG: it gets its look, is shown, and is grabbed only after the event
 * loop has run, then hidden and saved. Since draw does not create the folder, a caller runs
 * prepare first.
 */
#include "gallery/GalleryShot.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QImage>
#include <QWidget>

namespace GalleryShot {

void settle(int passes) {
    for (int i = 0; i < passes; ++i)
        QApplication::processEvents();
}

void settleFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    do {
        // The body runs before the time is tested, so even 0 ms handles events once; the sleep
        // keeps the wait from using a whole core.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    } while (clock.elapsed() < ms);
}

QString lookName(Deck::Look look) {
    return look == Deck::Look::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

bool prepare(const QString& folder, QString* error) {
    if (QDir().mkpath(folder)) return true;
    if (error) *error = QStringLiteral("Could not make the folder %1.").arg(folder);
    return false;
}

bool draw(QWidget* window, Deck::Look look, const QString& folder, const QString& name, QString* error) {
    Deck::setLook(window, look);
    window->show();
    settle();
    const QImage picture = window->grab().toImage();
    window->hide();
    settle();
    const QString file =
        QDir(folder).filePath(name + QLatin1Char('-') + lookName(look) + QStringLiteral(".png"));
    if (picture.save(file)) return true;
    if (error) *error = QStringLiteral("Could not write %1.").arg(file);
    return false;
}

} // namespace GalleryShot
