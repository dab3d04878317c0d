#pragma once

#include <QString>
#include <QStringList>

// Pictures of the welcome tour for the gallery: every step, in light and dark, and step one after a
// test shot was refused.
namespace WelcomeGallery {

// The states drawn, by name: "step1" to "step5", "step1-refused", "step4-ready".
QStringList states();

// Draws welcome-<state>-<look>.png for every state in both looks into `folder`. False (with a
// sentence in `error`) when a picture could not be written.
bool drawAll(const QString& folder, QString* error);

} // namespace WelcomeGallery
