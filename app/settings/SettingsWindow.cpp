#include "settings/SettingsWindow.h"

#include "deck/Deck.h"
#include "deck/Links.h"
#include "records/Branding.h"
#include "records/FlightRecorder.h"
#include "settings/HelpSheet.h"
#include "settings/LogLock.h"
#include "model/SettingsUpdateResume.h"
#include "settings/SettingsView.h"
#include "settings/SheetHost.h"
#include "settings/DestinationsPane.h"
#include "settings/UnlockDialog.h"
#include "model/AppModel.h"
#include "model/WindowRequests.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// The window itself: Escape closes it, and every close only hides it.
class SettingsFrame : public QWidget {
public:
    explicit SettingsFrame(SettingsState& state) : m_state(state) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        LogLock::shared().closed();
        m_state.setHelp(std::nullopt);
        event->accept();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            close();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    SettingsState& m_state;
};

} // namespace

SettingsWindow& SettingsWindow::shared() {
    static SettingsWindow* window = new SettingsWindow; // lives as long as the process
    return *window;
}

void SettingsWindow::ensureWindow() {
    if (m_window) return;
    auto* frame = new SettingsFrame(m_state);
    frame->setWindowTitle(Branding::productName + QStringLiteral(" Settings"));
    frame->setObjectName(QStringLiteral("settingsWindow"));
    UnlockDialog::setSettingsWindow(frame);
    frame->setMinimumSize(width, height);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new SettingsView(AppModel::shared(), m_state, nullptr, frame);
    layout->addWidget(m_view);
    // Links of the application's own scheme open inside it; the rest go to the desktop.
    Links::setHandler(frame, [](const QUrl& address) {
        if (address.scheme() != Branding::urlScheme()) return false;
        WindowRequests::openLink(address);
        return true;
    });
    // Ctrl+W closes it, as every window of the desktop.
    Deck::closeOnCtrlW(frame);
    m_window = frame;
}

void SettingsWindow::show(std::optional<SettingsPane> pane, const QString& section) {
    if (pane) m_state.setPane(*pane);
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        ensureWindow();
        const bool hidden = !m_window->isVisible() || m_window->isMinimized();
        if (hidden) {
            // On a small screen the window takes what the screen leaves free; its pages scroll inside.
            QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
            const QSize size = Deck::fitAvailable(m_window, QSize(width, height), screen);
            m_window->setMinimumSize(size);
            m_window->resize(size);
            if (screen) m_window->move(Deck::centredIn(m_window, size, screen));
            m_window->showNormal();
        }
        // A page opens at its top, or at the section asked for; a page already on screen that no
        // one named keeps its place.
        if (!section.isEmpty())
            m_view->revealSection(section);
        else if (pane || hidden)
            m_view->scrollToTop();
        m_window->raise();
        QWidget* sheet = nullptr;
        for (QWidget* child : m_window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isWindow() && child->isVisible() && child->windowModality() != Qt::NonModal)
                sheet = child;
        if (sheet) {
            sheet->raise();
            sheet->activateWindow();
        } else {
            m_window->activateWindow();
        }
    } else {
        SettingsUpdateResume::pane() = rawValue(m_state.pane());
    }
    FlightRecorder::shared().record(QStringLiteral("settings-shown"),
                                    {{QStringLiteral("pane"), rawValue(m_state.pane())}});
}

QString SettingsWindow::destinationSection(DestinationKind kind) { return DestinationsPane::section(kind); }

bool SettingsWindow::showsSheet(const QWidget* window) { return SheetHost::showsSheet(window); }

QWidget* SettingsWindow::sheetHost(const QWidget* from) { return SheetHost::host(from); }
