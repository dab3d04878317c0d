#pragma once

#include "reports/ReportProblem.h"

#include <functional>
#include <memory>
#include <optional>

namespace ReportProblem {

// The report window as the slot needs it; the real one is a top-level widget.
class Window {
public:
    virtual ~Window() = default;
    virtual bool isVisible() const = 0;
    // Activates the application and puts the window in front with the keyboard.
    virtual void bringForward() = 0;
    // Takes the window off screen; it stays until the slot lets it go.
    virtual void close() = 0;
};

// The kit's one report window and its model. A window that is on screen is only brought forward
// (its model, text and phase stay) unless a preview is asked for; otherwise the old window is closed
// and a new model and window take its place: the model starts with the draft as its text, or empty
// in the preview phase. Closing a window never stops its model's request.
class WindowSlot {
public:
    using MakeWindow = std::function<std::shared_ptr<Window>(const std::shared_ptr<Model>& model)>;

    void show(const Config& config, const std::optional<Phase>& preview, const MakeWindow& make,
              const Services& services = {});

    const std::shared_ptr<Model>& model() const { return m_model; }
    const std::shared_ptr<Window>& window() const { return m_window; }

    // The process's one slot.
    static WindowSlot& shared();

private:
    std::shared_ptr<Model> m_model;
    std::shared_ptr<Window> m_window;
};

} // namespace ReportProblem
