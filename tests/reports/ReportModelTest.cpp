// The report model without the network: its flags, the consent switch, the draft, the e-mail road
// (through a stand-in mail program that writes down its arguments), copying and the Desktop file.
#include "LocalHttps.h"
#include "ReportFixture.h"

#include "reports/ReportBuilder.h"
#include "reports/ReportDesktop.h"
#include "reports/ReportFacts.h"
#include "reports/ReportMail.h"

#include <QFileInfo>

#include <csignal>
#include <optional>

#include <sys/stat.h>

using ReportProblem::Model;
using ReportProblem::Phase;

namespace {

// Drives one report model through its public calls and checks what reaches the outside: the shared
// draft, the consent, the records, the clipboard, the workspace and the Desktop folder. The
// fixture supplies a configuration and services, which a test can alter before it creates the
// model. The draft lives outside the model, so tests set it by hand to see whether a call writes,
// clears or spares it. Saving is done when the call returns, but the mail program answers later
// and has to be waited for.
const QString savedName = "Vantrel-report-2026-01-31-0942.txt";

class ReportModel : public ReportFixture {
protected:
    // A mail program that writes its arguments, one a line, next to itself.
    // A mail program that notes its arguments, then runs `then` (xdg-email exits 3 where nothing on
    // the computer writes mail).
    QString fakeMailer(const QByteArray& then = "exit 0") {
        // The script finds its notes through $0, so a test reads them at this path plus ".args". A
        // further call writes over the script of the one before.
        const QString path = scratch() + "/xdg-email";
        // The quotes around $@ keep an argument with blanks, such as the subject, on one line.
        // `then` comes last, so the arguments are noted even when the program fails or stays open.
        EXPECT_TRUE(TestFiles::write(
            path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n" + then + "\n"));
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }
};

} // namespace

TEST_F(ReportModel, StartsWritingAndLeavesTheDraftAlone) {
    ReportProblem::draft() = "an older draft";
    consent = false;
    const auto m = model("typed");
    EXPECT_EQ(m->phase(), Phase::writing());
    EXPECT_EQ(m->text(), "typed");
    EXPECT_FALSE(m->sendingAllowed());
    EXPECT_EQ(ReportProblem::draft(), "an older draft");
    // Without a consent, sending is allowed.
    ReportProblem::Config c = config();
    // The consent is an optional part of the configuration. With it gone there is no switch to
    // ask, and the `consent = false` above no longer counts.
    c.consent.reset();
    EXPECT_TRUE(Model::create(c, "x", services())->sendingAllowed());
}

TEST_F(ReportModel, EveryTextAssignmentIsTheDraft) {
    const auto m = model("");
    int changes = 0;
    QObject::connect(m.get(), &Model::textChanged, [&] { ++changes; });
    m->setText("first");
    EXPECT_EQ(ReportProblem::draft(), "first");
    // The shared draft is changed behind the model's back. Assigning the text the model already
    // has must still write the draft, though it sends no signal; a shortcut for equal text would
    // leave "elsewhere" there.
    ReportProblem::draft() = "elsewhere";
    m->setText("first");
    EXPECT_EQ(ReportProblem::draft(), "first");
    EXPECT_EQ(changes, 1);
}

TEST_F(ReportModel, BlankTextCanNeitherBeSentNorMailed) {
    const auto m = model(" \n\t \n");
    EXPECT_FALSE(m->hasText());
    EXPECT_FALSE(m->canSend());
    EXPECT_FALSE(m->canEmail());
    m->send();
    m->emailInstead();
    EXPECT_EQ(m->phase(), Phase::writing());
    EXPECT_TRUE(records.isEmpty());
    // Copying still works, with an empty "What happened" section.
    m->copyReport();
    ASSERT_EQ(pasteboard.items().size(), 1);
    // After the heading's own line end comes the text, trimmed to nothing here, then the two line
    // ends that close the section: three in a row.
    EXPECT_TRUE(QString::fromUtf8(pasteboard.items().first().first().second)
                    .contains("What happened:\n\n\n===== diagnostics"));
    EXPECT_EQ(records, QStringList{"report copied"});
}

TEST_F(ReportModel, ConsentOffStopsSendingButNotMail) {
    consent = false;
    const auto m = model();
    EXPECT_FALSE(m->canSend());
    EXPECT_TRUE(m->canEmail());
    m->send();
    EXPECT_EQ(m->phase(), Phase::writing());
    EXPECT_TRUE(records.isEmpty());
    m->setSendingAllowed(true);
    EXPECT_TRUE(m->canSend());
    EXPECT_TRUE(consent);
}

TEST_F(ReportModel, TheSwitchAlwaysReachesTheConsentAndTheRecord) {
    const auto m = model();
    int changes = 0;
    QObject::connect(m.get(), &Model::sendingAllowedChanged, [&] { ++changes; });
    m->setSendingAllowed(true); // unchanged
    m->setSendingAllowed(false);
    m->setSendingAllowed(false); // unchanged
    // Each of the three calls writes the consent, even the two that change nothing. The signal
    // follows the value instead: true to true is silent, true to false signals, false to false is
    // silent.
    EXPECT_EQ(consentWrites, 3);
    EXPECT_FALSE(consent);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(records, (QStringList{"report sending switched on", "report sending switched off",
                                    "report sending switched off"}));
}

TEST_F(ReportModel, CopyReportPutsTheWholeReportOnTheClipboardInAnyPhase) {
    const auto m = model("  The card never appeared. ");
    m->setPhase(Phase::sent("R-1"));
    m->copyReport();
    ASSERT_EQ(pasteboard.items().size(), 1);
    const Pasteboard::Item item = pasteboard.items().first();
    ASSERT_EQ(item.size(), 1);
    EXPECT_EQ(item.first().first, "text/plain");
    EXPECT_EQ(QString::fromUtf8(item.first().second), m->reportText());
    EXPECT_TRUE(m->reportText().startsWith("Vantrel problem report\nVersion   "));
    EXPECT_TRUE(m->reportText().endsWith(
        "What happened:\nThe card never appeared.\n\n===== diagnostics =====\n" + diagnostics));
    EXPECT_EQ(m->phase(), Phase::sent("R-1"));
}

TEST_F(ReportModel, TryAgainAndBackOnlyFromTheirPhases) {
    const auto m = model("kept");
    const QList<Phase> phases = {Phase::writing(),           Phase::sending(),
                                 Phase::sent("R"),           Phase::saved("/d/f.txt", "why"),
                                 Phase::emailed("/d/f.txt"), Phase::failed("why")};
    // tryAgain may move only failed, and backToWriting only emailed. The phase is set again
    // between the two calls because the first has just turned failed into writing.
    for (const Phase& p : phases) {
        records.clear();
        m->setPhase(p);
        // A draft unlike the model's text shows whether a call wrote it: "kept" means the model
        // put its text back, "other" that the draft was spared.
        ReportProblem::draft() = "other";
        m->tryAgain();
        EXPECT_EQ(m->phase(), p.kind == Phase::Kind::failed ? Phase::writing() : p);
        m->setPhase(p);
        m->backToWriting();
        if (p.kind == Phase::Kind::emailed) {
            EXPECT_EQ(m->phase(), Phase::writing());
            // Mailing empties the draft, so the way back has to fill it again from the model's
            // text, or the next window would start without it.
            EXPECT_EQ(ReportProblem::draft(), "kept");
            EXPECT_EQ(records, QStringList{"report back from email"});
        } else {
            EXPECT_EQ(m->phase(), p);
            EXPECT_EQ(ReportProblem::draft(), "other");
            EXPECT_TRUE(records.isEmpty());
        }
    }
}

TEST_F(ReportModel, EmailSavesOpensAMailAndShowsTheFile) {
    ReportProblem::Services s = services();
    s.mailProgram = fakeMailer();
    consent = false; // the road does not ask the switch
    const auto m = Model::create(config(), "The card never appeared.", s);
    // Creating a model does not write the draft, so it is filled here. Otherwise the check that
    // mailing empties it would prove nothing.
    ReportProblem::draft() = m->text();
    m->emailInstead();

    const QString file = desktop() + "/" + savedName;
    // The file is written and the phase set before emailInstead returns, without waiting for the
    // mail program's answer.
    EXPECT_EQ(m->phase(), Phase::emailed(file));
    EXPECT_EQ(QString::fromUtf8(TestFiles::read(file)), m->reportText());
    EXPECT_EQ(records, QStringList{"report saved for email as " + savedName});
    EXPECT_EQ(ReportProblem::draft(), "");
    EXPECT_EQ(workspace.revealed, QStringList{file});
    EXPECT_TRUE(workspace.opened.isEmpty());
    // The program runs on its own; its arguments come as a list, never through a shell.
    ASSERT_TRUE(LocalHttps::until([&] { return QFileInfo::exists(s.mailProgram + ".args"); }));
    // The shell creates the notes file before the loop writes to it, so its existence is not
    // enough. The address is the last argument, and its line end marks the notes as complete.
    ASSERT_TRUE(LocalHttps::until(
        [&] { return TestFiles::read(s.mailProgram + ".args").endsWith("support@orvane.com\n"); }));
    EXPECT_EQ(QString::fromUtf8(TestFiles::read(s.mailProgram + ".args")).split('\n', Qt::SkipEmptyParts),
              (QStringList{"--utf8", "--subject", "Vantrel problem report", "--body",
                           "What happened, and the app's log, are in the attached file.", "--attach", file,
                           "support@orvane.com"}));
}

// Where nothing on the computer writes mail (the mail program answers 3), the screen says so once it
// has answered, and no new mail is said to hold the file.
TEST_F(ReportModel, EmailSaysSoWhenNothingWritesMail) {
    ReportProblem::Services s = services();
    s.mailProgram = fakeMailer("exit 3");
    const auto m = Model::create(config(), "The card never appeared.", s);
    m->emailInstead();
    const QString file = desktop() + "/" + savedName;
    // The mail first counts as started. The exit code 3 comes later and adds the reason to the
    // same phase; the file stays and is not revealed a second time.
    EXPECT_EQ(m->phase(), Phase::emailed(file));
    ASSERT_TRUE(LocalHttps::until([&] { return m->phase() != Phase::emailed(file); }));
    EXPECT_EQ(m->phase(), Phase::emailed(file, ReportProblem::Mail::noMail));
    EXPECT_EQ(ReportProblem::Mail::noMail, "Nothing on this computer writes mail, so no new mail was started.");
    EXPECT_EQ(workspace.revealed, QStringList{file});
    EXPECT_TRUE(workspace.opened.isEmpty());
}

// The mail program's answer comes within its patience: a mail started when it ends with 0 or still
// runs then (a mail program open until its window closes); none when it answers otherwise. Without
// a mail program the desktop's answer for the mail address is the answer.
TEST_F(ReportModel, TheMailProgramsAnswerComesWithinItsPatience) {
    const QString running = scratch() + "/mailer.pid";
    struct Case {
        QByteArray then;
        bool started;
    };
    // The third script notes its process number, then exec puts sleep in the shell's place under
    // that same number, so the signal below ends the sleep itself. It sleeps far longer than the
    // patience, so the answer must come while it still runs.
    for (const Case& c : {Case{"exit 3", false}, Case{"exit 0", true},
                          Case{"echo $$ > '" + running.toUtf8() + "'; exec sleep 600", true}}) {
        // Empty means no answer yet, which a plain bool could not tell from the answer false.
        std::optional<bool> started;
        ReportProblem::Mail::compose("support@orvane.com", "Report", desktop() + "/report.txt", workspace,
                                     [&](bool s) { started = s; }, fakeMailer(c.then), 1000);
        ASSERT_TRUE(LocalHttps::until([&] { return started.has_value(); })) << c.then.toStdString();
        EXPECT_EQ(started, std::optional(c.started)) << c.then.toStdString();
    }
    // The file has to exist before it is read: text that is not a number becomes 0, and kill with
    // 0 signals the caller's whole process group.
    ASSERT_TRUE(QFileInfo::exists(running));
    ::kill(pid_t(TestFiles::read(running).trimmed().toInt()), SIGTERM);
    // The path below names no program, so the workspace is asked to open the mail address and its
    // result is passed on, true and then false. The refused address is counted in `opened` too,
    // hence two.
    for (const bool opens : {true, false}) {
        workspace.opens = opens;
        std::optional<bool> started;
        ReportProblem::Mail::compose("support@orvane.com", "Report", desktop() + "/report.txt", workspace,
                                     [&](bool s) { started = s; }, scratch() + "/no-such-mail-program", 1000);
        ASSERT_TRUE(LocalHttps::until([&] { return started.has_value(); }));
        EXPECT_EQ(started, std::optional(opens));
    }
    EXPECT_EQ(workspace.opened.size(), 2);
}

TEST_F(ReportModel, WithoutAMailProgramAMailAddressOpens) {
    const auto m = model("The card never appeared.");
    m->emailInstead();
    const QString file = desktop() + "/" + savedName;
    ASSERT_EQ(workspace.opened.size(), 1);
    // A mailto address has no standard field for an attachment, so the body only names the file
    // and the file is revealed for the user to attach. The encoded form is compared to see the
    // escapes themselves.
    EXPECT_EQ(workspace.opened.first().toEncoded(),
              "mailto:support@orvane.com?subject=Vantrel%20problem%20report&body=Attached%3A%20" +
                  savedName.toUtf8() + "%2C%20from%20my%20Desktop.");
    EXPECT_EQ(workspace.revealed, QStringList{file});
    EXPECT_EQ(m->phase(), Phase::emailed(file));
}

TEST_F(ReportModel, EmailWithoutADesktopFailsAndKeepsTheDraft) {
    ASSERT_TRUE(TestFiles::write(desktop(), "not a folder"));
    const auto m = model("The card never appeared.");
    ReportProblem::draft() = "the draft";
    m->emailInstead();
    EXPECT_EQ(
        m->phase(),
        Phase::failed("Vantrel could not write a file to your Desktop either, so the report was not saved."));
    EXPECT_EQ(records, QStringList{"report not saved for email"});
    EXPECT_EQ(ReportProblem::draft(), "the draft");
    EXPECT_TRUE(workspace.opened.isEmpty());
    EXPECT_TRUE(workspace.revealed.isEmpty());
}

TEST_F(ReportModel, NoSupportAddressNoMail) {
    ReportProblem::Config c = config();
    // emailInstead checks for the address before it saves, so a refusal leaves no file on the
    // Desktop.
    c.supportEmail.reset();
    const auto m = Model::create(c, "text", services());
    EXPECT_FALSE(m->canEmail());
    m->emailInstead();
    EXPECT_EQ(m->phase(), Phase::writing());
    EXPECT_TRUE(desktopFiles().isEmpty());
}

TEST_F(ReportModel, CloseCallsWhatTheWindowSet) {
    const auto m = model();
    m->close(); // nothing set: nothing happens
    int closes = 0;
    m->setClose([&] { ++closes; });
    m->close();
    EXPECT_EQ(closes, 1);
}

// Reports saved in the same minute never replace one another.
TEST_F(ReportModel, ReportsOfTheSameMinuteKeepTheirOwnFiles) {
    // File names go down to the minute, so the 59 seconds are dropped and all three saves want the
    // same name. The first gets it, the later ones get -2 and -3.
    const QDateTime when(QDate(2026, 1, 31), QTime(9, 42, 59));
    const auto first = ReportProblem::Desktop::save("first", "Vantrel", when);
    const auto second = ReportProblem::Desktop::save("second", "Vantrel", when);
    const auto third = ReportProblem::Desktop::save("third", "Vantrel", when);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(*first, desktop() + "/Vantrel-report-2026-01-31-0942.txt");
    EXPECT_EQ(*second, desktop() + "/Vantrel-report-2026-01-31-0942-2.txt");
    EXPECT_EQ(*third, desktop() + "/Vantrel-report-2026-01-31-0942-3.txt");
    EXPECT_EQ(TestFiles::read(*first), "first");
    EXPECT_EQ(TestFiles::read(*second), "second");
    EXPECT_EQ(TestFiles::read(*third), "third");
    // Nothing is left behind but the three reports.
    EXPECT_EQ(desktopFiles().size(), 3);
}

// A report holds the event log's lines: its Desktop file is its owner's alone, whatever the umask.
TEST_F(ReportModel, TheDesktopFileIsPrivate) {
    // Under a umask of 0022 a file created with the usual mode 0666 would end as 0644, so 0600 has
    // to come from save() itself. The umask belongs to the whole process and is put back before an
    // assertion can leave the test.
    const mode_t before = ::umask(0022);
    const auto saved = ReportProblem::Desktop::save("x", "Vantrel", QDateTime(QDate(2026, 1, 31), QTime(9, 42)));
    ::umask(before);
    ASSERT_TRUE(saved);
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(*saved).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The text is bounded whatever brings it: the start of a model, an assignment, and so the draft and
// the request body. A cut never splits a character a reader sees as one.
TEST_F(ReportModel, TheTextIsBoundedFromEverySource) {
    using ReportProblem::textLimit;
    const QString huge(10 * 1024 * 1024, QLatin1Char('a'));
    const auto m = model(huge);
    EXPECT_EQ(m->text().size(), textLimit);
    // The model already holds the shortened huge text. Without a short one in between, the next
    // check would pass even if the assignment did nothing.
    m->setText("short");
    EXPECT_EQ(m->text(), "short");
    m->setText(huge + "tail");
    EXPECT_EQ(m->text(), huge.left(textLimit));
    EXPECT_EQ(ReportProblem::draft().size(), textLimit);
    const QByteArray body = ReportProblem::Builder::body(m->text(), "Vantrel", "id", diagnostics,
                                                         ReportProblem::Facts::current());
    EXPECT_LT(body.size(), 256'000 + textLimit * 6);

    const QString face = QString::fromUtf8("\xF0\x9F\x99\x82"); // 🙂, two code units
    // `kept` is the number of code units that survive. A face starting at textLimit - 1 would be
    // cut in half, so it goes whole; starting at textLimit - 2 it ends on the limit and stays, and
    // only "c" goes. An e at textLimit - 1 would fit without its accent, but the pair goes
    // together.
    const struct {
        QString text;
        qsizetype kept;
    } cases[] = {
        {QString(textLimit, 'b'), textLimit},
        {QString(textLimit - 1, 'b') + face, textLimit - 1},
        {QString(textLimit - 2, 'b') + face + "c", textLimit},
        {QString(textLimit - 1, 'b') + "e" + QChar(0x0301) + "f", textLimit - 1}, // é as e and an accent
    };
    for (const auto& c : cases) {
        m->setText(c.text);
        EXPECT_EQ(m->text(), c.text.left(c.kept)) << c.text.size();
    }
}

TEST_F(ReportModel, TheDesktopIsWhatXdgNamesElseHomeDesktop) {
    EXPECT_EQ(ReportProblem::Desktop::folder(), desktop());
    // The setting is looked up at each call: once its file is gone, the next call falls back to
    // the home folder. A remembered folder would fail here.
    QFile::remove(userDirs);
    EXPECT_EQ(ReportProblem::Desktop::folder(), QDir::homePath() + "/Desktop");
    // A missing Desktop folder is made.
    ASSERT_TRUE(
        TestFiles::write(userDirs, "XDG_DESKTOP_DIR=\"" + (scratch() + "/new/Desk top").toUtf8() + "\"\n"));
    const auto saved =
        ReportProblem::Desktop::save("x", "Vantrel", QDateTime(QDate(2026, 2, 1), QTime(23, 5)));
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, scratch() + "/new/Desk top/Vantrel-report-2026-02-01-2305.txt");
}

TEST(ReportMail, MailAddressIsPercentEncodedAndRefusesOddAddresses) {
    // Only the file's name enters the body, without /d/. Its & must become %26, because a bare &
    // would begin another field of the mailto address.
    EXPECT_EQ(
        ReportProblem::Mail::mailtoAddress("support@orvane.com", "Vantrel problem report", "/d/a b&c.txt")
            .toEncoded(),
        "mailto:support@orvane.com?subject=Vantrel%20problem%20report&body=Attached%3A%20a%20b%26c.txt%2C%"
        "20from%20my%20Desktop.");
    // A leading dash could be taken for an option by a mail program, a question mark would add
    // fields such as cc, and a blank would make two addresses. These and the empty address give an
    // invalid URL.
    for (const char* odd : {"-oProxyCommand=x@y.z", "a@b.c?cc=evil@x.y", "", "two@a.b three@c.d"})
        EXPECT_FALSE(ReportProblem::Mail::mailtoAddress(odd, "s", "/f").isValid()) << odd;
}
