#include "card/CardController.h"

#include "card/CardModel.h"
#include "card/CardView.h"
#include "platform/MainThread.h"
#include "platform/Pasteboard.h"
#include "platform/PictureReader.h"
#include "platform/ResidentMemory.h"
#include "platform/Workspace.h"
#include "records/FlightRecorder.h"
#include "records/Settle.h"
#include "model/WindowRequests.h"
#include "model/AppModel.h"
#include "model/AppServices.h"
#include "parts/FolderPicker.h"
#include "text/TextReader.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QUrl>

#include <algorithm>

#include <sys/stat.h>

// The real services of the later roads (app/shell/AppModelShots.cpp).
void laterServices(AppServices::Later& later);

namespace {

void record(const QString& event, const FlightRecorder::Fields& fields = {}) {
    FlightRecorder::shared().record(event, fields);
}

QString yes(bool on) {
    return on ? QStringLiteral("yes") : QStringLiteral("no");
}

// Pictures that cannot be decoded at a smaller size while reading and hold more pixels than this
// are decoded on the card's own thread, so the card comes up at once with its placeholder.
constexpr qint64 decodeInPlacePixels = 1'000'000;

bool decodesInPlace(const QString& file) {
    QFile device;
    QImageReader reader;
    if (!PictureReader::open(reader, device, file)) return true;
    const QSize size = reader.size();
    if (!size.isValid()) return true;
    if (qint64(size.width()) * size.height() <= decodeInPlacePixels) return true;
    // JPEG decodes at a fraction of its size while reading.
    const QByteArray format = reader.format();
    return format == "jpeg" || format == "jpg";
}

} // namespace

CardController::Services CardController::Services::of(AppModel& model) {
    Services s;
    QPointer<AppModel> app(&model);
    s.settings = [app] { return app ? app->settings() : AppSettings(); };
    s.cardKeep = [app] { return app ? app->cardKeep() : true; };
    s.photosAccess = [app] { return app ? app->photosAccess() : PhotosDestination::Access::notAsked; };
    s.watchSettings = [app](QObject* context, std::function<void()> changed) {
        if (!app) return QMetaObject::Connection();
        // Queued: the card hears of the change once the model has applied it.
        return QObject::connect(app.data(), &AppModel::settingsChanged, context, std::move(changed),
                                Qt::QueuedConnection);
    };
    s.readSecret = [](QObject* context, Keychain::Asking asking, std::function<void(const Keychain::Found&)> done) {
        Keychain::read(Keychain::linkSecret, context, std::move(done), asking);
    };
    s.watchKeyring = [](QObject* context, std::function<void()> changed) {
        return Keychain::watchLocked(context, std::move(changed));
    };
    s.watchSecret = [app](QObject* context, std::function<void()> stored) {
        if (!app) return QMetaObject::Connection();
        return QObject::connect(app.data(), &AppModel::linkSecretStored, context, std::move(stored),
                                Qt::QueuedConnection);
    };
    s.openDestinations = [](DestinationKind kind) {
        WindowRequests::showSettings(SettingsPane::destinations, WindowRequests::destinationSection(kind));
        return WindowRequests::settingsWindow();
    };
    s.openFile = [](const QString& file) { Workspace::system().open(QUrl::fromLocalFile(file)); };
    AppServices::Later later;
    laterServices(later);
    s.readText = later.readText;
    s.readCarefully = later.readCarefully;
    s.copyText = later.copyText;
    s.changeCount = [] { return Pasteboard::general().changeCount(); };
    s.ocrHelper = AppModel::ocrHelper();
    s.openEditor = [](const QString& file) { return PictureEditor::open(file); };
    s.pointer = [] { return CardPanel::pointer(); };
    s.screens = [](int* primary) { return CardPanel::screens(primary); };
    s.compositor = [] { return CardPanel::compositorRunning(); };
    s.editorName = [](const QString& file) {
        const std::optional<DesktopEntry> editor = PictureEditor::find(file);
        return editor ? editor->displayName() : QStringLiteral("the picture editor");
    };
    return s;
}

CardController::CardController(Clock& clock, Scheduler& scheduler, Services services)
    : m_clock(clock), m_scheduler(scheduler), m_services(std::move(services)),
      m_model(std::make_unique<CardModel>()) {
    FolderPicker::watchChoosers(this, [this](QWidget* window) { chooserChanged(window); });
}

CardController::~CardController() {
    stopSetUpWatch();
    stopCountdown();
    dropSettingsWatch();
    cancelOutcomeHide();
    stopMarkUpWatch();
    delete m_panel.data();
}

