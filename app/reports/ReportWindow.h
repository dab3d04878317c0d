#pragma once

#include "reports/ReportWindowSlot.h"

#include <QPointer>
#include <QWidget>

#include <memory>

// The report window on screen: a top-level window titled "Report a Problem" around the
// configuration's content at the configuration's content size, or around the kit's own view
// (ReportView) at 520 × 400 when the configuration gives no content; not resizable. Closing it only takes it
// off screen; the slot lets it go when a later window replaces it.
class ReportWindow final : public ReportProblem::Window {
public:
    ReportWindow(const std::shared_ptr<ReportProblem::Model>& model, const ReportProblem::Config& config);
    ~ReportWindow() override;

    bool isVisible() const override;
    void bringForward() override;
    void close() override;

    // The top-level widget (null once it is gone).
    QWidget* widget() const { return m_widget; }

    // How the process's slot makes its windows.
    static ReportProblem::WindowSlot::MakeWindow maker(const ReportProblem::Config& config);

    static inline const QString title = QStringLiteral("Report a Problem");

private:
    QPointer<QWidget> m_widget;
    bool m_placed = false;
};

namespace ReportProblem {

// Opens the one report window with `config`, creating it on first use, or brings it forward when it
// is on screen and no preview is asked for. Otherwise a new model (with the draft as its text, or
// empty in the `preview` phase) and a new window replace the old ones. Needs a QApplication.
void show(const Config& config, const std::optional<Phase>& preview = std::nullopt);

} // namespace ReportProblem
