#pragma once

#include "platform/Sounds.h"

#include <QStringList>

// A sound system that only notes what it was asked to play.
class RecordingSounds : public Sounds {
public:
    void play(const QString& name) override { played << name; }
    QStringList played;
};
