#pragma once

#include "card/CardController.h"
#include "records/Shot.h"

#include <QImage>

#include <optional>

// The card's services for a test of its window on a display (only programs with the application's
// windows include this): nothing set up, Keep ticked, Photos allowed, the pointer near the top-left
// corner of the one screen, whole `screen` and available, and no compositor.
inline CardController::Services plainCardServices(const QRect& screen) {
    CardController::Services services;
    services.settings = [] { return AppSettings(); };
    services.cardKeep = [] { return true; };
    services.photosAccess = [] { return PhotosDestination::Access::granted; };
    services.pointer = [] { return std::optional<QPoint>(QPoint(10, 10)); };
    services.screens = [screen](int* primary) {
        *primary = 0;
        return QList<CardPanel::Screen>{{screen, screen}};
    };
    services.compositor = [] { return false; };
    return services;
}

// A plain picture written to `file` (320 × 200, dark cyan) and read as a shot, for a card to show.
inline std::optional<Shot> plainCardShot(const QString& file) {
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    if (!picture.save(file)) return std::nullopt;
    return Shot::read(file);
}
