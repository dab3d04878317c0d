#include "gallery/LogGallery.h"

#include "deck/Deck.h"
#include "platform/Clock.h"
#include "platform/Workspace.h"
#include "records/Paths.h"
#include "records/RecentStore.h"
#include "records/ShotLog.h"
#include "settings/LogLock.h"
#include "settings/LogPane.h"
#include "settings/LogThumbnails.h"
#include "settings/ShotList.h"
#include "settings/UnlockDialog.h"
#include "settings/UnlockPrompt.h"
#include "model/AppModel.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace LogGallery {

namespace {

// FixedClock answers with this moment and the shots' times are counted back from it, so the ages
// shown do not depend on the day the gallery is drawn.
const QDateTime galleryNow(QDate(2024, 5, 1), QTime(16, 40), QTimeZone::utc());

class FixedClock : public Clock {
public:
    QDateTime now() const override { return galleryNow; }
    qint64 sinceBootMs() const override { return 0; }
};

// A scheduler that never runs anything: the gallery's gate has no grace time to count.
class StillScheduler : public Scheduler {
public:
    // The callback is dropped and only a handle comes back. Both methods count on the same number,
    // so handles start at 1 and do not repeat.
    Handle after(qint64, std::function<void()>) override { return ++m_next; }
    Handle every(qint64, std::function<void()>) override { return ++m_next; }
    void cancel(Handle) override {}

private:
    Handle m_next = 0;
};

// An owner check that answers at once: "no PAM stack" for the locked page.
class AnsweringCheck : public OwnerCheck {
public:
    // The answer is given before evaluate returns, so the caller's callback runs inside its own
    // call. drawPage's locked state then waits for a failure sentence to appear on the page.
    void evaluate(const QString&, std::function<void(Outcome)> done) override {
        Outcome out;
        out.kind = Outcome::Kind::failed;
        out.sentence = QStringLiteral("This computer cannot ask right now (no authentication service).");
        done(out);
    }
};

// Answers false to every address without opening anything, so drawing the page cannot start
// another program.
class NoWorkspace : public Workspace {
public:
    bool open(const QUrl&) override { return false; }
};

// Without a condition this is one short round of events and three passes. With one, events are
// handled until it holds or the time is up. Running out of time is not reported, so a caller has
// to look at the page afterwards. The last three passes let work posted by the final change, such
// as a repaint, take place.
void settle(const std::function<bool()>& done = {}, int ms = 5000) {
    const QDeadlineTimer deadline(ms);
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    } while (done && !done() && !deadline.hasExpired());
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// A made-up screenshot: a window with a title bar on a coloured desk.
void writePicture(const QString& path, const QColor& desk, int seed) {
    QImage image(1440, 900, QImage::Format_RGB32);
    image.fill(desk);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The seed shifts the window so that the pictures differ. The last shot has seed 6, which puts
    // it at 400, 240 and, being 900 by 560, ends it at 1300, 800, still inside the image.
    const QRect window(160 + seed * 40, 120 + seed * 20, 900, 560);
    p.setBrush(QColor(250, 250, 250));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(window, 16, 16);
    p.setBrush(QColor(225, 225, 230));
    // The bar starts 16 pixels down, where the rounded corners end, so its square corners do not
    // stick out.
    p.drawRect(QRect(window.left(), window.top() + 16, window.width(), 40));
    p.setBrush(desk.darker(140));
    // Each line is 50 pixels shorter than the one above, from 500 down to 250 for the sixth.
    for (int line = 0; line < 6; ++line)
        p.drawRoundedRect(QRect(window.left() + 60, window.top() + 110 + line * 60, 500 - line * 50, 20), 8,
                          8);
    // The painter has to finish with the image before it is saved.
    p.end();
    image.save(path);
}

// Fills what the shots have in common and leaves the kept copy's name unset, for shots() to add
// where it applies. The size varies with the length of the id: "album" gives 412,338 + 5 × 9,871 =
// 461,693 bytes.
ShotEntry entry(const QString& id, const QDateTime& routedAt, QList<Delivery> deliveries) {
    ShotEntry e;
    e.id = id;
    e.capturedAt = routedAt.addSecs(-2);
    e.routedAt = routedAt;
    e.pixelWidth = 1440;
    e.pixelHeight = 900;
    e.bytes = 412'338 + id.size() * 9'871;
    e.deliveries = std::move(deliveries);
    return e;
}

// The shots of the list picture, oldest first as the log holds them.
QList<ShotEntry> shots() {
    using K = DestinationKind;
    QList<ShotEntry> out;
    const QDateTime threeDaysAgo = galleryNow.addDays(-3);
    ShotEntry forgotten = entry("forgotten", threeDaysAgo.addSecs(-3600), {});
    // This shot was delivered nowhere and has no kept copy, so it stands for one that was
    // dismissed.
    forgotten.dismissed = true;
    out << forgotten;
    ShotEntry deleted = entry("deleted", threeDaysAgo, {Delivery(K::clipboard, true)});
    deleted.recentName = QStringLiteral("deleted.png");
    // The name stays although the shot is marked deleted; drawAll looks at both and writes no
    // picture for it.
    deleted.deletedAt = galleryNow.addDays(-2);
    out << deleted;
    ShotEntry secret = entry("private", galleryNow.addDays(-1).addSecs(-7200),
                             {Delivery(K::photos, true, QStringLiteral("Hidden"))});
    // A private shot gets no kept name, and drawPage does not wait for a picture in its row.
    secret.isPrivate = true;
    out << secret;
    ShotEntry album =
        entry("album", galleryNow.addDays(-1), {Delivery(K::photos, true, QStringLiteral("Work"))});
    album.recentName = QStringLiteral("album.png");
    album.markedUp = true;
    out << album;
    // One delivery worked and two failed, each failure with its own sentence, so a single row
    // shows a mixed result.
    ShotEntry failed =
        entry("failed", galleryNow.addSecs(-5400),
              {Delivery(K::clipboard, true),
               Delivery(K::dropbox, false, std::nullopt, QStringLiteral("Dropbox's folder is gone.")),
               Delivery(K::link, false, std::nullopt, QStringLiteral("The bucket refused the upload."))});
    failed.recentName = QStringLiteral("failed.png");
    failed.textCopied = true;
    out << failed;
    ShotEntry movie = entry("movie", galleryNow.addSecs(-1800), {Delivery(K::folder, true)});
    movie.isMovie = true;
    movie.duration = 12.4;
    movie.recentName = QStringLiteral("movie.png");
    out << movie;
    ShotEntry latest =
        entry("latest", galleryNow.addSecs(-300), {Delivery(K::clipboard, true), Delivery(K::link, true)});
    latest.recentName = QStringLiteral("latest.png");
    out << latest;
    return out;
}

// An empty grab counts as a failure just like a file that cannot be written. The state "list" in
// the dark look becomes log-list-dark.png.
bool save(const QImage& picture, const QString& folder, const QString& state, Deck::Look look,
          QString* error) {
    const QString name = look == Deck::Look::dark ? QStringLiteral("dark") : QStringLiteral("light");
    const QString file = QDir(folder).filePath(QStringLiteral("log-%1-%2.png").arg(state, name));
    if (!picture.isNull() && picture.save(file)) return true;
    if (error) *error = QStringLiteral("Could not write %1.").arg(file);
    return false;
}

// The page in a window of the look's paper colour.
class Host : public QWidget {
public:
    Host() {
        // With this attribute show() lays the page out and makes it visible to Qt without putting
        // a window on the screen.
        setAttribute(Qt::WA_DontShowOnScreen);
        resize(640, 600);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 20, 24, 20);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Deck::color(Deck::Token::paper, this));
    }
};

