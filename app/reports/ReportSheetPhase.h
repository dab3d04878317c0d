#pragma once

#include <QString>

// The report sheet's own phase: which of its screens shows, with the texts that screen needs. Only a
// file's name reaches the sheet, never its folder.
struct ReportSheetPhase {
    enum class Kind { sent, saved, emailed, failed, writing, sending };
    Kind kind = Kind::writing;
    QString id;       // sent
    QString fileName; // saved, emailed
    QString why;      // saved, failed; emailed: why no new mail was started, when none was

    bool operator==(const ReportSheetPhase&) const = default;
};
