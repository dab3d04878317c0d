/*
 * Draws every settings page and the help sheet from one window that stays open throughout. drawAll
 * moves it from state to state through the shared SettingsState, lets the event loop run so that
 * the view follows, and grabs the result in each look. The model behind it loads default settings
 * and discards what it is asked to save or record.
 */
#include "gallery/SettingsGallery.h"

#include "gallery/GalleryShot.h"

#include "deck/Deck.h"
#include "settings/HelpSheet.h"
#include "settings/SettingsState.h"
#include "settings/SettingsView.h"
#include "model/AppModel.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QVBoxLayout>

namespace SettingsGallery {

QStringList states() {
    QStringList out;
    // The pages come from the list of panes itself, so a pane added there is drawn without a
    // change here.
    for (const SettingsPane pane : SettingsPanes::allCases())
        out << rawValue(pane);
    out << QStringLiteral("help");
    return out;
}

bool drawAll(const QString& folder, QString* error) {
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("Could not make the folder %1.").arg(folder);
        return false;
    }
    // A model that is never started, on the default settings, that writes nothing.
    AppServices services = AppServices::system();
    // The system's services are the starting point, so these replacements have to be in place
    // before the model is built from them.
    services.loadSettings = [] { return AppSettings(); };
    services.saveSettings = [](const AppSettings&) {};
    services.settingsPath.clear();
    services.record = [](const QString&, const FlightRecorder::Fields&) {};
    AppModel model(services);
    SettingsState state;
    // Declared after the model and the state, so the view inside is destroyed before the objects
    // it refers to.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Vantrel Settings"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new SettingsView(model, state, nullptr, &window);
    layout->addWidget(view);
    window.resize(840, 580);
    window.show();
    GalleryShot::settle(5);
    for (const QString& name : states()) {
        for (const Deck::Look look : {Deck::Look::light, Deck::Look::dark}) {
            const QString lookName =
                look == Deck::Look::dark ? QStringLiteral("dark") : QStringLiteral("light");
            Deck::setLook(&window, look);
            QImage picture;
            // "help" is not the name of a pane, so it gives no value here and takes the other
            // branch.
            if (const std::optional<SettingsPane> pane = settingsPaneFromRaw(name)) {
                state.setPane(*pane);
                GalleryShot::settle(5);
                picture = window.grab().toImage();
            } else {
                state.setPane(SettingsPane::capture);
                state.setHelp(HelpTopic::capture);
                GalleryShot::settle(5);
                // If no sheet came up, the picture stays null and the check before saving reports
                // the failure.
                if (HelpSheet* sheet = view->helpSheet()) {
                    Deck::setLook(sheet, look);
                    GalleryShot::settle(5);
                    picture = sheet->grab().toImage();
                }
                // Closes the sheet again, so that the next look opens a new one over the capture
                // page.
                state.setHelp(std::nullopt);
                GalleryShot::settle(5);
            }
            const QString file =
                QDir(folder).filePath(QStringLiteral("settings-%1-%2.png").arg(name, lookName));
            if (picture.isNull() || !picture.save(file)) {
                if (error) *error = QStringLiteral("Could not write %1.").arg(file);
                return false;
            }
        }
    }
    window.hide();
    return true;
}

} // namespace SettingsGallery
