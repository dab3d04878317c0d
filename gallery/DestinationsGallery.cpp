/*
 * Renders the destinations settings page to PNG files, one for each named state in a light and a
 * dark look. A name becomes a plain bundle of settings and access answers, the bundle becomes a
 * model with stubbed services, and the real pane is laid out over that model and grabbed. The home
 * folder variable and the current secret store are process-wide, so each state swaps them before
 * its secret is written and its model built. Both are put back once the loop ends, including after
 * a failed save.
 */
#include "gallery/DestinationsGallery.h"

#include "gallery/GalleryShot.h"

#include "deck/Deck.h"
#include "platform/SecretStore.h"
#include "records/AppSettings.h"
#include "records/Branding.h"
#include "records/Keychain.h"
#include "settings/DestinationsPane.h"
#include "parts/LinkRows.h"
#include "model/AppModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace DestinationsGallery {

namespace {

// The page's window background.
class Paper final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Deck::color(Deck::Token::paper, this));
    }
};

// A keyring of the gallery's own, holding the secret of the state drawn.
class GallerySecrets final : public SecretStore {
public:
    // A missing item gives nullopt, which stays distinct from a stored but empty secret.
    std::optional<QByteArray> find(const QString& service, const QString& account) override {
        const auto it = m_items.find(service + u'/' + account);
        if (it == m_items.end()) return std::nullopt;
        return *it;
    }
    // Changes existing items only; an unknown key gives notFound and stores nothing, so creating
    // one is left to add.
    Status update(const QString& service, const QString& account, const QByteArray& data) override {
        if (!m_items.contains(service + u'/' + account)) return notFound;
        m_items.insert(service + u'/' + account, data);
        return ok;
    }
    // Replaces the value if the key is already there, and reports ok either way.
    Status add(const QString& service, const QString& account, const QByteArray& data) override {
        m_items.insert(service + u'/' + account, data);
        return ok;
    }
    void remove(const QString& service, const QString& account) override {
        m_items.remove(service + u'/' + account);
    }

private:
    QMap<QString, QByteArray> m_items;
};

// The width of the settings window's page.
constexpr int width = 640;

// The defaults are the "start" picture: photos never asked for, no secret, no Dropbox folder and
// no problem to show.
struct State {
    AppSettings settings;
    PhotosDestination::Access photos = PhotosDestination::Access::notAsked;
    QString secret;
    bool dropboxFolder = false;
    std::optional<QString> secretProblem;
};

// "problem" builds on "setup": it passes through the first block too, then the second turns photos
// from denied to restricted and adds the refused secret. "start", like any unknown name, keeps the
// defaults. Besides filling the state, this creates a folder on disk under `home`.
State stateNamed(const QString& name, const QString& home) {
    State state;
    if (name == QLatin1String("setup") || name == QLatin1String("problem")) {
        AppSettings& s = state.settings;
        s.cardDefaults = CardDefaults::lastShot;
        s.clipboardForm = ClipboardForm::path;
        s.destinations[DestinationKind::folder].folderPath = QStringLiteral("~/Pictures/Shots");
        s.destinations[DestinationKind::folder].onByDefault = true;
        s.destinations[DestinationKind::link].onByDefault = true;
        s.link.endpoint = QStringLiteral("https://4f1c2d8e9a0b7c6d5e4f3a2b1c0d9e8f.r2.cloudflarestorage.com");
        s.link.bucket = QStringLiteral("screenshots");
        s.link.accessKeyID = QStringLiteral("3f9a1c5e8d");
        s.link.publicBaseURL = QStringLiteral("https://shots.example.com");
        state.dropboxFolder = true;
        state.secret = QStringLiteral("wJalrXUtnFEMI");
        state.photos = PhotosDestination::Access::denied;
        QDir().mkpath(home + QStringLiteral("/Pictures/Shots"));
    }
    if (name == QLatin1String("problem")) {
        state.photos = PhotosDestination::Access::restricted;
        state.secretProblem = LinkRows::refusedSentence;
    }
    return state;
}

