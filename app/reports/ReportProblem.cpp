#include "reports/ReportProblem.h"

#include "records/Branding.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

struct Window {
    QPointer<QWidget> widget;
    std::optional<ReportProblem::Phase> staging;
};

Window& window() {
    static Window w;
    return w;
}

QString phaseName(const std::optional<ReportProblem::Phase>& phase) {
    if (!phase) return QStringLiteral("writing");
    switch (phase->kind) {
    case ReportProblem::Phase::Kind::sent:
        return QStringLiteral("sent: ") + phase->text;
    case ReportProblem::Phase::Kind::saved:
        return QStringLiteral("saved: ") + phase->text;
    case ReportProblem::Phase::Kind::emailed:
        return QStringLiteral("emailed: ") + phase->text;
    case ReportProblem::Phase::Kind::failed:
        return QStringLiteral("failed: ") + phase->text;
    case ReportProblem::Phase::Kind::writing:
        return QStringLiteral("writing");
    case ReportProblem::Phase::Kind::sending:
        return QStringLiteral("sending");
    }
    return {};
}

} // namespace

QString& ReportProblem::draft() {
    static QString text;
    return text;
}

void ReportProblem::show(const Config& config, const std::optional<Phase>& preview) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    Window& w = window();
    if (w.widget && w.widget->isVisible() && w.staging == preview) {
        w.widget->raise();
        w.widget->activateWindow();
        return;
    }
    if (w.widget) w.widget->deleteLater();

    if (draft().isEmpty() && Reports::reviewText()) {
        draft() = *Reports::reviewText();
        Reports::reviewText().reset();
    }
    auto* widget = new QWidget;
    widget->setAttribute(Qt::WA_DeleteOnClose);
    widget->setWindowTitle(QStringLiteral("Report a Problem with ") + config.product);
    auto* layout = new QVBoxLayout(widget);
    layout->addWidget(new QLabel(phaseName(preview), widget));
    auto* text = new QPlainTextEdit(draft(), widget);
    QObject::connect(text, &QPlainTextEdit::textChanged, text, [text] { draft() = text->toPlainText(); });
    layout->addWidget(text);
    widget->resize(560, 420);
    widget->show();
    widget->raise();
    widget->activateWindow();
    w.widget = widget;
    w.staging = preview;
}

namespace Reports {

const ReportProblem::Config& config() {
    static const ReportProblem::Config made{Branding::productName};
    return made;
}

std::optional<QString>& reviewText() {
    static std::optional<QString> text;
    return text;
}

} // namespace Reports
