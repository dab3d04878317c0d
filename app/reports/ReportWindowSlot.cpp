/*
 * Keeps one report window at a time, and wires each new model to its window before showing it.
 */
#include "reports/ReportWindowSlot.h"

#include "reports/ReportModel.h"

namespace ReportProblem {

void WindowSlot::show(const Config& config, const std::optional<Phase>& preview, const MakeWindow& make,
                      const Services& services) {
    if (m_window && m_window->isVisible() && !preview) {
        m_window->bringForward();
        return;
    }
    if (m_window) m_window->close();

    std::shared_ptr<Model> model = Model::create(config, preview ? QString() : draft(), services);
    // Set before the window is made, so its content can start in the previewed phase.
    if (preview) model->setPhase(*preview);
    std::shared_ptr<Window> window = make(model);
    // Weak, because a strong pointer stored in the model could keep window and model alive through
    // each other.
    const std::weak_ptr<Window> weak = window;
    model->setClose([weak] {
        if (const std::shared_ptr<Window> w = weak.lock()) w->close();
    });
    m_model = std::move(model);
    m_window = std::move(window);
    if (m_window) m_window->bringForward();
}

WindowSlot& WindowSlot::shared() {
    static WindowSlot slot;
    return slot;
}

} // namespace ReportProblem