// ---------------------------------------------------------------------------------------------
// Presenting

void CardController::present(const Shot& shot, const QSet<DestinationKind>& asked, qint64 seconds,
                             HUDCorner corner, Completion completion) {
    // The shot still waiting leaves first, with its own choices and completion.
    if (m_completion) send();
    cancelOutcomeHide();
    ++m_presentation;
    m_completion = std::move(completion);

    const AppSettings settings = m_services.settings ? m_services.settings() : AppSettings();
    // A destination switched on by default that is not set up stays off: its chip asks for the set-up.
    const QSet<DestinationKind> on = ShotCard::ticked(asked, settings);
    const double total = double(std::max<qint64>(seconds, 2));
    const bool keep =
        settings.keepMode != KeepMode::never && (m_services.cardKeep ? m_services.cardKeep() : true);
    const PhotosDestination::Access access =
        m_services.photosAccess ? m_services.photosAccess() : PhotosDestination::Access::notAsked;
    m_model->change([&](CardModel& m) {
        m.shot = shot;
        m.on = on;
        m.keepMode = settings.keepMode;
        m.keepDays = int(settings.keepRecentDays);
        m.keep = keep;
        m.makeDefault = false;
        m.isPrivate = false;
        m.total = total;
        m.remaining = total;
        m.pinned = false;
        m.hovering = false;
        m.phase = CardModel::Phase::choosing;
        m.deliveries.clear();
        m.textCopied = false;
        m.markedUp = false;
        m.reading = false;
        m.note.reset();
        m.image = QImage();
        m.photosUsable = access == PhotosDestination::Access::granted ||
                         access == PhotosDestination::Access::limited ||
                         access == PhotosDestination::Access::notAsked;
        m.topAligned = corner == HUDCorner::topRight || corner == HUDCorner::topLeft;
    });
    loadThumbnail(shot);
    // A set-up's window still open stays watched: when it goes, the new card steps aside too.
    m_pendingSetUp.reset();
    // Link's readiness: the keyring answers on its own thread, and the card does not wait for it.
    // Link asked for while the keyring is known to be locked stays off until it opens.
    m_linkHeld = asked.contains(DestinationKind::link) && !on.contains(DestinationKind::link) &&
                 settings.link.isConfigured();
    m_secretAnswer.reset();
    m_asking = false;
    ++m_keyringQuestion;
    if (settings.link.isConfigured()) askKeyring();
    applyReadiness(settings);

    dropSettingsWatch();
    QPointer<CardController> self(this);
    if (m_services.watchSettings)
        m_settingsWatch = m_services.watchSettings(this, [self] {
            if (self) self->readinessChanged(false);
        });
    if (m_services.watchSecret)
        m_secretWatch = m_services.watchSecret(this, [self] {
            if (self) self->readinessChanged(true);
        });
    if (m_services.watchKeyring)
        m_keyringWatch = m_services.watchKeyring(this, [self] {
            if (self) self->keyringChanged();
        });
    installCallbacks(shot);
    stopMarkUpWatch();

    ensurePanel();
    if (!shot.isMovie) nameEditor(shot.url);
    place(corner);
    m_panel->setWindowOpacity(1.0);
    m_panel->show();
    if (QGuiApplication::platformName() == QLatin1String("xcb")) m_panel->raise();
    m_model->change([](CardModel& m) { m.visible = true; });

    stopCountdown();
    m_ticker = m_scheduler.every(tickMs, [self] {
        if (self) self->tick();
    });
    record(QStringLiteral("card-shown"), {{QStringLiteral("on"), onField(on)}});
}

void CardController::installCallbacks(const Shot& shot) {
    QPointer<CardController> self(this);
    CardModel& m = *m_model;
    m.onSend = [self] {
        if (self) self->send();
    };
    m.onClose = [self] {
        if (self) self->close();
    };
    m.onDismiss = [self] {
        if (self) self->dismiss();
    };
    m.onSetUp = [self](DestinationKind kind) {
        if (self) self->setUp(kind);
    };
    m.onCopyText = [self] {
        if (self) self->copyText();
    };
    m.onMarkUp = [self] {
        if (self) self->markUp();
    };
    m.onOpen = [open = m_services.openFile, file = shot.url] {
        if (open) open(file);
    };
}