bool drawPage(const QString& folder, const QString& state, QString* error) {
    FixedClock clock;
    StillScheduler scheduler;
    AnsweringCheck check;
    NoWorkspace workspace;
    ShotLog log(Paths::shotLog());
    AppServices inert;
    inert.loadSettings = [] { return AppSettings(); };
    AppModel model(inert);
    const bool locked = state == QLatin1String("locked");
    LogLock::Services gate;
    gate.settings = [locked] { return LogLockSettings{locked, 300}; };
    gate.setAskToUnlock = [](bool) {};
    gate.check = &check;
    gate.scheduler = &scheduler;
    gate.record = [](const QString&, const FlightRecorder::Fields&) {};
    LogLock lock(gate);
    LogListModel::Services services;
    services.log = &log;
    services.workspace = &workspace;
    services.clock = &clock;
    services.lock = &lock;
    services.zone = QTimeZone::utc();
    services.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    services.recentBytes = [] { return RecentStore::bytesUsed(); };
    for (const Deck::Look look : {Deck::Look::light, Deck::Look::dark}) {
        Host host;
        // The look is set on the host before the page is made as its child; the host owns the page
        // and deletes it at the end of the round.
        Deck::setLook(&host, look);
        auto* page = new LogPane(model, services, &host);
        host.layout()->addWidget(page);
        host.show();
        if (locked) {
            settle([&] { return !page->failureShown().isEmpty(); });
        } else {
            settle([&] { return page->list().loaded(); });
            // Every shown row's picture, made off the main thread.
            const auto pictures = [&] {
                // Holds the grab back while a row in view, neither private nor showing something
                // other than the menu on its right, has no picture. Rows scrolled out of view are
                // not waited for, and a log without rows passes at once.
                for (int row = 0; row < page->list().rowCount(); ++row) {
                    const QModelIndex at = page->list().index(row);
                    if (page->rows()->visualRect(at).intersects(page->rows()->viewport()->rect()) &&
                        at.data(LogListModel::IsPrivateRole) == false &&
                        at.data(LogListModel::RightColumnRole).value<LogListModel::RightColumn>() ==
                            LogListModel::RightColumn::menu &&
                        at.data(Qt::DecorationRole).isNull())
                        return false;
                }
                return true;
            };
            settle(pictures);
        }
        // For "empty" the page must show its empty state and for "list" it must not: there the
        // left side is false, so showsEmpty() has to be false too. This catches a wait that ended
        // on its time limit with the wrong page up.
        const bool right =
            locked ? page->showsLocked() : (state == QLatin1String("empty")) == page->showsEmpty();
        if (!right) {
            if (error) *error = QStringLiteral("The Shot Log page did not show its %1 state.").arg(state);
            return false;
        }
        if (!save(host.grab().toImage(), folder, state, look, error)) return false;
        host.hide();
        settle();
    }
    return true;
}

