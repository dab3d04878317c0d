#include "welcome/WelcomeWindow.h"

#include "records/FlightRecorder.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace {

const char* stepTitle(WelcomePane step) {
    switch (step) {
    case WelcomePane::welcome:
        return "Welcome";
    case WelcomePane::defaults:
        return "Defaults";
    case WelcomePane::folders:
        return "Folders";
    case WelcomePane::link:
        return "Link";
    case WelcomePane::done:
        return "Done";
    }
    return "";
}

} // namespace

WelcomeWindow& WelcomeWindow::shared() {
    static WelcomeWindow window;
    return window;
}

std::optional<double>& WelcomeWindow::photographHeight() {
    static std::optional<double> height;
    return height;
}

bool WelcomeWindow::isVisible() const {
    return m_window && m_window->isVisible();
}

void WelcomeWindow::show(std::optional<WelcomePane> startAt) {
    const bool wasHidden = !isVisible();
    if (startAt) m_step = *startAt;
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        if (!m_window) {
            m_window = new QWidget;
            m_window->setWindowTitle(QStringLiteral("Welcome to Vantrel"));
            auto* layout = new QVBoxLayout(m_window);
            m_label = new QLabel(m_window);
            layout->addWidget(m_label);
        }
        m_label->setText(QString::fromLatin1(stepTitle(m_step)));
        if (wasHidden) {
            const double height = photographHeight().value_or(638);
            m_window->resize(720, int(std::lround(height)));
            if (QScreen* screen = m_window->screen())
                m_window->move(screen->availableGeometry().center() - m_window->rect().center());
        }
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }
    if (wasHidden)
        FlightRecorder::shared().record(QStringLiteral("welcome-shown"),
                                        {{QStringLiteral("step"), QString::number(int(m_step) + 1)}});
}
