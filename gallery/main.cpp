// deck-gallery: draws the design kit's controls, the status menu, the report sheet and the About
// page in light and dark into PNG files, or shows the kit's controls.
// deck-gallery: draws the design kit's controls, the status menu and the shot card in light and
// dark into PNG files, or shows the kit's controls.
//   deck-gallery <folder>            the pictures and their map into <folder>
//   deck-gallery --window [dark]     the gallery window, to look at or to drive with a screen reader
//   deck-gallery --card [state] [dark]  the shot card in one of its gallery states, its callbacks
//                                    printed by name
#include "gallery/CardGallery.h"
#include "gallery/DeckGallery.h"
#include "deck/Symbols.h"
#include "gallery/MenuGallery.h"
#include "gallery/ReportGallery.h"
#include "gallery/AboutGallery.h"
#include "gallery/DestinationsGallery.h"
#include "gallery/LogGallery.h"
#include "gallery/SettingsGallery.h"
#include "gallery/UpdateGallery.h"
#include "gallery/WelcomeGallery.h"
#include "shell/WindowWiring.h"

#include "records/FlightRecorder.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <utility>

namespace {

// Folders of the gallery's own, as every test has them: the windows it draws make the inbox, record
// events, read and write settings and kept copies, and none of that may reach the person's own
// support folder, inbox, preference domains or photo library. Removed again at the end, after the
// event log has written what it was given.
class OwnFolders {
public:
    OwnFolders() : m_root(QDir::tempPath() + QStringLiteral("/vantrel-gallery-XXXXXX")) {
        if (!m_root.isValid()) return;
        const std::pair<const char*, const char*> folders[] = {{"VANTREL_SUPPORT_DIR", "/support"},
                                                               {"VANTREL_INBOX_DIR", "/inbox"},
                                                               {"VANTREL_PREFS_DIR", "/preferences"},
                                                               {"VANTREL_PHOTOS_DIR", "/photos"}};
        for (const auto& [variable, folder] : folders)
            qputenv(variable, (m_root.path() + QLatin1String(folder)).toUtf8());
    }
    ~OwnFolders() { FlightRecorder::shared().flush(); }
    bool isValid() const { return m_root.isValid(); }

private:
    QTemporaryDir m_root;
};

} // namespace

int main(int argc, char** argv) {
    const OwnFolders own;
    if (!own.isValid()) {
        std::fprintf(stderr, "deck-gallery: no temporary folder for the gallery's own files\n");
        return 1;
    }
    QApplication app(argc, argv);
    // The windows drawn here are wired to one another as the application wires them.
    WindowWiring::install();
    QApplication::setApplicationName(QStringLiteral("deck-gallery"));
    const QStringList args = QApplication::arguments().mid(1);
    // The pictures should not depend on the icon theme of the machine that draws them.
    Symbols::setThemeAllowed(false);
    if (args.value(0) == QLatin1String("--window")) {
        QWidget* window =
            DeckGallery::build(args.value(1) == QLatin1String("dark") ? Deck::Look::dark : Deck::Look::light);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        std::printf("ready\n");
        std::fflush(stdout);
        return app.exec();
    }
    if (args.value(0) == QLatin1String("--card")) {
        const Deck::Look look = args.contains(QLatin1String("dark")) ? Deck::Look::dark : Deck::Look::light;
        const QString state =
            args.size() > 1 && args.at(1) != QLatin1String("dark") ? args.at(1) : QStringLiteral("choosing");
        QWidget* window = CardGallery::build(state, look, [](const QString& what) {
            std::printf("%s\n", qPrintable(what));
            std::fflush(stdout);
        });
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        std::printf("ready\n");
        std::fflush(stdout);
        return app.exec();
    }
    if (args.size() != 1 || args.first().startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: deck-gallery <folder> | --window [dark] | --card [state] [dark]\n");
        return 2;
    }
    QString error;
    if (!DeckGallery::drawAll(args.first(), &error) ||
        !MenuGallery::drawAll(args.first(), &error) ||
        !SettingsGallery::drawAll(args.first(), &error) ||
        !DestinationsGallery::drawAll(args.first(), &error) ||
        !LogGallery::drawAll(args.first(), &error) ||
        !ReportGallery::drawAll(args.first(), &error) ||
        !AboutGallery::drawAll(args.first(), &error) ||
        !UpdateGallery::drawAll(args.first(), &error) ||
        !CardGallery::drawAll(args.first(), &error) ||
        !WelcomeGallery::drawAll(args.first(), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