void CardController::loadThumbnail(const Shot& shot) {
    const QString file = shot.url;
    m_awaited.reset();
    m_wanted->presentation = m_presentation;
    m_wanted->awaited = 0;
    if (!shot.isMovie && m_prepared && m_prepared->file == file) {
        Prepared ready = std::move(*m_prepared);
        m_prepared.reset();
        if (!ready.done) {
            // Still being made: the card waits for it rather than starting a second decode.
            m_awaited = ready.id;
            m_wanted->awaited = ready.id;
            return;
        }
        if (ready.stamp && ready.stamp == FileStamp::of(file)) {
            showThumbnail(std::move(ready.image));
            return;
        }
    }
    if (shot.isMovie || decodesInPlace(file)) {
        showThumbnail(CardModel::thumbnail(file, thumbnailPixels));
        return;
    }
    decode(file);
}

// A large picture: decoded once on the card's own thread; only the newest presentation's picture is
// shown.
void CardController::decode(const QString& file) {
    QPointer<CardController> self(this);
    const quint64 presentation = m_presentation;
    m_decoder.start([self, file, presentation, wanted = m_wanted] {
        if (wanted->presentation != presentation) return;
        QImage image = CardModel::thumbnail(file, thumbnailPixels);
        MainThread::post([self, image = std::move(image), presentation]() mutable {
            if (!self || self->m_presentation != presentation) return;
            self->showThumbnail(std::move(image));
        });
    });
}

void CardController::showThumbnail(QImage image) {
    m_model->change([&](CardModel& m) { m.image = std::move(image); });
    Q_EMIT thumbnailReady();
}

void CardController::prepare(const QString& file) {
    if (Settle::isMovie(file)) return;
    const quint64 id = ++m_prepares;
    m_prepared = Prepared{file, id, false, {}, std::nullopt};
    m_wanted->prepare = id;
    QPointer<CardController> self(this);
    m_decoder.start([self, file, id, wanted = m_wanted] {
        if (wanted->prepare != id && wanted->awaited != id) return;
        // The picture counts only when the file was the same before and after it was read.
        const std::optional<FileStamp> before = FileStamp::of(file);
        QImage image = before ? CardModel::thumbnail(file, thumbnailPixels) : QImage();
        const std::optional<FileStamp> after = FileStamp::of(file);
        std::optional<FileStamp> stamp;
        if (before && before == after && !image.isNull())
            stamp = before;
        else
            image = QImage();
        MainThread::post([self, id, image = std::move(image), stamp]() mutable {
            if (self) self->prepared(id, std::move(image), stamp);
        });
    });
}

void CardController::nameEditor(const QString& file) {
    if (!m_services.editorName) return;
    // Finding the editor reads the desktop's application entries: on the card's own thread, so the
    // card comes up at once; the name reaches Mark Up's help when it is found.
    QPointer<CardController> self(this);
    const quint64 presentation = m_presentation;
    m_decoder.start([self, find = m_services.editorName, file, presentation] {
        QString name = find(file);
        MainThread::post([self, name = std::move(name), presentation] {
            if (!self || self->m_presentation != presentation || !self->m_panel) return;
            self->m_panel->view()->setEditorName(name);
        });
    });
}

void CardController::prepared(quint64 id, QImage image, std::optional<FileStamp> stamp) {
    if (m_awaited == id) {
        m_awaited.reset();
        m_wanted->awaited = 0;
        const QString file = m_model->shot ? m_model->shot->url : QString();
        // The file changed since it was read (or could not be read then): it is read again.
        if (!stamp || stamp != FileStamp::of(file)) {
            decode(file);
            return;
        }
        showThumbnail(std::move(image));
        return;
    }
    if (!m_prepared || m_prepared->id != id) return;
    m_prepared->done = true;
    m_prepared->image = std::move(image);
    m_prepared->stamp = stamp;
}

void CardController::ensurePanel() {
    const bool composited = m_services.compositor ? m_services.compositor() : true;
    if (m_panel && m_panel->composited() == composited) return;
    // A compositing manager came or went: the window is made again for the other way of drawing.
    delete m_panel.data();
    m_panel = new CardPanel(*m_model, composited, m_clock, m_scheduler);
}

void CardController::place(HUDCorner corner) {
    int primary = 0;
    const QList<CardPanel::Screen> screens =
        m_services.screens ? m_services.screens(&primary) : QList<CardPanel::Screen>();
    const std::optional<QPoint> pointer = m_services.pointer ? m_services.pointer() : std::nullopt;
    const std::optional<QRect> area = CardPanel::areaFor(pointer, screens, primary);
    if (!area) {
        record(QStringLiteral("card-no-screen"));
        m_panel->move(0, 0);
        return;
    }
    m_panel->place(*area, corner);
}

