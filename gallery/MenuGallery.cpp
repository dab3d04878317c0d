/*
 * Draws the status menu from made-up snapshots instead of a running application. For each state
 * drawAll builds one StatusMenu whose snapshot service answers with snapshot(state), then pops
 * that menu up once in each look, lets it paint, grabs it, hides it and writes the PNG. Time,
 * zone, locale and version are fixed in the snapshot, so the text does not follow the computer's
 * own.
 */
#include "gallery/MenuGallery.h"

#include "gallery/GalleryShot.h"

#include "menu/StatusMenu.h"

#include "deck/Deck.h"
#include "model/AppModel.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>

namespace MenuGallery {

QStringList states() {
    return {QStringLiteral("problems"), QStringLiteral("paused"), QStringLiteral("update"), QStringLiteral("unwatched")};
}

// The capture keys and the fixed moment are common to all states; the branches add only what sets
// a state apart. A name that matches none of them gives the plain menu.
MenuSnapshot snapshot(const QString& state) {
    MenuSnapshot s;
    s.now = QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc());
    s.zone = QTimeZone::utc();
    s.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    s.version = QStringLiteral("1.4");
    s.settings.captureSelectionKeys = KeyCombo(21, KeyCombo::shift | KeyCombo::command);
    s.settings.captureWindowKeys = KeyCombo(23, KeyCombo::shift | KeyCombo::command);
    s.settings.captureScreenKeys = KeyCombo(20, KeyCombo::shift | KeyCombo::command);
    if (state == QLatin1String("problems")) {
        s.photosFlag = true;
        s.unseenFailure = QStringLiteral("A shot did not reach Link");
        s.lastCaptureFailure = QStringLiteral("Capture Window: no window was chosen in time");
        s.backlogShots = 2;
    } else if (state == QLatin1String("paused")) {
        // An hour after the fixed moment, so the pause runs until 11:00 UTC. The flag is set
        // separately, as the snapshot does not work it out from the time.
        s.settings.pausedUntil = s.now.addSecs(3600);
        s.paused = true;
    } else if (state == QLatin1String("unwatched")) {
        s.inboxUnwatched = true;
    } else if (state == QLatin1String("update")) {
        s.updateStatus.availability = UpdateAvailability::available(QStringLiteral("1.5"));
        s.updateStatus.canUpdate = true;
    }
    return s;
}

bool drawAll(const QString& folder, QString* error) {
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("Could not make the folder %1.").arg(folder);
        return false;
    }
    // A model that is never started: the menu reads the gallery's snapshots instead.
    AppServices inert;
    inert.loadSettings = [] { return AppSettings(); };
    AppModel model(inert);
    for (const QString& state : states()) {
        StatusMenu::Services services;
        // The state's name is copied into the callback, which can then be called whenever the menu
        // asks for its contents.
        services.snapshot = [state] { return snapshot(state); };
        services.willOpen = [] {};
        StatusMenu menu(model, services);
        for (const Deck::Look look : {Deck::Look::light, Deck::Look::dark}) {
            const QString name = look == Deck::Look::dark ? QStringLiteral("dark") : QStringLiteral("light");
            Deck::setLook(menu.menu(), look);
            // popup() returns at once, where exec() would wait for a choice, so the loop can go on
            // to grab the open menu.
            menu.menu()->popup(QPoint(40, 40));
            GalleryShot::settle();
            const QImage picture = menu.menu()->grab().toImage();
            menu.menu()->hide();
            GalleryShot::settle();
            const QString file = QDir(folder).filePath(QStringLiteral("menu-%1-%2.png").arg(state, name));
            if (!picture.save(file)) {
                if (error) *error = QStringLiteral("Could not write %1.").arg(file);
                return false;
            }
        }
    }
    return true;
}

} // namespace MenuGallery