bool drawDialog(const QString& folder, QString* error) {
    for (const Deck::Look look : {Deck::Look::light, Deck::Look::dark}) {
        // The prompt is declared before the dialog that refers to it, so it is destroyed after it.
        // A new pair is made for each look, already carrying the sentence for a wrong password;
        // the callbacks ignore what they get.
        UnlockPrompt prompt;
        prompt.show(LogLock::reason, [] {});
        prompt.ask(QStringLiteral("That password is not right. Try again."),
                   [](std::optional<SecretBytes>) {});
        UnlockDialog dialog(prompt);
        dialog.setAttribute(Qt::WA_DontShowOnScreen);
        Deck::setLook(&dialog, look);
        dialog.show();
        settle();
        if (!save(dialog.grab().toImage(), folder, QStringLiteral("unlock"), look, error)) return false;
        dialog.hide();
        prompt.close();
    }
    return true;
}

} // namespace

QStringList states() {
    return {QStringLiteral("locked"), QStringLiteral("unlock"), QStringLiteral("list"),
            QStringLiteral("empty")};
}

bool drawAll(const QString& folder, QString* error) {
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("Could not make the folder %1.").arg(folder);
        return false;
    }
    // The pictures' own support folder: a Shot Log and kept copies made for them.
    QTemporaryDir support;
    if (!support.isValid()) {
        if (error) *error = QStringLiteral("Could not make a temporary folder.");
        return false;
    }
    const QByteArray before = qgetenv("VANTREL_SUPPORT_DIR");
    // qgetenv gives an empty value both for a variable that is unset and for one set to nothing,
    // so this flag is what tells the two apart when the variable is put back.
    const bool hadBefore = qEnvironmentVariableIsSet("VANTREL_SUPPORT_DIR");
    qputenv("VANTREL_SUPPORT_DIR", support.path().toUtf8());
    bool ok = true;
    {
        // From here on failures are carried in ok instead of returning, so that the variable is
        // restored on every path. The && chain stops at the first failure and keeps its sentence
        // in error.
        ok = drawPage(folder, QStringLiteral("locked"), error) &&
             drawPage(folder, QStringLiteral("empty"), error) && drawDialog(folder, error);
        if (ok) {
            QDir().mkpath(Paths::recent());
            ShotLog log(Paths::shotLog());
            const QList<QColor> desks{QColor(64, 120, 190), QColor(210, 120, 60), QColor(70, 150, 110),
                                      QColor(130, 90, 170), QColor(190, 70, 90)};
            int seed = 0;
            for (const ShotEntry& e : shots()) {
                // Only shots with a kept name and no deletion date get a file, but the seed counts
                // every shot. The movie is number 5 and takes desk 5 % 5 = 0, the latest is number
                // 6 and takes desk 1.
                if (e.recentName && !e.deletedAt)
                    writePicture(QDir(Paths::recent()).filePath(*e.recentName), desks.at(seed % desks.size()),
                                 seed);
                ++seed;
                log.append(e);
            }
            ok = drawPage(folder, QStringLiteral("list"), error);
        }
    }
    if (hadBefore)
        qputenv("VANTREL_SUPPORT_DIR", before);
    else
        qunsetenv("VANTREL_SUPPORT_DIR");
    return ok;
}

} // namespace LogGallery