std::optional<CardController::FileStamp> CardController::FileStamp::of(const QString& file) {
    struct stat st {};
    if (file.isEmpty() || ::stat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileStamp{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                     qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool CardController::isPrepared(const QString& file) const {
    return m_prepared && m_prepared->file == file && m_prepared->done && !m_prepared->image.isNull();
}

std::optional<QRect> CardController::shownRect() const {
    if (!panelShown()) return std::nullopt;
    const CardView* view = m_panel->view();
    const QRect card = view->cardRect().toAlignedRect();
    return QRect(view->mapToGlobal(card.topLeft()), card.size());
}

bool CardController::panelShown() const {
    return m_panel && m_panel->isVisible();
}

// ---------------------------------------------------------------------------------------------
// Countdown and settings

void CardController::tick() {
    CardModel& m = *m_model;
    if (!m.visible || m.pinned || m.hovering || !m_completion) return;
    m.change([](CardModel& model) { model.remaining -= double(tickMs) / 1000.0; });
    if (m.remaining <= 1e-9) send();
}

void CardController::readinessChanged(bool secretStored) {
    if (!m_completion || !m_services.settings) return;
    const AppSettings settings = m_services.settings();
    if (!settings.link.isConfigured()) {
        // Nothing to ask: an answer still on its way no longer matters.
        ++m_keyringQuestion;
        m_asking = false;
    } else if (secretStored || (!m_secretAnswer && !m_asking)) {
        // Asked again only when the secret was stored or Link just became complete: a keyring whose
        // prompt was cancelled is not asked again at every change of a Link field.
        askKeyring();
    }
    applyReadiness(settings);
}

void CardController::keyringChanged() {
    if (!m_completion || !m_services.settings) return;
    const AppSettings settings = m_services.settings();
    if (!settings.link.isConfigured()) return;
    if (Keychain::knownLocked(Keychain::linkSecret)) {
        // Locked while the card waits: Link is off until the keyring opens; nothing asks it now.
        ++m_keyringQuestion;
        m_asking = false;
        m_secretAnswer = Keychain::Found{std::nullopt, true};
    } else if (m_secretAnswer && m_secretAnswer->locked) {
        // Opened elsewhere: read again (an open keyring shows no prompt).
        askKeyring();
    }
    applyReadiness(settings);
}

void CardController::askKeyring(Keychain::Asking asking) {
    if (!m_services.readSecret) return;
    m_asking = true;
    const quint64 question = ++m_keyringQuestion;
    QPointer<CardController> self(this);
    m_services.readSecret(this, asking, [self, question, asking](const Keychain::Found& found) {
        if (!self || self->m_keyringQuestion != question) return;
        self->m_asking = false;
        self->m_secretAnswer = found;
        const bool unlocking =
            asking == Keychain::Asking::always && self->m_pendingSetUp == DestinationKind::link;
        self->applyReadiness(self->m_services.settings ? self->m_services.settings() : AppSettings());
        if (unlocking) self->unlockAnswered();
    });
}

void CardController::unlockAnswered() {
    if (!m_completion) return;
    const bool pinned = m_pinnedBeforeSetUp;
    m_model->change([pinned](CardModel& m) { m.pinned = pinned; });
    // Still pending: the keyring stayed locked.
    if (m_pendingSetUp != DestinationKind::link) return;
    m_pendingSetUp.reset();
    record(QStringLiteral("card-set-up-left"), {{QStringLiteral("kind"), rawValue(DestinationKind::link)}});
}

void CardController::applyReadiness(const AppSettings& settings) {
    const QSet<DestinationKind> before = m_model->unready;
    const std::optional<QString> secret = m_secretAnswer ? m_secretAnswer->text : std::nullopt;
    const QSet<DestinationKind> now = ShotCard::unready(settings, secret);
    CardModel::Keyring keyring = CardModel::Keyring::answered;
    if (settings.link.isConfigured()) {
        if (m_secretAnswer && m_secretAnswer->locked)
            keyring = CardModel::Keyring::locked;
        else if (!m_secretAnswer && m_asking)
            keyring = CardModel::Keyring::asking;
    }
    // Only while the card waits for the person does a set-up started on it finish there.
    const bool setUpDone =
        m_completion && m_pendingSetUp && before.contains(*m_pendingSetUp) && !now.contains(*m_pendingSetUp);
    // Link ticked when the keyring's answer leaves it not set up (the keyring stays locked, holds no
    // secret, or did not answer) goes off: its delivery could only fail, or ask again. Held back so,
    // it comes back on once the keyring opens or the secret is stored.
    const bool choosing = m_model->phase == CardModel::Phase::choosing;
    const bool answeredUnready = settings.link.isConfigured() && m_secretAnswer &&
                                 now.contains(DestinationKind::link);
    const bool hold = choosing && answeredUnready && m_model->on.contains(DestinationKind::link);
    const bool release = choosing && m_linkHeld && !now.contains(DestinationKind::link);
    if (hold) m_linkHeld = true;
    if (release || setUpDone) m_linkHeld = false;
    m_model->change([&](CardModel& m) {
        m.unready = now;
        m.keyring = keyring;
        if (setUpDone) m.on.insert(*m_pendingSetUp);
        if (hold) m.on.remove(DestinationKind::link);
        if (release) m.on.insert(DestinationKind::link);
    });
    if (setUpDone) {
        const DestinationKind kind = *m_pendingSetUp;
        m_pendingSetUp.reset();
        record(QStringLiteral("card-set-up-done"), {{QStringLiteral("kind"), rawValue(kind)}});
    }
}

void CardController::setUp(DestinationKind kind) {
    // A set-up started while another is pending keeps the hold from before the first.
    if (!m_pendingSetUp) m_pinnedBeforeSetUp = m_model->pinned;
    m_pendingSetUp = kind;
    m_model->change([](CardModel& m) { m.pinned = true; });
    if (kind == DestinationKind::link && m_model->keyring == CardModel::Keyring::locked) {
        // The person asked for Link: now the keyring may ask to be unlocked. The card waits for its
        // answer; opened, Link comes on.
        askKeyring(Keychain::Asking::always);
        record(QStringLiteral("card-set-up"),
               {{QStringLiteral("kind"), rawValue(kind)}, {QStringLiteral("by"), QStringLiteral("keyring")}});
        return;
    }
    QWidget* window = m_services.openDestinations ? m_services.openDestinations(kind) : nullptr;
    if (window != m_setUpWindow) {
        stopSetUpWatch();
        m_setUpWindow = window;
        if (window) window->installEventFilter(this);
    }
    // The card stays above every window, waiting in sight: the settings window stands clear of it,
    // also once the window manager has placed it where it likes.
    m_placingSetUpWindow = window != nullptr;
    keepSetUpWindowClear();
    record(QStringLiteral("card-set-up"), {{QStringLiteral("kind"), rawValue(kind)}});
}

std::optional<QPoint> CardController::clearOfCard(const QRect& window, const QRect& card,
                                                  const QRect& available) {
    const int m = CardPanel::margin;
    const QRect keepOff = card.marginsAdded(QMargins(m, m, m, m));
    if (!window.intersects(keepOff)) return std::nullopt;
    const auto within = [](int at, int size, int low, int high) {
        return std::max(low, std::min(at, high - size));
    };
    const int left = available.x(), top = available.y();
    const int right = available.x() + available.width(), bottom = available.y() + available.height();
    const int x = within(window.x(), window.width(), left, right);
    const int y = within(window.y(), window.height(), top, bottom);
    // Beside the card on either side, or above or below it; the other way as it was, kept on the screen.
    const QList<QPoint> places{{keepOff.x() - window.width(), y},
                               {keepOff.x() + keepOff.width(), y},
                               {x, keepOff.y() - window.height()},
                               {x, keepOff.y() + keepOff.height()}};
    const auto overlap = [&](const QPoint& at) {
        const QRect both = QRect(at, window.size()).intersected(keepOff);
        return both.isEmpty() ? qint64(0) : qint64(both.width()) * both.height();
    };
    const auto distance = [&](const QPoint& at) { return (at - window.topLeft()).manhattanLength(); };
    std::optional<QPoint> best;
    for (QPoint at : places) {
        at = QPoint(within(at.x(), window.width(), left, right),
                    within(at.y(), window.height(), top, bottom));
        if (!best || overlap(at) < overlap(*best) ||
            (overlap(at) == overlap(*best) && distance(at) < distance(*best)))
            best = at;
    }
    return best;
}

void CardController::keepSetUpWindowClear() {
    if (!m_setUpWindow || !m_panel || !m_panel->isVisible()) return;
    const QRect card = m_panel->frameGeometry();
    int primary = 0;
    const QList<CardPanel::Screen> screens =
        m_services.screens ? m_services.screens(&primary) : QList<CardPanel::Screen>();
    const std::optional<QRect> area = CardPanel::areaFor(card.center(), screens, primary);
    const std::optional<QPoint> to = area ? clearOfCard(m_setUpWindow->frameGeometry(), card, *area) : std::nullopt;
    if (to) m_setUpWindow->move(*to);
}

bool CardController::eventFilter(QObject* watched, QEvent* event) {
    // The window manager's first word on where the set-up's window is (the card's own moves tell
    // nothing): moved clear of the card again when it was placed over it. Later moves are the person's.
    if (watched == m_setUpWindow && m_placingSetUpWindow && event->type() == QEvent::Move && event->spontaneous()) {
        m_placingSetUpWindow = false;
        keepSetUpWindowClear();
    }
    if (watched == m_setUpWindow && event->type() == QEvent::Close && m_panel && !m_panel->passedOverOnClose()) {
        // The set-up's window is about to go: the card steps aside while it goes, so that the window
        // manager gives the keyboard to the window below, never to the card (a window manager that
        // passes the card over hands it on sooner with the card left where it is). Back once the
        // window has gone, or at once when it stays.
        m_panel->stepAside();
        QMetaObject::invokeMethod(m_panel, &CardPanel::stepBack, Qt::QueuedConnection);
    } else if (watched == m_setUpWindow && event->type() == QEvent::Hide) {
        setUpEnded();
    }
    return QObject::eventFilter(watched, event);
}

void CardController::chooserChanged(QWidget* window) {
    if (!m_panel || !m_setUpWindow || window != m_setUpWindow) return;
    // The desktop places its folder chooser where it likes, often over the card's corner: the card
    // is off the screen while one is up over the set-up's window (still pinned), so it never covers
    // it, and the window manager gives the keyboard back to that window when the chooser goes. The
    // card comes back once the chooser has gone.
    if (FolderPicker::choosing(window))
        m_panel->stepAside();
    else
        QMetaObject::invokeMethod(m_panel, &CardPanel::stepBack, Qt::QueuedConnection);
}

void CardController::setUpEnded() {
    stopSetUpWatch();
    if (m_panel) m_panel->stepBack();
    if (!m_pendingSetUp || !m_completion) return;
    const DestinationKind kind = *m_pendingSetUp;
    m_pendingSetUp.reset();
    const bool pinned = m_pinnedBeforeSetUp;
    m_model->change([pinned](CardModel& m) { m.pinned = pinned; });
    record(QStringLiteral("card-set-up-left"), {{QStringLiteral("kind"), rawValue(kind)}});
}

void CardController::stopSetUpWatch() {
    if (m_setUpWindow) m_setUpWindow->removeEventFilter(this);
    m_setUpWindow = nullptr;
    m_placingSetUpWindow = false;
}

// ---------------------------------------------------------------------------------------------
// Ways out

CardController::Completion CardController::endChoosing() {
    Completion completion = std::move(m_completion);
    m_completion = nullptr;
    stopCountdown();
    dropSettingsWatch();
    stopMarkUpWatch();
    if (m_panel) m_panel->giveBackKeyboard();
    return completion;
}

void CardController::send() {
    if (!m_completion) return;
    const Completion completion = endChoosing();
    const CardModel& m = *m_model;
    record(QStringLiteral("card-send"), {{QStringLiteral("on"), onField(m.on)},
                                         {QStringLiteral("keep"), yes(m.keep && !m.isPrivate)},
                                         {QStringLiteral("make-default"), yes(m.makeDefault && !m.isPrivate)},
                                         {QStringLiteral("private"), yes(m.isPrivate)}});
    m_model->change([](CardModel& model) { model.phase = CardModel::Phase::sending; });
    completion(m_model->sendResult());
}

void CardController::close() {
    if (m_model->phase != CardModel::Phase::choosing || !m_completion) return;
    m_model->clearForClose();
    record(QStringLiteral("card-escaped"));
    send();
}

void CardController::dismiss() {
    if (!m_completion) return;
    const Completion completion = endChoosing();
    record(QStringLiteral("card-dismissed"));
    completion(CardModel::forgetResult());
    hide();
}

void CardController::hide() {
    m_model->change([](CardModel& m) { m.visible = false; });
    QPointer<CardController> self(this);
    m_scheduler.after(orderOutMs, [self] {
        if (!self || self->m_model->visible || !self->m_panel) return;
        self->m_panel->hide();
        self->m_panel->release();
        self->letGo();
    });
}

// Off the screen, the card keeps nothing of the shot's picture; what showing it took is given back.
void CardController::letGo() {
    if (!m_model->image.isNull()) m_model->change([](CardModel& m) { m.image = QImage(); });
    Q_EMIT closed();
    ResidentMemory::shared().workEnded();
}

bool CardController::showOutcome(const QList<Delivery>& deliveries, const QString& shotID) {
    const bool failed =
        std::any_of(deliveries.begin(), deliveries.end(), [](const Delivery& d) { return !d.ok; });
    const CardModel& m = *m_model;
    if (m.phase != CardModel::Phase::sending || !m.shot || m.shot->id != shotID) {
        record(QStringLiteral("outcome-not-shown"),
               {{QStringLiteral("ok"), failed ? QStringLiteral("false") : QStringLiteral("true")}});
        return false;
    }
    m_model->change([&](CardModel& model) {
        model.deliveries = deliveries;
        model.phase = CardModel::Phase::done;
    });
    cancelOutcomeHide();
    QPointer<CardController> self(this);
    m_outcomeHide = m_scheduler.after(failed ? failedOutcomeMs : outcomeMs, [self] {
        if (!self) return;
        self->m_outcomeHide = 0;
        self->hide();
    });
    return true;
}

std::optional<Shot> CardController::currentShot() const {
    if (m_model->phase != CardModel::Phase::choosing) return std::nullopt;
    return m_model->shot;
}

bool CardController::holdsShot(const QString& id) const {
    return m_model->shot && m_model->shot->id == id;
}

void CardController::stopCountdown() {
    if (m_ticker) m_scheduler.cancel(m_ticker);
    m_ticker = 0;
}

void CardController::dropSettingsWatch() {
    if (m_settingsWatch) QObject::disconnect(m_settingsWatch);
    if (m_secretWatch) QObject::disconnect(m_secretWatch);
    if (m_keyringWatch) QObject::disconnect(m_keyringWatch);
    m_settingsWatch = {};
    m_secretWatch = {};
    m_keyringWatch = {};
}

void CardController::cancelOutcomeHide() {
    if (m_outcomeHide) m_scheduler.cancel(m_outcomeHide);
    m_outcomeHide = 0;
}

// ---------------------------------------------------------------------------------------------
// Copy Text

void CardController::copyText() {
    CardModel& m = *m_model;
    if (!m.shot || m.shot->isMovie || m.reading) return;
    const Shot shot = *m.shot;
    m.change([](CardModel& model) {
        model.pinned = true;
        model.reading = true;
        model.note = QStringLiteral("Reading the words\u2026");
    });
    if (!m_services.readText) return;
    QPointer<CardController> self(this);
    m_services.readText(shot.url, [self, shot](std::optional<QString> text, QString error) {
        if (!self) return;
        CardModel& model = *self->m_model;
        // A reading for a shot that left the card writes nothing on the card that followed it.
        const bool holds = self->holdsShot(shot.id);
        if (!text) {
            if (holds)
                model.change([](CardModel& c) {
                    c.note = QStringLiteral("The words could not be read.");
                    c.reading = false;
                });
            record(QStringLiteral("copy-text-failed"), {{QStringLiteral("error"), error}});
            return;
        }
        if (!holds) return;
        if (model.phase != CardModel::Phase::choosing) {
            model.change([](CardModel& c) { c.reading = false; });
            return;
        }
        if (text->isEmpty()) {
            model.change([](CardModel& c) {
                c.note = QStringLiteral("No words found in this shot.");
                c.reading = false;
            });
            record(QStringLiteral("copy-text"), {{QStringLiteral("words"), QStringLiteral("0")}});
            return;
        }
        const QString fast = *text;
        if (self->m_services.copyText) self->m_services.copyText(fast);
        model.change([&](CardModel& c) {
            c.on.remove(DestinationKind::clipboard);
            c.textCopied = true;
            c.note = QStringLiteral("Copied ") + TextReader::count(fast) +
                     QStringLiteral(". Send puts the picture where you tick.");
        });
        record(QStringLiteral("copy-text"), {{QStringLiteral("words"), TextReader::count(fast)}});
        model.change([](CardModel& c) { c.reading = false; });
        const qint64 change = self->m_services.changeCount ? self->m_services.changeCount() : 0;
        if (!self->m_services.readCarefully) return;
        self->m_services.readCarefully(
            shot.url, self->m_services.ocrHelper, TextReader::patience,
            [self, shot, fast, change](std::optional<QString> careful) {
                if (!self) return;
                CardModel& c = *self->m_model;
                const bool unchanged =
                    !self->m_services.changeCount || self->m_services.changeCount() == change;
                if (careful && !careful->isEmpty() && *careful != fast && unchanged &&
                    self->holdsShot(shot.id) && c.phase == CardModel::Phase::choosing) {
                    if (self->m_services.copyText) self->m_services.copyText(*careful);
                    if (c.textCopied)
                        c.change([&](CardModel& n) {
                            n.note = QStringLiteral("Copied ") + TextReader::count(*careful) +
                                     QStringLiteral(". Send puts the picture where you tick.");
                        });
                }
                if (c.reading && self->holdsShot(shot.id)) c.change([](CardModel& n) { n.reading = false; });
            });
    });
}

// ---------------------------------------------------------------------------------------------
// Mark Up

void CardController::markUp() {
    CardModel& m = *m_model;
    if (!m.shot || m.shot->isMovie) return;
    const QString file = m.shot->url;
    m.change([](CardModel& model) { model.pinned = true; });
    if (!m_services.openEditor) {
        editorOpened(file,
                     {QStringLiteral("The picture editor"), QStringLiteral("No picture editor is set.")},
                     std::nullopt);
        return;
    }
    // Finding and starting the editor reads the desktop's application entries: on the card's own
    // thread. Its answer reaches the card while it still shows this presentation.
    QPointer<CardController> self(this);
    const quint64 presentation = m_presentation;
    m_decoder.start([self, open = m_services.openEditor, file, presentation] {
        PictureEditor::Opening opening = open(file);
        const std::optional<QDateTime> since = opening.error ? std::nullopt : modified(file);
        MainThread::post([self, file, presentation, opening = std::move(opening), since] {
            if (!self || self->m_presentation != presentation) return;
            self->editorOpened(file, opening, since);
        });
    });
}

void CardController::editorOpened(const QString& file, const PictureEditor::Opening& opening,
                                  std::optional<QDateTime> since) {
    CardModel& m = *m_model;
    if (opening.error) {
        m.change([&](CardModel& model) { model.note = opening.name + QStringLiteral(" did not open."); });
        record(QStringLiteral("mark-up-failed"), {{QStringLiteral("error"), *opening.error}});
        return;
    }
    m.change([&](CardModel& model) {
        model.note = QStringLiteral("Draw on it in ") + opening.name +
                     QStringLiteral(", close its window, then Send.");
    });
    record(QStringLiteral("mark-up-opened"));
    startMarkUpWatch(file, since);
}

void CardController::startMarkUpWatch(const QString& file, std::optional<QDateTime> since) {
    stopMarkUpWatch();
    m_markUpLastModified = since;
    QPointer<CardController> self(this);
    m_markUpWatch = m_scheduler.every(markUpWatchMs, [self, file] {
        if (!self) return;
        CardModel& m = *self->m_model;
        if (!m.shot || m.shot->url != file) {
            self->stopMarkUpWatch();
            return;
        }
        const std::optional<QDateTime> date = modified(file);
        if (!date || date == self->m_markUpLastModified) return;
        self->m_markUpLastModified = date;
        // The saved picture is decoded on the card's own thread; it is shown while the card still
        // holds the same shot. The saved file's size and dimensions are read there too, for the
        // card's caption.
        const quint64 presentation = self->m_presentation;
        self->m_decoder.start([self, file, presentation] {
            QImage image = CardModel::thumbnail(file, thumbnailPixels);
            const std::optional<Shot> saved = Shot::read(file);
            MainThread::post([self, file, presentation, image = std::move(image), saved] {
                if (!self || self->m_presentation != presentation) return;
                CardModel& now = *self->m_model;
                if (!now.shot || now.shot->url != file) return;
                now.change([&](CardModel& model) {
                    model.image = image;
                    if (saved) {
                        model.shot->pixelSize = saved->pixelSize;
                        model.shot->bytes = saved->bytes;
                    }
                    model.markedUp = true;
                    model.note = QStringLiteral("Marked up. Send puts the marked picture where you tick.");
                });
                record(QStringLiteral("mark-up-saved"));
            });
        });
    });
}

void CardController::stopMarkUpWatch() {
    if (m_markUpWatch) m_scheduler.cancel(m_markUpWatch);
    m_markUpWatch = 0;
}

std::optional<QDateTime> CardController::modified(const QString& file) {
    const QFileInfo info(file);
    if (!info.exists()) return std::nullopt;
    const QDateTime date = info.lastModified();
    if (!date.isValid()) return std::nullopt;
    return date;
}
