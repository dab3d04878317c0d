#include "reports/ReportProblem.h"

#include "reports/ReportModel.h"
#include "reports/ReportWindowSlot.h"
#include "reports/VantrelReportContent.h"

#include "platform/Clock.h"
#include "platform/HttpSession.h"
#include "platform/Workspace.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace ReportProblem {

HttpSession& Services::httpSession() const {
    return http ? *http : HttpSession::shared();
}
Workspace& Services::desktop() const {
    return workspace ? *workspace : Workspace::system();
}
Clock& Services::wallClock() const {
    return clock ? *clock : Clock::system();
}
Scheduler& Services::timers() const {
    return scheduler ? *scheduler : Scheduler::main();
}

QString& draft() {
    static QString text;
    return text;
}

namespace {

QString phaseLine(const ReportSheetPhase& phase) {
    switch (phase.kind) {
    case ReportSheetPhase::Kind::sent:
        return QStringLiteral("Sent: ") + phase.id;
    case ReportSheetPhase::Kind::saved:
        return QStringLiteral("Saved on your Desktop: ") + phase.fileName + QStringLiteral("\n") + phase.why;
    case ReportSheetPhase::Kind::emailed:
        return QStringLiteral("Ready to email: ") + phase.fileName;
    case ReportSheetPhase::Kind::failed:
        return QStringLiteral("Not sent: ") + phase.why;
    case ReportSheetPhase::Kind::writing:
        return QStringLiteral("What happened?");
    case ReportSheetPhase::Kind::sending:
        return QStringLiteral("Sending\u2026");
    }
    return {};
}

// A plain top-level window around the report content until the report sheet draws it: the phase
// and an editor bound to the report's text.
class PlainWindow final : public Window {
public:
    PlainWindow(const std::shared_ptr<Model>& model, const Config& config) {
        if (config.content) {
            m_widget = config.content(model);
        } else {
            auto* widget = new QWidget;
            auto* content = new VantrelReportContent(model, widget);
            auto* layout = new QVBoxLayout(widget);
            auto* phase = new QLabel(widget);
            phase->setWordWrap(true);
            auto* editor = new QPlainTextEdit(widget);
            editor->setPlaceholderText(config.example);
            editor->setAccessibleName(QStringLiteral("What happened"));
            layout->addWidget(phase);
            layout->addWidget(editor);
            const auto refresh = [content, phase, editor] {
                phase->setText(phaseLine(content->phase()));
                if (editor->toPlainText() != content->text()) editor->setPlainText(content->text());
                editor->setReadOnly(content->phase().kind != ReportSheetPhase::Kind::writing);
            };
            QObject::connect(content, &VantrelReportContent::changed, widget, refresh);
            QObject::connect(editor, &QPlainTextEdit::textChanged, content,
                             [content, editor] { content->setText(editor->toPlainText()); });
            content->appeared();
            refresh();
            widget->resize(config.contentSize.isValid() ? config.contentSize : QSize(520, 400));
            m_widget = widget;
        }
        if (m_widget) m_widget->setWindowTitle(QStringLiteral("Report a Problem"));
    }
    ~PlainWindow() override {
        if (m_widget) m_widget->deleteLater();
    }
    bool isVisible() const override { return m_widget && m_widget->isVisible(); }
    void bringForward() override {
        if (!m_widget) return;
        m_widget->show();
        m_widget->raise();
        m_widget->activateWindow();
    }
    void close() override {
        if (m_widget) m_widget->close();
    }

private:
    QPointer<QWidget> m_widget;
};

} // namespace

void show(const Config& config, const std::optional<Phase>& preview) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    WindowSlot::shared().show(config, preview, [&config](const std::shared_ptr<Model>& model) {
        return std::make_shared<PlainWindow>(model, config);
    });
}

} // namespace ReportProblem
