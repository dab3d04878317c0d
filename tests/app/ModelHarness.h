#pragma once

#include "FakeLoginService.h"
#include "Latch.h"
#include "RecordingSounds.h"
#include "TestEnv.h"
#include "VirtualTime.h"

#include "model/MinimalCard.h"
#include "platform/PreferencesDomain.h"
#include "platform/Workspace.h"
#include "records/JSONStore.h"
#include "records/Paths.h"
#include "records/RecentStore.h"
#include "records/ShotLog.h"
#include "model/AppModel.h"
#include "model/Deliverer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QMap>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// A delivery double. Each kind answers with the Delivery set in `answers` (ok by default), heard at
// once by the caller's `answered`. With `holding` set, the completions wait in `pending` until the
// test completes them, in any order: the destinations have answered, the shot is not finished.
class FakeDeliverer : public Deliverer {
public:
    QMap<DestinationKind, Delivery> answers;
    std::optional<Delivery> privateAnswer;
    bool holding = false;
    bool answering = true; // false: the destinations are still at work when the test ends them
    QList<QSet<DestinationKind>> asked; // the sets of every deliver() call
    int privateCalls = 0;
    std::deque<std::function<void()>> pending;
    std::function<void(DestinationKind)> onDeliver; // runs as each kind is delivered

    void deliver(const Shot&, const QSet<DestinationKind>& kinds, const AppSettings&,
                 std::function<void(QList<Delivery>)> done, Answered answered) override {
        asked << kinds;
        QList<Delivery> out;
        for (DestinationKind kind : allCases<DestinationKind>()) {
            if (!kinds.contains(kind)) continue;
            if (onDeliver) onDeliver(kind);
            out << answers.value(kind, Delivery(kind, true, QStringLiteral("ok")));
            if (answered && answering) answered(out.last());
        }
        finish([done, out] { done(out); });
    }
    void deliverPrivately(const Shot&, const AppSettings&, std::function<void(Delivery)> done,
                          Answered answered) override {
        ++privateCalls;
        const Delivery d =
            privateAnswer.value_or(Delivery(DestinationKind::photos, true, QStringLiteral("Hidden")));
        if (answered && answering) answered(d);
        finish([done, d] { done(d); });
    }
    // Completes the held call at `index` (0 is the oldest).
    void complete(std::size_t index) {
        auto work = pending.at(index);
        pending.erase(pending.begin() + long(index));
        work();
    }

private:
    void finish(std::function<void()> work) {
        if (holding)
            pending.push_back(std::move(work));
        else
            work();
    }
};

// A sweep of the kept copies that holds the model's files thread: `entered` opens as it begins, and
// it goes on once the test opens `release`.
struct HeldSweep {
    std::shared_ptr<Latch> entered = std::make_shared<Latch>();
    std::shared_ptr<Latch> release = std::make_shared<Latch>();

    void install(AppServices& s) const {
        s.kept.sweep = [entered = entered, release = release](qint64 days, qint64 count, const QDateTime& now,
                                                              const RecentStore::OnlyCopy& only) {
            entered->open();
            release->wait();
            return RecentStore::sweep(days, count, now, only);
        };
    }
};

// A clipboard double with its own change count; another program's copy moves the count.
struct FakeClipboard {
    qint64 count = 0;
    bool refuse = false;
    QList<QPair<QString, ClipboardForm>> copies;
    QList<qint64> restores; // the change counts restores were asked with
    int saves = 0;
    QList<int> keptDays; // the days every keep and keepCopy was asked with
    // What became of our copies: nothing (they reached other programs) or the sentence why not;
    // answered at once, or, with `holdSettling`, only when answerSettled() says so.
    std::optional<QString> settledProblem;
    bool holdSettling = false;
    QList<QPair<qint64, std::function<void(std::optional<QString>)>>> settling;
    void otherProgramCopies() { ++count; }
    void answerSettled() {
        for (const auto& [change, done] : std::exchange(settling, {}))
            done(settledProblem);
    }
};

class RecordingWorkspace : public Workspace {
public:
    bool open(const QUrl& url) override {
        opened << url;
        return opens;
    }
    QList<QUrl> opened;
    bool opens = true; // false: no application takes an address
};

