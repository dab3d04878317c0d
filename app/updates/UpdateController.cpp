#include "updates/UpdateController.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QVBoxLayout>

void UpdateDriver::preview(const QString& stage, const std::optional<QString>& notesFile) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    static const QStringList named = {QStringLiteral("checking"), QStringLiteral("downloading"),
                                      QStringLiteral("installing"), QStringLiteral("failed")};
    const QString shown = named.contains(stage) ? stage : QStringLiteral("found");
    QString notes;
    if (notesFile) {
        QFile file(*notesFile);
        if (file.open(QIODevice::ReadOnly)) notes = QString::fromUtf8(file.read(64 * 1024));
    }
    if (m_window) m_window->deleteLater();
    auto* window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Software Update"));
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(new QLabel(shown, window));
    if (!notes.isEmpty()) {
        auto* label = new QLabel(window);
        label->setTextFormat(Qt::PlainText);
        label->setText(notes);
        layout->addWidget(label);
    }
    window->resize(520, 360);
    window->show();
    window->raise();
    window->activateWindow();
    m_window = window;
}

void UpdateController::start() {
    if (m_hasUpdater || !feedURL()) return;
}

std::optional<QString> UpdateController::feedURL() {
    return std::nullopt;
}

void UpdateController::migrateCombinedSwitch(AppModel&) {}

void UpdateController::applyAutomation(const AppSettings&) {}

void UpdateController::checkQuietly() {}

void UpdateController::install() {}

void UpdateController::readFeedQuietlyAfterLaunch() {}
