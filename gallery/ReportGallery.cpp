/*
 * Draws the report window in each of its phases without sending anything. Every picture gets a new
 * model made from config(), which is given the typed text and the phase of its state before a view
 * is built on it. The first loop draws the sheet that the configuration's content callback makes;
 * the second clears that callback and draws the kit's own ReportView. GalleryShot does the
 * showing, grabbing and saving.
 */
#include "gallery/ReportGallery.h"

#include "reports/ReportModel.h"
#include "reports/ReportSheet.h"
#include "reports/ReportView.h"
#include "reports/Reports.h"
#include "reports/VantrelReportContent.h"

#include "deck/Deck.h"
#include "gallery/GalleryShot.h"
#include "records/Branding.h"

#include <QWidget>

namespace ReportGallery {

QStringList states() {
    return {QStringLiteral("writing"), QStringLiteral("sending"), QStringLiteral("sent"),
            QStringLiteral("emailed"), QStringLiteral("saved"),   QStringLiteral("failed")};
}

QStringList kitStates() {
    return {QStringLiteral("kit-writing"), QStringLiteral("kit-failed")};
}

namespace {
// Lets phase() and text() treat both kinds of state alike: "kit-failed" becomes "failed", while
// "sent" stays as it is.
QString plainState(const QString& state) {
    return state.startsWith(QLatin1String("kit-")) ? state.mid(4) : state;
}
} // namespace

ReportProblem::Phase phase(const QString& named) {
    using ReportProblem::Phase;
    const QString state = plainState(named);
    const QString file = QStringLiteral("/home/you/Desktop/Vantrel-report-2026-11-04-0712.txt");
    if (state == QLatin1String("sending")) return Phase::sending();
    if (state == QLatin1String("sent")) return Phase::sent(QStringLiteral("R-7K3QXM"));
    if (state == QLatin1String("emailed")) return Phase::emailed(file);
    if (state == QLatin1String("saved")) return Phase::saved(file, QStringLiteral("Orvane answered 500."));
    if (state == QLatin1String("failed"))
        return Phase::failed(
            QStringLiteral("Could not reach Orvane (the internet connection appears to be "
                           "offline). ") +
            Branding::productName +
            QStringLiteral(" could not write a file to your Desktop either, so the report was "
                           "not saved."));
    // Reached by "writing" and by any name not matched above.
    return Phase::writing();
}

QString text(const QString& named) {
    const QString state = plainState(named);
    if (state == QLatin1String("writing") || state == QLatin1String("sending"))
        return QStringLiteral("I pressed Shift+Print and the card showed up, but the shot never reached my "
                              "Dropbox folder.");
    // Only the two phases before an outcome carry typed text; the others start with an empty
    // field.
    return {};
}

ReportProblem::Config config() {
    ReportProblem::Config c;
    c.appName = Branding::productName;
    c.endpoint = Branding::reportEndpoint();
    // A fixed id, so neither the pictures nor the model use the one of this installation.
    c.installID = [] { return QStringLiteral("00000000-0000-4000-8000-000000000000"); };
    c.diagnostics = [] { return QString(); };
    c.fallbackPage = Branding::reportPage();
    c.record = [](const QString&) {};
    c.content = [](const std::shared_ptr<ReportProblem::Model>& model) { return ReportSheet::make(model); };
    c.contentSize = QSize(ReportSheet::sheetWidth, ReportSheet::sheetHeight);
    // Consent always reads as given, and a change to it is dropped.
    c.consent = ReportProblem::Consent{[] { return true; }, [](bool) {}};
    c.supportEmail = Branding::supportEmail;
    c.example = Reports::example;
    return c;
}

bool drawAll(const QString& folder, QString* error) {
    if (!GalleryShot::prepare(folder, error)) return false;
    const ReportProblem::Config c = config();
    for (const QString& state : states()) {
        for (const Deck::Look look : {Deck::Look::light, Deck::Look::dark}) {
            const std::shared_ptr<ReportProblem::Model> model = ReportProblem::Model::create(c, text(state));
            model->setPhase(phase(state));
            // The callback hands back a bare pointer that is owned here. The sheet is declared
            // after the model and so is deleted before this reference to the model is let go.
            const std::unique_ptr<QWidget> sheet(c.content(model));
            if (!GalleryShot::draw(sheet.get(), look, folder, QStringLiteral("report-") + state, error))
                return false;
        }
    }
    ReportProblem::Config kit = c;
    // Works on a copy, so the configuration used for the sheets keeps its content. Without content
    // the kit's view is what applies, and it takes its accent colours from the configuration.
    kit.content = nullptr;
    kit.accent = PaletteTokens::accent;
    kit.onAccent = PaletteTokens::onAccent;
    for (const QString& state : kitStates()) {
        for (const Deck::Look look : {Deck::Look::light, Deck::Look::dark}) {
            const std::shared_ptr<ReportProblem::Model> model =
                ReportProblem::Model::create(kit, text(state));
            model->setPhase(phase(state));
            auto view = std::make_unique<ReportView>(model);
            view->setFixedSize(ReportView::viewWidth, ReportView::viewHeight);
            // The full state name goes into the file, as in report-kit-failed-dark.png, which
            // keeps it apart from the sheet's report-failed-dark.png.
            if (!GalleryShot::draw(view.get(), look, folder, QStringLiteral("report-") + state, error))
                return false;
        }
    }
    return true;
}

} // namespace ReportGallery
