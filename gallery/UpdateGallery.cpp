#include "gallery/UpdateGallery.h"

#include "gallery/GalleryShot.h"

#include "deck/Deck.h"
#include "records/ReleaseNotes.h"
#include "model/UpdateHooks.h"
#include "model/AppModel.h"
#include "updates/UpdateSession.h"
#include "updates/UpdateWindow.h"
#include "updates/UpdatesCard.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTimeZone>
#include <QVBoxLayout>

namespace UpdateGallery {

namespace {

using Kind = UpdateSession::Stage::Kind;

QString lookName(Deck::Look look) {
    return look == Deck::Look::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// Grabs the window as it stands, so the caller must have shown and settled it. A null picture is
// treated like a failed write.
bool save(QWidget* window, const QString& folder, const QString& state, Deck::Look look, QString* error) {
    const QImage picture = window->grab().toImage();
    const QString file = QDir(folder).filePath(QStringLiteral("update-%1-%2.png").arg(state, lookName(look)));
    if (picture.isNull() || !picture.save(file)) {
        if (error) *error = QStringLiteral("Could not write %1.").arg(file);
        return false;
    }
    return true;
}

// Sample release notes that go through ReleaseNotes::parse, so the window shows parsed notes and
// not ready-made ones.
const char* notesPage = R"(<h2>What's New</h2><ul>
<li><b>Updates of its own:</b> Vantrel finds, checks and installs new versions itself.</li>
<li>The Shot Log opens at the last day you looked at.</li></ul>
<h2>Fixed</h2><ul><li>A shot dropped on the panel icon while paused waits for Resume.</li>
<li>Long folder names no longer push the card's chips off its edge.</li></ul>)";

// The page behind the card: the paper of the About page.
class Page final : public QWidget {
public:
    Page() {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 24);
        // The width is fixed from the start because the page's height is later worked out from it.
        setFixedWidth(600);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Deck::color(Deck::Token::paper, this));
    }
};

} // namespace

QStringList windowStates() {
    return {QStringLiteral("checking"),    QStringLiteral("found"),      QStringLiteral("found-loading"),
            QStringLiteral("downloading"), QStringLiteral("extracting"), QStringLiteral("installing"),
            QStringLiteral("uptodate"),    QStringLiteral("failed")};
}

QStringList cardStates() {
    return {QStringLiteral("card"), QStringLiteral("card-checking"), QStringLiteral("card-plain")};
}

// Version, release date and notes address are set for every state, and the stage comes last or is
// followed by its own figures.
void stage(UpdateSession& session, const QString& state) {
    session.setVersion(QStringLiteral("1.5"));
    session.setReleased(QDateTime(QDate(2026, 3, 5), QTime(2, 0), QTimeZone::utc()));
    session.setNotesURL(QUrl(QStringLiteral("https://vantrel.orvane.com/release-notes/Vantrel-1.5.html")));
    // "found-loading" is the found stage without its notes: they are left out here, and the name
    // then falls through to the last branch.
    if (state != QLatin1String("found-loading"))
        session.setNotes(ReleaseNotes::parse(QString::fromUtf8(notesPage)));
    if (state == QLatin1String("checking")) {
        session.setStage(Kind::checking);
    } else if (state == QLatin1String("downloading")) {
        session.setStage(Kind::downloading);
        session.setExpected(31'400'000);
        // About 39 percent of the expected size: 12,345,678 of 31,400,000 bytes.
        session.setReceived(12'345'678);
    } else if (state == QLatin1String("extracting")) {
        session.setStage(Kind::extracting);
        session.setExtraction(0.4);
    } else if (state == QLatin1String("installing")) {
        session.setStage(Kind::installing);
    } else if (state == QLatin1String("uptodate")) {
        session.setStage(Kind::upToDate);
    } else if (state == QLatin1String("failed")) {
        session.setStage(UpdateSession::Stage::failed(
            QStringLiteral("The download from vantrel.orvane.com stopped part way. Check this computer is "
                           "online and press Try Again.")));
    } else {
        session.setStage(Kind::found);
    }
}

bool drawAll(const QString& folder, QString* error) {
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("Could not make the folder %1.").arg(folder);
        return false;
    }
    for (const QString& state : windowStates()) {
        // The session is declared before the window that refers to it, so it outlives it. Each
        // state has its own pair, and both looks are drawn from the same window.
        UpdateSession session;
        stage(session, state);
        UpdateWindow window(session);
        for (const Deck::Look look : {Deck::Look::light, Deck::Look::dark}) {
            Deck::setLook(&window, look);
            window.move(40, 40);
            window.show();
            GalleryShot::settle();
            if (!save(&window, folder, state, look, error)) return false;
            window.hide();
        }
    }

    // A model that is never started, and hooks that do nothing.
    AppServices inert;
    inert.loadSettings = [] {
        AppSettings settings;
        settings.downloadUpdatesAutomatically = true;
        return settings;
    };
    AppModel model(inert);
    // A copy of whatever hooks were installed, possibly none. Every way out of the loop below has
    // to assign it back.
    const std::optional<UpdateHooks> before = UpdateHooks::current();
    for (const QString& state : cardStates()) {
        bool checks = state == QLatin1String("card");
        if (state == QLatin1String("card-plain")) {
            // The plain card is drawn with no hooks at all, and its status says that updating is
            // not possible.
            UpdateHooks::current().reset();
        } else {
            UpdateHooks hooks;
            // The hook refers to a local of this round, so it may be called only during it. The
            // next round installs other hooks or clears them.
            hooks.automaticChecks = [&checks] { return checks; };
            hooks.setAutomaticChecks = [](bool) {};
            hooks.automationChanged = [](const AppSettings&) {};
            hooks.checkNow = [] {};
            hooks.install = [] {};
            UpdateHooks::current() = hooks;
        }
        UpdateStatus status;
        status.canUpdate = state != QLatin1String("card-plain");
        status.lastChecked = QDateTime(QDate(2026, 3, 5), QTime(9, 15), QTimeZone::utc());
        status.availability = state == QLatin1String("card")
                                  ? UpdateAvailability::available(QStringLiteral("1.5"))
                                  : UpdateAvailability::upToDate();
        status.checking = state == QLatin1String("card-checking");
        // The status is on the model before the card is made from it.
        model.setUpdateStatus(status);
        Page page;
        auto* card = new UpdatesCard(&page, &model);
        // The card's clock is replaced before its first refresh here. The last check, at 9:15,
        // then lies 5 hours 45 minutes back on the same day.
        card->now = [] { return QDateTime(QDate(2026, 3, 5), QTime(15, 0), QTimeZone::utc()); };
        page.layout()->addWidget(card);
        for (const Deck::Look look : {Deck::Look::light, Deck::Look::dark}) {
            Deck::setLook(&page, look);
            page.move(40, 40);
            page.show();
            card->refresh();
            GalleryShot::settle();
            // The card's height depends on its contents and the page's width. After the refresh
            // has settled, the layout is brought up to date and the page is fixed to the height
            // needed at 600 pixels; the second settle lets that resize take effect before the
            // grab. This is repeated for each look.
            page.layout()->activate();
            page.setFixedHeight(page.layout()->totalHeightForWidth(page.width()));
            GalleryShot::settle();
            if (!save(&page, folder, state, look, error)) {
                UpdateHooks::current() = before;
                return false;
            }
            page.hide();
        }
    }
    UpdateHooks::current() = before;
    return true;
}

} // namespace UpdateGallery
