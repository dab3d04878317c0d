#pragma once

// A Shot Log page in a plain window on the virtual X display, over the application model on
// virtual time, a real Shot Log file with kept copies, and a gate with a fake owner check and
// session events the test raises.
#include "../app/ModelHarness.h"

#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "platform/SessionEvents.h"
#include "records/Paths.h"
#include "settings/LogLock.h"
#include "settings/LogPane.h"
#include "settings/ShotList.h"
#include "settings/ShotRow.h"
#include "model/RouterDeliverer.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

// The owner check's double: holds every caller until the test answers.
class HeldOwnerCheck : public OwnerCheck {
public:
    void evaluate(const QString& reason, std::function<void(Outcome)> done) override {
        ++calls;
        reasons << reason;
        waiting.push_back(std::move(done));
    }
    bool answer(Outcome::Kind kind, const QString& sentence = {}) {
        if (waiting.empty()) return false;
        auto done = std::move(waiting.front());
        waiting.pop_front();
        done(Outcome{kind, sentence});
        return true;
    }
    int calls = 0;
    QStringList reasons;
    std::deque<std::function<void(Outcome)>> waiting;
};

class LogPaneFixture : public ModelHarness {
protected:
    using Kind = OwnerCheck::Outcome::Kind;

    void SetUp() override {
        ModelHarness::SetUp();
        AppServices s = services();
        if (realRouter) s.router = &RouterDeliverer::shared();
        model = std::make_unique<AppModel>(s);
        makeGate();
    }
    // The gate over gateSettings as they are now (asking off from the start, for one).
    void makeGate() {
        LogLock::Services g;
        g.settings = [this] { return gateSettings; };
        g.setAskToUnlock = [this](bool on) { gateSettings.askToUnlock = on; };
        g.check = &check;
        g.scheduler = &time;
        g.record = [this](const QString& event, const FlightRecorder::Fields&) { recorded << event; };
        gate = std::make_unique<LogLock>(std::move(g));
        gate->watch(sessionEvents);
    }
    void TearDown() override {
        window.reset();
        gate.reset();
        ModelHarness::TearDown();
    }

    // The page in a plain window, shown.
    LogPane& show(QSize size = QSize(720, 640)) {
        if (!window) {
            window = std::make_unique<QWidget>();
            window->resize(size);
            auto* layout = new QVBoxLayout(window.get());
            LogListModel::Services s;
            s.log = log.get();
            s.workspace = &workspace;
            s.clock = &time;
            s.lock = gate.get();
            s.zone = QTimeZone::utc();
            s.locale = QLocale(QStringLiteral("en_US"));
            s.recentBytes = [] { return RecentStore::bytesUsed(); };
            page = new LogPane(*model, s, window.get());
            layout->addWidget(page);
        }
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *page;
    }
    void hide() {
        window->hide();
        pump();
    }
    bool loaded() {
        return until([&] { return !page->showsLocked() && page->list().loaded(); });
    }

    // A shot routed at `routedAt` with a clipboard delivery.
    static ShotEntry shot(const QString& id, const QDateTime& routedAt,
                          QList<Delivery> deliveries = {Delivery(DestinationKind::clipboard, true)}) {
        ShotEntry e;
        e.id = id;
        e.capturedAt = routedAt.addSecs(-2);
        e.routedAt = routedAt;
        e.pixelWidth = 2880;
        e.pixelHeight = 1800;
        e.bytes = 1'234'567;
        e.deliveries = std::move(deliveries);
        return e;
    }
    // `e` with a kept copy in Recent, named after its id.
    ShotEntry kept(ShotEntry e) {
        e.recentName = e.id + QStringLiteral(".png");
        picture(*e.recentName, Paths::recent());
        return e;
    }

    // The accessible object of `widget`'s descendants named `name` (depth first).
    static QAccessibleInterface* named(QAccessibleInterface* root, const QString& name) {
        if (!root) return nullptr;
        if (root->text(QAccessible::Name) == name) return root;
        for (int i = 0; i < root->childCount(); ++i)
            if (QAccessibleInterface* found = named(root->child(i), name)) return found;
        return nullptr;
    }
    static QAccessibleInterface* named(QWidget* widget, const QString& name) {
        return named(QAccessible::queryAccessibleInterface(widget), name);
    }
    // Presses the accessible object named `name` inside `widget`.
    static bool press(QWidget* widget, const QString& name) {
        QAccessibleInterface* target = named(widget, name);
        if (!target || !target->actionInterface()) return false;
        const QStringList actions = target->actionInterface()->actionNames();
        const QString action = actions.contains(QAccessibleActionInterface::pressAction())
                                   ? QAccessibleActionInterface::pressAction()
                                   : actions.value(0);
        if (action.isEmpty()) return false;
        target->actionInterface()->doAction(action);
        return true;
    }

    bool realRouter = false;
    LogLockSettings gateSettings{true, 60};
    HeldOwnerCheck check;
    // Events the test raises itself: no bus behind them.
    SessionEvents sessionEvents{QDBusConnection(QStringLiteral("nowhere")),
                                QDBusConnection(QStringLiteral("nowhere"))};
    QStringList recorded;
    std::unique_ptr<LogLock> gate;
    std::unique_ptr<QWidget> window;
    LogPane* page = nullptr;
};
