#include "reports/ReportWindow.h"

#include "reports/ReportView.h"

#include "deck/Deck.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

ReportWindow::ReportWindow(const std::shared_ptr<ReportProblem::Model>& model,
                           const ReportProblem::Config& config) {
    QWidget* content = config.content ? config.content(model) : new ReportView(model);
    auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setWindowTitle(title);
    window->setAccessibleName(title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (content) layout->addWidget(content);
    // The kit's own view has its own size; the configuration's content comes with the size it needs.
    const QSize size = config.content && config.contentSize.isValid()
                           ? config.contentSize
                           : QSize(ReportView::viewWidth, ReportView::viewHeight);
    window->setFixedSize(size);
    Deck::closeOnCtrlW(window);
    m_widget = window;
}

ReportWindow::~ReportWindow() {
    if (m_widget) m_widget->deleteLater();
}

bool ReportWindow::isVisible() const {
    return m_widget && m_widget->isVisible();
}

void ReportWindow::bringForward() {
    if (!m_widget) return;
    if (!m_placed) {
        // Centred on the screen the first time it shows.
        m_placed = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), m_widget->size());
            frame.moveCenter(screen->availableGeometry().center());
            m_widget->move(frame.topLeft());
        }
    }
    m_widget->show();
    m_widget->raise();
    m_widget->activateWindow();
}

void ReportWindow::close() {
    if (m_widget) m_widget->close();
}

ReportProblem::WindowSlot::MakeWindow ReportWindow::maker(const ReportProblem::Config& config) {
    return [config](const std::shared_ptr<ReportProblem::Model>& model) {
        return std::make_shared<ReportWindow>(model, config);
    };
}
