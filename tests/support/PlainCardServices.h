#pragma once

#include "card/CardController.h"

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
