// The update user driver: the stage and the answers after each sequence of the updater's calls and
// the person's buttons, the progress counters, the release notes, and the preview stages.
#include "updates/UpdateDriver.h"
#include "updates/UpdateAutoInstall.h"

#include "records/Branding.h"

#include "TestEnv.h"
#include "UpdateTestSupport.h"

#include "VirtualTime.h"
#include <QTimeZone>

namespace {

using Choice = UpdaterUserDriver::Choice;
using Kind = UpdateSession::Stage::Kind;
using State = UpdaterUserDriver::State;

// A driver whose handlers just keep count. The functions handed out by reply(), cancel() and ack()
// hold a pointer to this object, so it must stay in place for as long as the driver may call them.
// Tests therefore keep it as a local and pass it by reference.
struct Harness {
    UpdateDriver driver;
    QList<Choice> answers;
    int cancels = 0;
    int acks = 0;
    int retries = 0;

    Harness() {
        // A retry leaves the driver through this hook, so here it is counted and no new check
        // begins.
        driver.retry = [this] { ++retries; };
    }
    // Appends each answer instead of keeping the last one, so a question answered twice shows up
    // as a second entry.
    UpdaterUserDriver::Reply reply() {
        return [this](Choice c) { answers << c; };
    }
    // Both the check and the download get their cancel function from here, so the count covers the
    // two together.
    UpdaterUserDriver::Action cancel() {
        return [this] { ++cancels; };
    }
    UpdaterUserDriver::Action ack() {
        return [this] { ++acks; };
    }
    // The build number 142 and the display version 1.4 differ on purpose: the session and the
    // events are expected to show 1.4. The date is fixed in UTC, so the local time zone does not
    // matter.
    static UpdateItem item() {
        UpdateItem i;
        i.version = "142";
        i.displayVersion = "1.4";
        i.date = QDateTime(QDate(2026, 3, 3), QTime(10, 0), QTimeZone::utc());
        return i;
    }
};

using Step = std::function<void(Harness&)>;

const Step check = [](Harness& h) { h.driver.showUserInitiatedUpdateCheck(h.cancel()); };
// With true as the second state value the offer is shown and the reply stays open until a button
// is pressed.
const Step found = [](Harness& h) {
    h.driver.showUpdateFound(Harness::item(), {State::Stage::notDownloaded, true}, h.reply());
};
const Step foundDownloaded = [](Harness& h) {
    h.driver.showUpdateFound(Harness::item(), {State::Stage::downloaded, true}, h.reply());
};
// With false as the second state value no window appears, and unless automatic installation is on
// the driver answers dismiss by itself.
const Step foundQuietly = [](Harness& h) {
    h.driver.showUpdateFound(Harness::item(), {State::Stage::notDownloaded, false}, h.reply());
};
const Step foundQuietlyDownloaded = [](Harness& h) {
    h.driver.showUpdateFound(Harness::item(), {State::Stage::downloaded, false}, h.reply());
};
// The acknowledgement is due when the person closes the result, not when it appears: the table
// expects 0 after this step and 1 after closing.
const Step notFound = [](Harness& h) { h.driver.showUpdateNotFound(UpdateError(1001, "none"), h.ack()); };
// After a check by the person the error stays on screen and is acknowledged on close or retry.
// With no session open it is acknowledged at once and no window is shown.
const Step error = [](Harness& h) {
    h.driver.showUpdaterError(UpdateError(2001, "The download stopped."), h.ack());
};
const Step download = [](Harness& h) { h.driver.showDownloadInitiated(h.cancel()); };
const Step length = [](Harness& h) { h.driver.showDownloadDidReceiveExpectedContentLength(1000); };
// Each call adds 400 bytes to the running total. Two of them against the length of 1000 give 800,
// which is a fraction of 0.8.
const Step data = [](Harness& h) { h.driver.showDownloadDidReceiveData(400); };
const Step extracting = [](Harness& h) { h.driver.showDownloadDidStartExtractingUpdate(); };
const Step progress = [](Harness& h) { h.driver.showExtractionReceivedProgress(0.5); };
// If installation was already chosen the driver answers install at once, otherwise it shows the
// offer and waits for a button.
const Step ready = [](Harness& h) { h.driver.showReadyToInstallAndRelaunch(h.reply()); };
const Step installing = [](Harness& h) { h.driver.showInstallingUpdate(false, [] {}); };
const Step installed = [](Harness& h) { h.driver.showUpdateInstalledAndRelaunched(true, h.ack()); };
const Step dismissed = [](Harness& h) { h.driver.dismissUpdateInstallation(); };
const Step focus = [](Harness& h) { h.driver.showUpdateInFocus(); };
// The buttons are pressed through the session's handlers, so these steps need not find or click a
// widget.
const Step pressInstall = [](Harness& h) { h.driver.session().onInstall(); };
const Step pressLater = [](Harness& h) { h.driver.session().onLater(); };
const Step pressCancel = [](Harness& h) { h.driver.session().onCancel(); };
const Step pressClose = [](Harness& h) { h.driver.session().onClose(); };
const Step pressRetry = [](Harness& h) { h.driver.session().onRetry(); };
// The answer is false at every stage where this step is used. The driver handles the press itself
// by cancelling, dismissing, acknowledging or ignoring it, and hides its window where that fits.
const Step closeButton = [](Harness& h) { EXPECT_FALSE(h.driver.windowShouldClose()); };

// One run and all that must hold at its end. The counters at the end default to 0, so a row names
// them only when a handler was called. The stage is the last one reached and stays set after the
// window is hidden.
struct Transition {
    const char* name;
    QList<Step> steps;
    UpdateSession::Stage stage;
    bool shown;
    bool personAsked;
    bool installChosen;
    QList<Choice> answers;
    int cancels = 0;
    int acks = 0;
    int retries = 0;
};

UpdateSession::Stage at(Kind kind) {
    return UpdateSession::Stage::of(kind);
}

// Copies the steps above, so it has to come after them: globals in one source file are initialised
// in order, and an earlier list would copy empty functions. The run gives two install answers, one
// for the button and one when the update is ready.
const QList<Step> fullRun = {check, found,      pressInstall, download, length,    data,
                             data,  extracting, progress,     ready,    installing};

class DriverTransitions : public TempFolders, public ::testing::WithParamInterface<Transition> {};

// Each row gets a new Harness, so no answers or counts carry over. All the checks are non-fatal,
// so one failing row shows every value that is off.
TEST_P(DriverTransitions, EndWhereTheyShould) {
    const Transition& t = GetParam();
    Harness h;
    for (const Step& step : t.steps)
        step(h);
    EXPECT_EQ(h.driver.session().stage(), t.stage) << t.name;
    EXPECT_EQ(h.driver.isShown(), t.shown) << t.name;
    EXPECT_EQ(h.driver.personAsked(), t.personAsked) << t.name;
    EXPECT_EQ(h.driver.installChosen(), t.installChosen) << t.name;
    EXPECT_EQ(h.answers, t.answers) << t.name;
    EXPECT_EQ(h.cancels, t.cancels) << t.name;
    EXPECT_EQ(h.acks, t.acks) << t.name;
    EXPECT_EQ(h.retries, t.retries) << t.name;
}

// Cancelling while unpacking still calls the function handed over when the download began, as
// unpacking brings none of its own; hence 1 cancel at the extracting stage. Installing ignores the
// close button, so that row ends exactly like the full run. A ready update nobody asked for opens
// the window with personAsked false, and pressing Install sets installChosen but leaves
// personAsked as it was. After a finished installation installChosen stays true although the
// window is gone, while dismissing or cancelling clears it.
INSTANTIATE_TEST_SUITE_P(
    Runs, DriverTransitions,
    ::testing::Values(
        Transition{"check", {check}, at(Kind::checking), true, true, false, {}},
        Transition{
            "cancel while checking", {check, pressCancel}, at(Kind::checking), false, false, false, {}, 1},
        Transition{"close button while checking cancels",
                   {check, closeButton},
                   at(Kind::checking),
                   false,
                   false,
                   false,
                   {},
                   1},
        Transition{"found", {check, found}, at(Kind::found), true, true, false, {}},
        Transition{
            "later", {check, found, pressLater}, at(Kind::found), false, false, false, {Choice::dismiss}},
        Transition{"close button while found answers dismiss",
                   {check, found, closeButton},
                   at(Kind::found),
                   false,
                   false,
                   false,
                   {Choice::dismiss}},
        Transition{"install",
                   {check, found, pressInstall},
                   at(Kind::downloading),
                   true,
                   true,
                   true,
                   {Choice::install}},
        Transition{"already downloaded skips the offer",
                   {check, foundDownloaded},
                   at(Kind::downloading),
                   true,
                   true,
                   true,
                   {Choice::install}},
        Transition{
            "full run", fullRun, at(Kind::installing), true, true, true, {Choice::install, Choice::install}},
        Transition{"close button while installing does nothing",
                   fullRun + QList<Step>{closeButton},
                   at(Kind::installing),
                   true,
                   true,
                   true,
                   {Choice::install, Choice::install}},
        Transition{"cancel while downloading",
                   {check, found, pressInstall, download, pressCancel},
                   at(Kind::downloading),
                   false,
                   false,
                   false,
                   {Choice::install},
                   1},
        Transition{"cancel while unpacking",
                   {check, found, pressInstall, download, extracting, progress, pressCancel},
                   at(Kind::extracting),
                   false,
                   false,
                   false,
                   {Choice::install},
                   1},
        Transition{"close button while unpacking cancels",
                   {check, found, pressInstall, download, extracting, closeButton},
                   at(Kind::extracting),
                   false,
                   false,
                   false,
                   {Choice::install},
                   1},
        Transition{"installed",
                   fullRun + QList<Step>{installed},
                   at(Kind::installing),
                   false,
                   false,
                   true,
                   {Choice::install, Choice::install},
                   0,
                   1},
        Transition{"no update", {check, notFound}, at(Kind::upToDate), true, true, false, {}},
        Transition{"ok after no update",
                   {check, notFound, pressClose},
                   at(Kind::upToDate),
                   false,
                   false,
                   false,
                   {},
                   0,
                   1},
        Transition{"close button when up to date acknowledges",
                   {check, notFound, closeButton},
                   at(Kind::upToDate),
                   false,
                   false,
                   false,
                   {},
                   0,
                   1},
        Transition{"error for the person",
                   {check, error},
                   UpdateSession::Stage::failed("The download stopped."),
                   true,
                   true,
                   false,
                   {}},
        Transition{"close after an error",
                   {check, error, pressClose},
                   UpdateSession::Stage::failed("The download stopped."),
                   false,
                   false,
                   false,
                   {},
                   0,
                   1},
        Transition{"try again",
                   {check, error, pressRetry},
                   UpdateSession::Stage::failed("The download stopped."),
                   true,
                   true,
                   false,
                   {},
                   0,
                   1,
                   1},
        Transition{"error in the background", {error}, at(Kind::checking), false, false, false, {}, 0, 1},
        Transition{"found quietly is dismissed",
                   {foundQuietly},
                   at(Kind::checking),
                   false,
                   false,
                   false,
                   {Choice::dismiss}},
        Transition{"downloaded quietly without automatic installation",
                   {foundQuietlyDownloaded},
                   at(Kind::checking),
                   false,
                   false,
                   false,
                   {Choice::dismiss}},
        Transition{"ready without a choice offers it", {ready}, at(Kind::found), true, false, false, {}},
        Transition{"ready, then install",
                   {ready, pressInstall},
                   at(Kind::downloading),
                   true,
                   false,
                   true,
                   {Choice::install}},
        Transition{"dismissed",
                   {check, found, pressInstall, dismissed},
                   at(Kind::downloading),
                   false,
                   false,
                   false,
                   {Choice::install}},
        Transition{"focus without a window", {focus}, at(Kind::checking), false, false, false, {}},
        Transition{"focus with the window", {check, focus}, at(Kind::checking), true, true, false, {}}),
    rowName<Transition>);

class DriverTest : public TempFolders {};

// Follows one session's counters through download, restart, install choice and unpacking, where
// the received bytes and the expected length are reset at different moments.
TEST_F(DriverTest, CountsBytesAndResetsThemWhereItShould) {
    Harness h;
    UpdateSession& s = h.driver.session();
    check(h);
    found(h);
    download(h);
    length(h);
    data(h);
    data(h);
    EXPECT_EQ(s.received(), 800u);
    EXPECT_EQ(s.expected(), 1000u);
    EXPECT_DOUBLE_EQ(*s.fraction(), 0.8);
    // Brings the total to 1700 of 1000 bytes. A server may send more than it announced, and the
    // bar must not run past its end.
    h.driver.showDownloadDidReceiveData(900);
    EXPECT_DOUBLE_EQ(*s.fraction(), 1.0) << "capped";
    download(h);
    EXPECT_EQ(s.received(), 0u) << "a new download starts at 0";
    EXPECT_EQ(s.expected(), 1000u) << "the length stays until a new session";
    data(h);
    // The step before brought the count back up to 400, so the 0 below comes from chooseInstall()
    // and not from the restarted download.
    h.driver.chooseInstall();
    EXPECT_EQ(s.received(), 0u);
    // From here the fraction follows the unpacking and no longer the bytes: it starts again at 0
    // and takes the reported 0.5 as it is.
    extracting(h);
    EXPECT_DOUBLE_EQ(*s.fraction(), 0.0);
    progress(h);
    EXPECT_DOUBLE_EQ(*s.fraction(), 0.5);
    // A new check starts a new session, which is what finally drops the expected length. With no
    // length there is no fraction to show, so the result is empty and not 0.
    check(h);
    EXPECT_EQ(s.expected(), 0u);
    EXPECT_FALSE(s.fraction()) << "no bar end while checking";
}

TEST_F(DriverTest, TakesTheItemsNotesAndAddresses) {
    Harness h;
    UpdateItem item = Harness::item();
    item.releaseNotesURL = QUrl("https://vantrel.orvane.com/release-notes/Vantrel-1.4.html");
    item.fullReleaseNotesURL = QUrl("https://vantrel.orvane.com/history.html");
    // The markup becomes one section whose list entry keeps its emphasis in another form: the bold
    // tag turns into a pair of asterisks on each side.
    item.description = "<h2>New</h2><ul><li>Faster <b>cards</b></li></ul>";
    check(h);
    h.driver.showUpdateFound(item, {State::Stage::notDownloaded, true}, h.reply());
    // The reference stays valid for the whole test, because the driver reuses the same session
    // object and clears it for the next check.
    const UpdateSession& s = h.driver.session();
    EXPECT_EQ(s.version(), "1.4");
    EXPECT_EQ(s.released(), item.date);
    EXPECT_EQ(s.notesURL(), item.releaseNotesURL);
    ASSERT_EQ(s.notes().size(), 1);
    EXPECT_EQ(s.notes().first().items, QStringList{"Faster **cards**"});

    // Takes away the preferred address, so notesURL() has to fall back to the full history. An
    // item with both addresses uses its own release notes, as checked above.
    item.releaseNotesURL.reset();
    item.description.clear();
    check(h);
    h.driver.showUpdateFound(item, {State::Stage::notDownloaded, true}, h.reply());
    EXPECT_EQ(s.notesURL(), item.fullReleaseNotesURL);
    EXPECT_TRUE(s.notes().isEmpty())
        << "the new session dropped the notes and the empty description kept none";
}

TEST_F(DriverTest, DownloadedNotesAreParsedAndBadOnesCountAsFailed) {
    Harness h;
    check(h);
    found(h);
    h.driver.showUpdateReleaseNotes("<h2>Fixed</h2><ul><li>Crash</li></ul>");
    EXPECT_FALSE(h.driver.session().notesFailed());
    EXPECT_EQ(h.driver.session().notes().size(), 1);
    // The bytes FF and FE do not occur in valid UTF-8. The list after them is well formed, yet no
    // notes are kept: the text is refused as a whole, and the notes read earlier are dropped as
    // well.
    h.driver.showUpdateReleaseNotes(QByteArray("<h2>\xff\xfe</h2><ul><li>x</li></ul>"));
    EXPECT_TRUE(h.driver.session().notesFailed()) << "not UTF-8";
    EXPECT_TRUE(h.driver.session().notes().isEmpty());
    h.driver.showUpdateReleaseNotesFailedToDownload(UpdateError(2001, "no"));
    EXPECT_TRUE(h.driver.session().notesFailed());
    // Just the failed download is recorded. The unreadable text before it set notesFailed()
    // without adding an event, so the count is 1 and the code is the download's 2001.
    ASSERT_EQ(events("update-notes-failed").size(), 1);
    EXPECT_EQ(events("update-notes-failed").first().value("errorCode").toString(), "2001");
}

TEST_F(DriverTest, RecordsWhatHappened) {
    Harness h;
    // The quiet offer and the background error come first, with no session open. The full run then
    // includes an ordinary offer, which must not add a second update-found-quietly event.
    foundQuietly(h);
    error(h);
    for (const Step& step : fullRun)
        step(h);
    installed(h);
    ASSERT_EQ(events("update-found-quietly").size(), 1);
    EXPECT_EQ(events("update-found-quietly").first().value("offeredVersion").toString(), "1.4");
    ASSERT_EQ(events("update-error").size(), 1);
    EXPECT_EQ(events("update-error").first().value("domain").toString(), UpdateError::domainName);
    EXPECT_EQ(events("update-error").first().value("errorCode").toString(), "2001");
    ASSERT_EQ(events("update-installing").size(), 1);
    EXPECT_EQ(events("update-installing").first().value("version").toString(), "1.4");
    // Comes from the false passed by the installing step, as relaunched below comes from the true
    // passed by the installed step.
    EXPECT_EQ(events("update-installing").first().value("terminated").toString(), "false");
    ASSERT_EQ(events("update-installed").size(), 1);
    EXPECT_EQ(events("update-installed").first().value("relaunched").toString(), "true");
}

TEST_F(DriverTest, ABackgroundDownloadGoesToTheIdleInstaller) {
    VirtualTime time;
    UpdateAutoInstall& idle = UpdateAutoInstall::shared();
    idle.setScheduler(time);
    // Read by reference through idle.usage, so clearing usage.active below changes what the idle
    // installer sees at its next try.
    UpdateAutoInstall::Usage usage{false, true, true, std::nullopt};
    idle.usage = [&] { return usage; };
    Harness h;
    // This hook makes the difference to the table row where the same quiet step is dismissed: the
    // reply is now handed to the idle installer and stays unanswered for the time being.
    h.driver.installsAutomatically = [] { return true; };
    foundQuietlyDownloaded(h);
    EXPECT_TRUE(h.answers.isEmpty()) << "waits for an idle moment";
    EXPECT_FALSE(h.driver.isShown());
    usage.active = false;
    // At the next try the computer counts as idle and the waiting reply is answered with install.
    // That also sets installChosen(), which is why the ready step below is answered without
    // opening a window.
    time.advance(UpdateAutoInstall::retryMs);
    EXPECT_EQ(h.answers, QList<Choice>{Choice::install});
    EXPECT_TRUE(h.driver.installChosen());
    ready(h);
    EXPECT_EQ(h.answers, (QList<Choice>{Choice::install, Choice::install})) << "answered at once";
    EXPECT_FALSE(h.driver.isShown());
    // Must happen before the end of the test, because the shared installer still refers to the
    // local time and usage.
    resetIdleInstaller();
}

struct Preview {
    const char* name;
    UpdateSession::Stage stage;
};

class DriverPreview : public TempFolders, public ::testing::WithParamInterface<Preview> {};

// A preview has no updater behind it: it fills in this program's own version and notes address and
// shows the window. Install therefore has no reply to answer and moves to the downloading stage
// from whichever stage was shown.
TEST_P(DriverPreview, StagesByName) {
    UpdateDriver driver;
    driver.preview(GetParam().name, std::nullopt);
    EXPECT_EQ(driver.session().stage(), GetParam().stage) << GetParam().name;
    EXPECT_EQ(driver.session().version(), Branding::version());
    EXPECT_EQ(driver.session().notesURL(), QUrl(Branding::releaseNotesURL(Branding::version())));
    EXPECT_TRUE(driver.isShown());
    driver.session().onInstall();
    EXPECT_EQ(driver.session().stage(), at(Kind::downloading)) << "Install only moves the stage";
}

// Names are matched exactly, including case: "uptodate" has a stage, while "upToDate" is treated
// as unknown. Names without a stage of their own, such as "extracting", show the offer instead of
// failing.
INSTANTIATE_TEST_SUITE_P(
    Names, DriverPreview,
    ::testing::Values(Preview{"checking", at(Kind::checking)}, Preview{"found", at(Kind::found)},
                      Preview{"downloading", at(Kind::downloading)},
                      Preview{"installing", at(Kind::installing)}, Preview{"uptodate", at(Kind::upToDate)},
                      Preview{"upToDate", at(Kind::found)}, Preview{"extracting", at(Kind::found)},
                      Preview{"", at(Kind::found)},
                      Preview{"failed",
                              UpdateSession::Stage::failed(
                                  "The download from vantrel.orvane.com stopped part way. Check this "
                                  "computer is online and press Try Again.")}));

TEST_F(DriverTest, PreviewOfTheDownloadHasItsFiguresAndNotesFromAFile) {
    ASSERT_TRUE(TestFiles::write(scratch() + "/notes.html", "<h2>New</h2><ul><li>One</li><li>Two</li></ul>"));
    UpdateDriver driver;
    driver.preview("downloading", scratch() + "/notes.html");
    // The preview uses fixed figures, 1,950,000 of 3,140,000 bytes, so the bar stands at about 62
    // percent without any download.
    EXPECT_EQ(driver.session().expected(), 3'140'000u);
    EXPECT_EQ(driver.session().received(), 1'950'000u);
    ASSERT_EQ(driver.session().notes().size(), 1);
    EXPECT_EQ(driver.session().notes().first().items.size(), 2);
    UpdateDriver unreadable;
    // A notes file that cannot be read leaves the notes empty, and the preview carries on.
    unreadable.preview("found", scratch() + "/missing.html");
    EXPECT_TRUE(unreadable.session().notes().isEmpty());
}

} // namespace

