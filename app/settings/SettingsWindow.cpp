#include "settings/SettingsWindow.h"

#include "records/FlightRecorder.h"
#include "settings/SettingsUpdateResume.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

SettingsWindow& SettingsWindow::shared() {
    static SettingsWindow window;
    return window;
}

void SettingsWindow::show(std::optional<SettingsPane> pane) {
    if (pane) m_pane = *pane;
    SettingsUpdateResume::pane() = rawValue(m_pane);
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        if (!m_window) {
            m_window = new QWidget;
            m_window->setWindowTitle(QStringLiteral("Vantrel Settings"));
            auto* layout = new QVBoxLayout(m_window);
            m_label = new QLabel(m_window);
            layout->addWidget(m_label);
        }
        m_label->setText(rawValue(m_pane));
        if (!m_window->isVisible()) {
            m_window->resize(840, 580);
            if (QScreen* screen = m_window->screen())
                m_window->move(screen->availableGeometry().center() - m_window->rect().center());
        }
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }
    FlightRecorder::shared().record(QStringLiteral("settings-shown"),
                                    {{QStringLiteral("pane"), rawValue(m_pane)}});
}
