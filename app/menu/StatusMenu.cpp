#include "menu/StatusMenu.h"

#include "intake/Capture.h"
#include "intake/Pause.h"
#include "records/Branding.h"
#include "records/FlightRecorder.h"
#include "settings/SettingsWindow.h"
#include "shell/AppModel.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

namespace {

QIcon trayIcon(bool paused) {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(6, 14, 52, 38), 8, 8);
    painter.fillPath(frame, paused ? QColor(0x88, 0x88, 0x88) : QColor(0x4d, 0x14, 0x8c));
    painter.setBrush(QColor(0xff, 0x66, 0x00));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(32, 33), 11, 11);
    painter.end();
    return QIcon(pixmap);
}

} // namespace

StatusMenu::StatusMenu(AppModel& model, QObject* parent)
    : QObject(parent), m_model(model), m_menu(std::make_unique<QMenu>()) {
    rebuild();
    connect(&m_model, &AppModel::changed, this, &StatusMenu::rebuild);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        FlightRecorder::shared().record(QStringLiteral("status-menu-absent"));
        return;
    }
    m_icon = new QSystemTrayIcon(trayIcon(m_model.isPaused()), this);
    m_icon->setToolTip(Branding::productName);
    m_icon->setContextMenu(m_menu.get());
    m_icon->show();
}

StatusMenu::~StatusMenu() = default;

void StatusMenu::rebuild() {
    QMenu& menu = *m_menu;
    menu.clear();
    if (const auto& problem = m_model.storageProblem()) {
        menu.addAction(*problem)->setEnabled(false);
        menu.addSeparator();
    }
    for (Capture::Mode mode : Capture::Mode::allCases()) {
        QAction* action = menu.addAction(mode.label());
        connect(action, &QAction::triggered, this, [this, mode] { m_model.capture(mode); });
    }
    if (const auto& failure = m_model.lastCaptureFailure()) menu.addAction(*failure)->setEnabled(false);
    menu.addSeparator();
    if (m_model.isPaused()) {
        QAction* resume = menu.addAction(QStringLiteral("Resume"));
        connect(resume, &QAction::triggered, this, [this] { m_model.resume(); });
    } else {
        QMenu* pause = menu.addMenu(QStringLiteral("Pause"));
        for (Pause span : Pause::allCases()) {
            QAction* action = pause->addAction(span.label());
            connect(action, &QAction::triggered, this, [this, span] { m_model.pause(span); });
        }
    }
    if (const auto& failure = m_model.unseenFailure()) {
        QAction* retry = menu.addAction(*failure);
        connect(retry, &QAction::triggered, this, [this] { m_model.retryUnseen(); });
    }
    menu.addSeparator();
    QAction* settings = menu.addAction(QStringLiteral("Settings…"));
    connect(settings, &QAction::triggered, this, [] { SettingsWindow::shared().show(std::nullopt); });
    QAction* quit = menu.addAction(QStringLiteral("Quit ") + Branding::productName);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
    if (m_icon) m_icon->setIcon(trayIcon(m_model.isPaused()));
}