namespace {

// The window on screen: the driver builds it once and keeps it; its close button answers as the
// stage's cancel-role button does (Later answers dismiss), and does nothing while installing.
TEST_F(DriverTest, TheWindowsCloseButtonAnswersThroughTheDriver) {
    Harness h;
    check(h);
    found(h);
    QWidget* window = h.driver.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // Goes through the real close event of the widget, unlike the closeButton step, which asks the
    // driver directly. The open offer must get its answer here, or the updater would go on waiting
    // for one.
    window->close();
    EXPECT_EQ(h.answers, QList<Choice>{Choice::dismiss}) << "a window closed on the offer dismisses it";
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(h.driver.isShown());

    // The window was hidden and not destroyed, so a second check shows the same object again and
    // pointers to it stay valid.
    check(h);
    EXPECT_EQ(h.driver.window(), window) << "one window for the driver's life";
    EXPECT_TRUE(window->isVisible());
    // An update that is already downloaded is answered with install straight away, which accounts
    // for the second answer checked below without a button having been pressed.
    foundDownloaded(h);
    installing(h);
    // The close is refused during the installation: the window stays visible and no further answer
    // is given. It goes away when the updater reports the update as installed.
    window->close();
    EXPECT_TRUE(window->isVisible()) << "the installation cannot be closed";
    EXPECT_EQ(h.answers, (QList<Choice>{Choice::dismiss, Choice::install}));
    installed(h);
    EXPECT_FALSE(window->isVisible());
}

} // namespace
