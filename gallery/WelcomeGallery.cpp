/*
 * Renders the welcome tour into PNG files without putting a window on the screen. Each state gets
 * a fresh model and tour on services that answer with fixed values; the tour is moved to the step
 * named in the state, put in its special condition if it has one, and shown in a new view for each
 * look. Both looks share that one tour, so whatever a state needs must be done before the first
 * view is made. The first folder or file that fails ends the run with its sentence.
 */
#include "gallery/WelcomeGallery.h"

#include "gallery/GalleryShot.h"

#include "welcome/WelcomeState.h"
#include "welcome/WelcomeView.h"

#include "deck/Deck.h"
#include "model/AppModel.h"

#include <QApplication>
#include <QDir>
#include <QImage>

namespace WelcomeGallery {

namespace {

// The tour's state with nothing reached outside: no capture, no network, no keyring, no records.
// A capture that is refused at once.
WelcomeState::Services still() {
    WelcomeState::Services s;
    // Answers inside the call itself, so no event loop has to run before the refusal is delivered.
    s.capture = [](std::function<void(const Capture::Outcome&)> done) {
        done(Capture::Outcome{1, QStringLiteral("the display refused the grab")});
    };
    s.linkTest = [](const LinkSettings&, const QString&, const QDateTime&, const CancelToken*) {
        return LinkTest::Outcome::failed(QString());
    };
    // A fixed moment, so that nothing in the pictures depends on the day they are drawn.
    s.now = [] { return QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc()); };
    return s;
}

// Only "step4-ready" has link details; the other states are drawn from default settings. The
// link's secret is no part of these and is given to the tour in drawAll.
AppSettings settingsFor(const QString& state) {
    AppSettings settings;
    if (state == QLatin1String("step4-ready")) {
        settings.link.endpoint = QStringLiteral("https://example-account.r2.cloudflarestorage.com");
        settings.link.bucket = QStringLiteral("shots");
        settings.link.accessKeyID = QStringLiteral("AKIDEXAMPLE");
        settings.link.publicBaseURL = QStringLiteral("https://shots.example.com");
    }
    return settings;
}

} // namespace

QStringList states() {
    return {QStringLiteral("step1"), QStringLiteral("step1-refused"), QStringLiteral("step2"),
            QStringLiteral("step3"), QStringLiteral("step4"),         QStringLiteral("step4-ready"),
            QStringLiteral("step5")};
}

bool drawAll(const QString& folder, QString* error) {
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("Could not make the folder %1.").arg(folder);
        return false;
    }
    for (const QString& state : states()) {
        // A model that is never started and saves nothing: the pictures show the settings given.
        AppServices inert;
        inert.loadSettings = [state] { return settingsFor(state); };
        inert.saveSettings = [](const AppSettings&) {};
        inert.record = [](const QString&, const FlightRecorder::Fields&) {};
        inert.photos.access = [](bool) { return PhotosDestination::Access::notAsked; };
        AppModel model(inert);
        WelcomeState tour(model, still());
        // The digit is the fifth character: "step4-ready" gives 4 and so pane 3, as panes count
        // from zero. A name without a digit there would give 0 and pane -1.
        const int step = state.mid(4, 1).toInt();
        tour.go(WelcomePane(step - 1));
        if (state == QLatin1String("step1-refused")) tour.takeShot();
        if (state == QLatin1String("step4-ready")) tour.setLinkSecret(QStringLiteral("secret"));
        for (const Deck::Look look : {Deck::Look::light, Deck::Look::dark}) {
            const QString name = look == Deck::Look::dark ? QStringLiteral("dark") : QStringLiteral("light");
            WelcomeView view(model, tour, {});
            view.setAttribute(Qt::WA_DontShowOnScreen);
            view.setFixedSize(720, 638);
            Deck::setLook(&view, look);
            view.show();
            GalleryShot::settle();
            const QImage picture = view.grab().toImage();
            view.hide();
            const QString file = QDir(folder).filePath(QStringLiteral("welcome-%1-%2.png").arg(state, name));
            if (!picture.save(file)) {
                if (error) *error = QStringLiteral("Could not write %1.").arg(file);
                return false;
            }
        }
    }
    return true;
}

} // namespace WelcomeGallery
