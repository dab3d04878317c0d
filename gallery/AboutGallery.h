#pragma once

#include <QString>

class QWidget;

// Pictures of the settings window's About page for the gallery, in light and dark.
namespace AboutGallery {

// Draws about-page-<look>.png in both looks into `folder`. False (with a sentence in `error`) when a
// picture could not be written.
bool drawAll(const QString& folder, QString* error);

} // namespace AboutGallery