// A model over the state's settings that writes nothing anywhere.
std::unique_ptr<AppModel> modelFor(const State& state) {
    // Starts from the system's services, so a service not replaced below keeps its real behaviour.
    // The lambdas capture copies, which lets the model outlive `state`.
    AppServices services = AppServices::system();
    services.loadSettings = [settings = state.settings] { return settings; };
    services.saveSettings = [](const AppSettings&) {};
    services.readSettingsEdit = [] { return SettingsFile::Edit{}; };
    services.settingsPath.clear();
    services.record = [](const QString&, const FlightRecorder::Fields&) {};
    services.photos.access = [access = state.photos](bool) { return access; };
    // Copied after access is replaced, so a request also returns the fixed answer instead of
    // prompting.
    services.photos.request = services.photos.access;
    services.applyHotKeys = [](const AppSettings&) {};
    services.applyDock = [](bool) {};
    services.applyAppearance = [](Appearance) {};
    auto model = std::make_unique<AppModel>(std::move(services));
    model->refreshPhotosAccess();
    model->setLinkSecretProblem(state.secretProblem);
    return model;
}

} // namespace

// These names select the branch in stateNamed and become part of the file names.
QStringList states() {
    return {QStringLiteral("start"), QStringLiteral("setup"), QStringLiteral("problem")};
}

// Writes six pictures when all goes well, three states in two looks. `error` may be null. A failed
// save still lets the other look of that state be tried, so `error` holds the latest failure.
bool drawAll(const QString& folder, QString* error) {
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("Could not make the folder %1.").arg(folder);
        return false;
    }
    Deck::initialize();
    // The cloud folders the page offers are looked up in the home folder: a home of the gallery's own.
    const QByteArray oldHome = qgetenv("HOME");
    // The shared pointer keeps the previous store alive while the gallery's stores stand in for
    // it.
    const std::shared_ptr<SecretStore> oldSecrets = SecretStore::current();
    bool ok = true;
    for (const QString& name : states()) {
        // Removed with its contents at the end of each pass, so no state sees folders made for
        // another.
        QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vantrel-gallery-home-XXXXXX"));
        qputenv("HOME", home.path().toUtf8());
        const State state = stateNamed(name, home.path());
        if (state.dropboxFolder) QDir().mkpath(home.path() + QStringLiteral("/Dropbox"));
        auto secrets = std::make_shared<GallerySecrets>();
        // Must come before the write below, so that the sample secret lands in this store and not
        // in the user's own.
        SecretStore::setCurrent(secrets);
        if (!state.secret.isEmpty()) Keychain::write(Keychain::linkSecret, state.secret);
        // Shared by both looks and declared outside their loop, so each window and its pane are
        // destroyed before the model they point to.
        const std::unique_ptr<AppModel> model = modelFor(state);
        for (const Deck::Look look : {Deck::Look::light, Deck::Look::dark}) {
            const QString lookName =
                look == Deck::Look::dark ? QStringLiteral("dark") : QStringLiteral("light");
            auto window = std::make_unique<Paper>();
            Deck::setLook(window.get(), look);
            auto* layout = new QVBoxLayout(window.get());
            layout->setContentsMargins(24, 24, 24, 24);
            // Created without a parent; addWidget hands it to the window, which then deletes it.
            auto* pane = new DestinationsPane(nullptr, model.get());
            layout->addWidget(pane);
            window->move(40, 40);
            // The height of 400 is provisional: the page is shown and settled first, then measured
            // for its real height.
            window->resize(width, 400);
            window->show();
            GalleryShot::settleFor(300);
            // As tall as the page needs at the settings window's page width.
            window->resize(width, layout->totalHeightForWidth(width));
            GalleryShot::settleFor(300);
            // Down to the last card (the page keeps its spare height below the cards).
            int bottom = 0;
            // Only direct children count, and hidden ones are skipped. Each bottom edge is mapped
            // to window coordinates, so the pane's own offset is included.
            for (const QWidget* card : pane->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (card->isVisible())
                    bottom = qMax(bottom, card->mapTo(window.get(), QPoint(0, card->height())).y());
            // Leaves 24 below the last card, matching the layout margin, but never reaches past
            // the window: a bottom of 500 in a window 700 high gives a picture 524 high.
            const QImage picture =
                window->grab(QRect(0, 0, width, qMin(window->height(), bottom + 24))).toImage();
            const QString path =
                QDir(folder).filePath(QStringLiteral("destinations-%1-%2.png").arg(name, lookName));
            if (!picture.save(path, "PNG")) {
                if (error) *error = QStringLiteral("Could not write %1.").arg(path);
                ok = false;
            }
        }
        // Leaves the loop rather than returning, so the restoring below still runs.
        if (!ok) break;
    }
    SecretStore::setCurrent(oldSecrets);
    qputenv("HOME", oldHome);
    return ok;
}

} // namespace DestinationsGallery
