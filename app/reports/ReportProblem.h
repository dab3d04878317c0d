#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

// The problem-report window. For now a plain window that shows its phase and text; the report
// form itself comes with its own part of the application.
class ReportProblem {
public:
    struct Config {
        QString product;
        bool operator==(const Config&) const = default;
    };

    // The window's phase.
    struct Phase {
        enum class Kind { sent, saved, emailed, failed, writing, sending };
        Kind kind = Kind::writing;
        QString text;   // sent: the report id; saved and emailed: the file; failed: the reason
        QString reason; // saved: why the report was saved instead of sent
        bool operator==(const Phase&) const = default;
    };

    // Opens the one report window. Visible with the same staging: only brought forward. Otherwise
    // an open window is closed and a new one made, at `writing` with the saved text, or staged at
    // `preview`.
    static void show(const Config& config, const std::optional<Phase>& preview = std::nullopt);

    // The text kept between report windows.
    static QString& draft();
};

namespace Reports {
// The application's report configuration.
const ReportProblem::Config& config();
// A text for the next report window that opens with an empty text; it takes it and clears this.
std::optional<QString>& reviewText();
} // namespace Reports