// A model over doubles and virtual time, on fresh folders. Settings are read from and saved to
// "settings.json" of the test's support folder; preferences live in memory.
class ModelHarness : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        prefsHolder = std::make_unique<MemoryPreferences>();
        prefsScope = std::make_unique<PreferencesDomain::Scope>(*prefsHolder);
        store = std::make_unique<JSONStore<AppSettings>>(Paths::settings(), [] { return AppSettings(); });
        log = std::make_unique<ShotLog>(Paths::shotLog());
        card = std::make_unique<MinimalCard>(time, [this] { return model ? model->cardKeep() : true; });
    }
    void TearDown() override {
        model.reset();
        card.reset();
        prefsScope.reset();
        TempFolders::TearDown();
    }

    AppServices services() {
        AppServices s = AppServices::system();
        settingsFile = std::make_shared<SettingsFile>(Paths::settings());
        s.loadSettings = [file = settingsFile] { return file->load(); };
        s.saveSettings = [this, file = settingsFile](const AppSettings& v) {
            ++saves;
            if (failSaves) throw CoreError(QStringLiteral("The disk is full."));
            file->save(v);
        };
        s.readSettingsEdit = [file = settingsFile] { return file->readEdit(); };
        s.settingsPath = settingsFile->path();
        s.shotLog = log.get();
        s.journal = std::make_shared<DeliveryJournal>(Paths::support() + "/deliveries.jsonl");
        s.kept.keep = [this](const QString& file, qint64 days) {
            keptDays << days;
            return RecentStore::keep(file, days);
        };
        s.kept.keepCopy = [this](const QString& file, qint64 days) {
            keptDays << days;
            return RecentStore::keepCopy(file, days);
        };
        s.router = &router;
        s.clipboard.save = [this] {
            ++clip.saves;
            return Clipboard::Saved{{}, clip.count, {}};
        };
        s.clipboard.restore = [this](const Clipboard::Saved&, qint64 change) { clip.restores << change; };
        s.clipboard.copy = [this](const QString& file, ClipboardForm form) {
            if (clip.refuse) return false;
            ++clip.count;
            clip.copies << qMakePair(file, form);
            return true;
        };
        s.clipboard.changeCount = [this] { return clip.count; };
        s.clipboard.unchangedSince = [this](qint64 c) { return c == clip.count; };
        s.clipboard.whenSettled = [this](qint64 change, std::function<void(std::optional<QString>)> done) {
            if (clip.holdSettling)
                clip.settling.append({change, std::move(done)});
            else
                done(clip.settledProblem);
        };
        s.photos.access = [this](bool album) { // on the model's own thread
            std::lock_guard hold(photosLock);
            photosAsked << album;
            return photosAnswer;
        };
        s.photos.request = [this](bool) { // on a thread of its own
            std::lock_guard hold(photosLock);
            ++photosRequests;
            return photosPromptAnswer.value_or(photosAnswer);
        };
        s.loginService = &login;
        s.sounds = &sounds;
        s.workspace = &workspace;
        s.clock = &time;
        s.scheduler = &time;
        s.card = card.get();
        s.observeWake = nullptr;
        s.applyHotKeys = [this](const AppSettings&) { ++hotKeyApplications; };
        s.applyDock = [this](bool) { ++dockApplications; };
        s.applyAppearance = [this](Appearance) { ++appearanceApplications; };
        return s;
    }

    AppModel& make() {
        model = std::make_unique<AppModel>(services());
        return *model;
    }

    // Runs queued calls until `done` holds (at most a generous while).
    static bool until(const std::function<bool()>& done, int ms = 20000) {
        QDeadlineTimer deadline(ms);
        while (!done()) {
            if (deadline.hasExpired()) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return true;
    }
    static void pump() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // A small picture in the inbox (or at `path`).
    QString picture(const QString& name = QStringLiteral("Screenshot 1.png"), const QString& folder = {}) {
        const QString dir = folder.isEmpty() ? inbox() : folder;
        QDir().mkpath(dir);
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString path = dir + QLatin1Char('/') + name;
        image.save(path, "PNG");
        return path;
    }

    QStringList recentFiles() const {
        return QDir(Paths::recent()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

    std::unique_ptr<MemoryPreferences> prefsHolder;
    MemoryPreferences& domains() { return *prefsHolder; }
    const MemoryPreferences& domains() const { return *prefsHolder; }
    std::unique_ptr<PreferencesDomain::Scope> prefsScope;
    std::unique_ptr<JSONStore<AppSettings>> store; // to write the file before the model is made
    std::shared_ptr<SettingsFile> settingsFile;    // the model's own view of the same file
    std::unique_ptr<ShotLog> log;
    VirtualTime time;
    FakeDeliverer router;
    FakeClipboard clip;
    FakeLoginService login;
    RecordingSounds sounds;
    RecordingWorkspace workspace;
    std::unique_ptr<MinimalCard> card;
    std::unique_ptr<AppModel> model;

    PhotosDestination::Access photosAnswer = PhotosDestination::Access::granted;
    QList<bool> photosAsked; // under photosLock
    int photosRequests = 0;  // the prompts asked for, under photosLock
    // What a prompt answers where it differs from the state a check reads (under photosLock).
    std::optional<PhotosDestination::Access> photosPromptAnswer;
    std::mutex photosLock;
    // The access levels the photo library was asked about so far (true: with an album).
    QList<bool> photosAskedNow() {
        std::lock_guard hold(photosLock);
        return photosAsked;
    }
    int saves = 0;
    QList<qint64> keptDays; // the days every keep and keepCopy was asked with
    bool failSaves = false;
    int hotKeyApplications = 0;
    int dockApplications = 0;
    int appearanceApplications = 0;
};
