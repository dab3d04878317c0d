// The About page's updates card on the X display: its two forms, the status and offer rows by
// update state, the switches' dependencies, the order of the hooks' calls, and the switches
// changing settings.json through the real model and settings file when clicked with the pointer.
#include "updates/UpdatesCard.h"

#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/DeckSwitch.h"
#include "deck/Links.h"
#include "records/Branding.h"
#include "records/Paths.h"
#include "records/SettingsFile.h"
#include "model/HelpTopic.h"
#include "model/UpdateHooks.h"
#include "model/AppModel.h"
#include "model/AppServices.h"

#include "TestEnv.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Runs the event loop until the condition holds, for things that may happen only after a click has
// returned, such as the settings reaching the disk. The condition is tested first, so one that
// already holds costs nothing; false means that the time ran out.
bool until(const std::function<bool()>& done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class CardTest : public TempFolders {
protected:
    std::unique_ptr<AppModel> model;
    std::unique_ptr<QWidget> page;
    // Owned by the page as its child widget, so it is gone once the page is reset.
    UpdatesCard* card = nullptr;
    QStringList calls;
    // Plays the updater's own switch for automatic checks. The hooks read and write it, so it is
    // kept apart from the settings file.
    bool frameworkChecks = true;
    // The hooks are shared by the whole process; this holds what was there before the test, which
    // may be nothing.
    std::optional<UpdateHooks> before;

    void SetUp() override {
        TempFolders::SetUp();
        before = UpdateHooks::current();
        // The real services, with the settings in settings.json of this test's support folder.
        AppServices services = AppServices::system();
        // Shared by the callbacks below, so the settings file lives as long as any copy of the
        // services.
        auto file = std::make_shared<SettingsFile>(Paths::settings());
        services.loadSettings = [file] { return file->load(); };
        services.saveSettings = [file](const AppSettings& settings) { file->save(settings); };
        services.readSettingsEdit = [file] { return file->readEdit(); };
        services.settingsPath = file->path();
        model = std::make_unique<AppModel>(services);
    }
    // The order matters: the card uses the model, so the page goes first, and the hooks point into
    // this fixture, so they are put back before it goes away.
    void TearDown() override {
        page.reset();
        model.reset();
        UpdateHooks::current() = before;
        TempFolders::TearDown();
    }

    // Called before show(), because the card takes its form, full or build facts only, from
    // whether hooks are there. Each hook writes its call to the log, where a switch prints as 1 or
    // 0: "automationChanged 1 0" means downloads on and installs off.
    void installHooks() {
        UpdateHooks hooks;
        hooks.automaticChecks = [this] { return frameworkChecks; };
        hooks.setAutomaticChecks = [this](bool on) {
            frameworkChecks = on;
            calls << QString("setAutomaticChecks %1").arg(on);
        };
        hooks.automationChanged = [this](const AppSettings& s) {
            calls << QString("automationChanged %1 %2")
                         .arg(s.downloadUpdatesAutomatically)
                         .arg(s.installUpdatesAutomatically);
        };
        hooks.checkNow = [this] { calls << "checkNow"; };
        hooks.install = [this] { calls << "install"; };
        UpdateHooks::current() = hooks;
    }

    void show() {
        page = std::make_unique<QWidget>();
        page->resize(600, 600);
        card = new UpdatesCard(page.get(), model.get());
        // A fixed clock, set before the page is shown, so that a check at 9:15 on the same date
        // reads as "Today" whenever the tests run.
        card->now = [] { return QDateTime(QDate(2026, 3, 5), QTime(15, 0), QTimeZone::utc()); };
        card->setGeometry(0, 0, 600, 600);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    // Starts from the model's current status, so changes add up from one call to the next unless
    // the caller resets the whole status.
    void status(const std::function<void(UpdateStatus&)>& change) {
        UpdateStatus s = model->updateStatus();
        change(s);
        model->setUpdateStatus(s);
        QCoreApplication::processEvents();
    }

    // Visibility is judged relative to the page, so a label hidden within the card is left out
    // regardless of the state of the page itself.
    QStringList visibleTexts() const {
        QStringList out;
        for (DeckLabel* l : card->findChildren<DeckLabel*>())
            if (l->isVisibleTo(page.get())) out << l->text();
        return out;
    }
    // Matches the start of the title, so "Install v" finds the offer's button whatever version it
    // names. Hidden buttons do not count.
    DeckButton* button(const QString& prefix) const {
        for (DeckButton* b : card->findChildren<DeckButton*>())
            if (b->text().startsWith(prefix) && b->isVisibleTo(page.get())) return b;
        return nullptr;
    }
    DeckSwitch* toggle(const QString& name) const {
        for (DeckSwitch* s : card->findChildren<DeckSwitch*>())
            if (s->accessibleName() == name) return s;
        return nullptr;
    }
    // Reads the file anew at each call. Text that does not parse gives an empty object, in which a
    // missing switch reads as false.
    QJsonObject settingsFile() const {
        return QJsonDocument::fromJson(TestFiles::read(Paths::settings())).object();
    }
};

TEST_F(CardTest, WithoutHooksOnlyTheBuildFacts) {
    UpdateHooks::current().reset();
    show();
    EXPECT_FALSE(card->full());
    const QStringList texts = visibleTexts();
    EXPECT_TRUE(texts.contains("v" + Branding::version() + " \u00B7 build " + Branding::build()))
        << texts.join(" | ").toStdString();
    // What stands between the two parts depends on the build, so only the start and the end of the
    // sentence are compared.
    bool saysSo = false;
    for (const QString& t : texts)
        saysSo |= t.startsWith("Built from ") && t.endsWith(". This copy does not update itself.");
    EXPECT_TRUE(saysSo) << texts.join(" | ").toStdString();
    EXPECT_TRUE(card->findChildren<DeckSwitch*>().isEmpty());
    EXPECT_TRUE(card->findChildren<DeckButton*>().isEmpty());
}

// A copy that does not update itself says why, in the updater's own words.
TEST_F(CardTest, WithoutHooksTheReasonTheCopyDoesNotUpdateItself) {
    UpdateHooks::current().reset();
    const QString why = "This copy has no key to check updates with, so it cannot update itself. Install a "
                        "new version the way this one was installed.";
    // Set before the card exists, so the card has to take the reason from the model when it is
    // built.
    status([&](UpdateStatus& s) { s.whyNot = why; });
    show();
    const QStringList texts = visibleTexts();
    bool saysWhy = false;
    for (const QString& t : texts)
        saysWhy |= t.startsWith("Built from ") && t.endsWith(". " + why);
    EXPECT_TRUE(saysWhy) << texts.join(" | ").toStdString();
    EXPECT_TRUE(card->findChildren<DeckButton*>().isEmpty()) << "no Check Now";
}

// The About page's help tells the card's story: the version is the release's number (not a day),
// a copy updates itself only as a release unpacked into a folder of your own, and one that does not
// says why, without Check Now.
TEST(AboutHelp, TellsTheSameStoryAsTheCard) {
    // The paragraphs are joined by line breaks, so each sentence looked for must stand whole
    // within one paragraph.
    const QString help = HelpTopics::paragraphs(HelpTopic::about, {}).join('\n');
    EXPECT_FALSE(help.contains("the day the build was cut")) << help.toStdString();
    EXPECT_TRUE(help.contains("The version is the release's number")) << help.toStdString();
    EXPECT_TRUE(help.contains("A copy unpacked from a release archive into a folder of your own asks"))
        << help.toStdString();
    EXPECT_TRUE(help.contains("A copy that does not update itself says why here, with no Check Now."))
        << help.toStdString();
}

// Runs one card through a chain of states, so it also shows that the row follows each change
// without being rebuilt by the test.
TEST_F(CardTest, TheStatusRowFollowsTheUpdateState) {
    installHooks();
    show();
    const QString v = Branding::version();
    struct Case {
        const char* name;
        std::function<void(UpdateStatus&)> set;
        QString title, detail;
        bool checkNowEnabled;
    };
    // The order of the rows counts, because the first resets the status and each later one changes
    // only some fields. Checking therefore keeps the up-to-date result underneath, and the failed
    // check shows that title again with the failure as its detail. Check Now is disabled only
    // while a check is running.
    const QList<Case> cases{
        {"never checked", [](UpdateStatus& s) { s = UpdateStatus(); }, "Running v" + v, "Never checked",
         true},
        {"up to date",
         [](UpdateStatus& s) {
             s.availability = UpdateAvailability::upToDate();
             s.lastChecked = QDateTime(QDate(2026, 3, 5), QTime(9, 15), QTimeZone::utc());
         },
         "v" + v + " is up to date.", "Last check: Today", true},
        {"checking while up to date", [](UpdateStatus& s) { s.checking = true; }, "Running v" + v,
         "Checking\u2026", false},
        {"server out of reach",
         [](UpdateStatus& s) {
             s.checking = false;
             s.failed = true;
         },
         "v" + v + " is up to date.", "The update server could not be reached.", true},
    };
    for (const Case& c : cases) {
        status(c.set);
        const QStringList texts = visibleTexts();
        EXPECT_TRUE(texts.contains(c.title)) << c.name << ": " << texts.join(" | ").toStdString();
        // Only the start of the detail is compared, since the last check may be followed by its
        // time.
        bool detail = false;
        for (const QString& t : texts)
            detail |= t.startsWith(c.detail);
        EXPECT_TRUE(detail) << c.name << ": " << texts.join(" | ").toStdString();
        ASSERT_NE(button("Check Now"), nullptr);
        EXPECT_EQ(button("Check Now")->isEnabled(), c.checkNowEnabled) << c.name;
    }
    status([](UpdateStatus& s) { s.failed = false; });
    QTest::mouseClick(button("Check Now"), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList{"checkNow"});
}

// The version contains a space and a slash on purpose. The texts show it as it is, while in the
// address the space becomes %20 and the slash %2F, so it stays one part of the path.
TEST_F(CardTest, AnOfferedVersionHasItsRowWithNotesAndInstall) {
    installHooks();
    show();
    EXPECT_EQ(button("Install v"), nullptr);
    QList<QUrl> opened;
    Links::setHandler(page.get(), [&](const QUrl& url) {
        opened << url;
        return true;
    });
    status([](UpdateStatus& s) { s.availability = UpdateAvailability::available("1.5 beta/2"); });
    EXPECT_TRUE(visibleTexts().contains("v1.5 beta/2 is available."))
        << visibleTexts().join(" | ").toStdString();
    ASSERT_NE(button("Install v1.5 beta/2"), nullptr);
    ASSERT_NE(button("Release Notes"), nullptr);
    QTest::mouseClick(button("Install v1.5 beta/2"), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList{"install"});
    QTest::mouseClick(button("Release Notes"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().toString(QUrl::FullyEncoded),
              "https://vantrel.orvane.com/release-notes/Vantrel-1.5%20beta%2F2.html");
    status([](UpdateStatus& s) { s.availability = UpdateAvailability::upToDate(); });
    EXPECT_EQ(button("Install v"), nullptr) << "the offer row goes with the offer";
}

TEST_F(CardTest, TheCardTakesTheFrameworksSwitchWhenItComesOnScreen) {
    installHooks();
    // Changed before the card is shown: it has to ask the hook for the value instead of assuming
    // that checks are on. With checks off, the download switch is cut off too.
    frameworkChecks = false;
    show();
    EXPECT_FALSE(card->automaticChecks());
    EXPECT_FALSE(toggle("Check for updates automatically")->isChecked());
    EXPECT_FALSE(toggle("Download updates automatically")->isEnabled());
}

// Follows the chain of the three switches: downloads need checks, and installs need both. Turning
// one off disables those that depend on it but leaves their stored values alone.
TEST_F(CardTest, SwitchesClickedWithThePointerChangeSettingsJson) {
    installHooks();
    show();
    DeckSwitch* checks = toggle("Check for updates automatically");
    DeckSwitch* download = toggle("Download updates automatically");
    DeckSwitch* install = toggle("Install updates automatically");
    ASSERT_TRUE(checks && download && install);
    EXPECT_TRUE(checks->isChecked());
    EXPECT_TRUE(download->isEnabled());
    EXPECT_FALSE(install->isEnabled()) << "install needs downloads";

    // The click goes through the model, which saves the settings and passes both switches on to
    // the hook.
    QTest::mouseClick(download, Qt::LeftButton);
    ASSERT_TRUE(until([&] { return settingsFile().value("downloadUpdatesAutomatically").toBool(); }))
        << TestFiles::read(Paths::settings()).toStdString();
    EXPECT_TRUE(install->isEnabled());
    EXPECT_EQ(calls, QStringList{"automationChanged 1 0"}) << "the model hands the switches on";

    QTest::mouseClick(install, Qt::LeftButton);
    ASSERT_TRUE(until([&] { return settingsFile().value("installUpdatesAutomatically").toBool(); }));

    // Automatic checks off: the others keep their values but are cut off.
    calls.clear();
    QTest::mouseClick(checks, Qt::LeftButton);
    // The updater's own switch is set first, and the hook for the other two follows. It still
    // reports 1 1, because their stored values have not changed.
    EXPECT_EQ(calls, (QStringList{"setAutomaticChecks 0", "automationChanged 1 1"}));
    EXPECT_FALSE(frameworkChecks);
    EXPECT_FALSE(download->isEnabled());
    EXPECT_FALSE(install->isEnabled());
    EXPECT_TRUE(download->isChecked());
    EXPECT_TRUE(install->isChecked());
    // Clicks a disabled switch. The events are processed before the file is read, to give a wrong
    // change the chance to show.
    QTest::mouseClick(download, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(settingsFile().value("downloadUpdatesAutomatically").toBool())
        << "a cut-off switch does nothing";

    // On again: downloads first, then install only while downloads are on.
    QTest::mouseClick(checks, Qt::LeftButton);
    EXPECT_TRUE(download->isEnabled());
    EXPECT_TRUE(install->isEnabled());
    QTest::mouseClick(download, Qt::LeftButton);
    // Here a missing value counts as true, so the wait ends only when the file really says false
    // and not when the file cannot be read at that moment.
    ASSERT_TRUE(until([&] { return !settingsFile().value("downloadUpdatesAutomatically").toBool(true); }));
    EXPECT_FALSE(install->isEnabled());
    EXPECT_TRUE(install->isChecked()) << "the stored value stays";
    EXPECT_TRUE(settingsFile().value("installUpdatesAutomatically").toBool());
}

// The change enters through the model and no switch is clicked, so the card must follow the
// model's settings by itself. With checks on, turning downloads on also frees the install switch.
TEST_F(CardTest, AnEditOfSettingsJsonShowsOnTheSwitches) {
    installHooks();
    show();
    AppSettings s = model->settings();
    s.downloadUpdatesAutomatically = true;
    model->setSettings(s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(toggle("Download updates automatically")->isChecked());
    EXPECT_TRUE(toggle("Install updates automatically")->isEnabled());
}

} // namespace

namespace {

// The narrow width makes texts wrap onto more lines. The card gets exactly the height it asks for
// at each width, so a wrong answer from its heightForWidth would squeeze some label below the
// height its own lines need.
TEST_F(CardTest, EveryTextHasTheHeightItsLinesNeed) {
    installHooks();
    show();
    for (const int width : {600, 420}) {
        page->resize(width, 900);
        card->setGeometry(0, 0, width, card->heightForWidth(width));
        QCoreApplication::processEvents();
        for (DeckLabel* l : card->findChildren<DeckLabel*>()) {
            // Hidden labels are skipped, since a layout gives them no room and their size says
            // nothing.
            if (!l->isVisibleTo(page.get())) continue;
            EXPECT_GE(l->height(), l->heightForWidth(l->width()))
                << width << ": " << l->text().toStdString() << " " << l->width() << "x" << l->height()
                << " in " << l->parentWidget()->height() << " policy "
                << int(l->sizePolicy().verticalPolicy()) << " card " << card->height() << " hfw "
                << card->heightForWidth(width);
        }
    }
}

} // namespace
