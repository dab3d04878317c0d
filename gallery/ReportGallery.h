#pragma once

#include "reports/ReportProblem.h"

#include <QString>
#include <QStringList>

// Pictures of the report window's sheet for the gallery: every phase, each in light and dark; and
// of the kit's own view (used without content of the configuration's) while writing and not sent.
namespace ReportGallery {

// The phases the gallery draws, by name ("writing", "sending", "sent", "emailed", "saved", "failed").
QStringList states();
// The states of the kit's own view ("kit-writing", "kit-failed").
QStringList kitStates();
// The model phase and the typed text of a state (a kit state as the state after "kit-").
ReportProblem::Phase phase(const QString& state);
QString text(const QString& state);
// A configuration like the application's, with fixed answers and no service behind it.
ReportProblem::Config config();

// Draws report-<state>-<look>.png for every state and kit state in both looks into `folder`. False (with a
// sentence in `error`) when a picture could not be written.
bool drawAll(const QString& folder, QString* error);

} // namespace ReportGallery
