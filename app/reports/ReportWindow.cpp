#include "reports/ReportWindow.h"

#include "reports/ReportModel.h"
#include "reports/ReportView.h"

#include "deck/Deck.h"

#include <QApplication>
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
    if (config.content && content) {
        // The configuration's content comes with the size it needs (contentSize unless it fixes its
        // own), and the window follows it when the content changes its size from screen to screen.
        if (config.contentSize.isValid() && content->minimumSize() != content->maximumSize())
            content->setFixedSize(config.contentSize);
        layout->setSizeConstraint(QLayout::SetFixedSize);
    } else {
        // The kit's own view has its own size.
        window->setFixedSize(ReportView::viewWidth, ReportView::viewHeight);
    }
    Deck::closeOnCtrlW(window);
    // What is written and not yet sent (or kept after a failed try) holds the application in use,
    // so no update relaunches it from under the report.
    const std::weak_ptr<ReportProblem::Model> weak = model;
    auto mark = [window, weak] {
        const std::shared_ptr<ReportProblem::Model> m = weak.lock();
        using Kind = ReportProblem::Phase::Kind;
        const Kind kind = m ? m->phase().kind : Kind::sent;
        Deck::holdUnsentInput(window, m && m->hasText() &&
                                          (kind == Kind::writing || kind == Kind::sending || kind == Kind::failed));
    };
    if (model) {
        QObject::connect(model.get(), &ReportProblem::Model::textChanged, window, mark);
        QObject::connect(model.get(), &ReportProblem::Model::phaseChanged, window, mark);
    }
    mark();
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

namespace ReportProblem {

void show(const Config& config, const std::optional<Phase>& preview) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    WindowSlot::shared().show(config, preview, ReportWindow::maker(config));
}

} // namespace ReportProblem
