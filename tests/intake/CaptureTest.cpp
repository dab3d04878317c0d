/*
 * Starts screen captures through shell scripts that stand in for the capture program, and copies
 * dropped files into a temporary inbox. A capture test writes a script into the scratch folder,
 * names it with Capture::setTool, and then lets runAndWait turn the event loop until the outcome
 * arrives. The outcome is compared with what the script noted and with the events recorded. The
 * tool setting is static and outlives a test, so it is set before each run and cleared in
 * TearDown. Drop tests need no tool: they compare the URLs Capture::adopt returns with the inbox
 * folder and the events.
 */
#include "intake/Capture.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>

#include <thread>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fixed locale and time zone are passed in, so the expected file names do not depend on the
// settings of the machine running the tests.
const QLocale us(QLocale::English, QLocale::UnitedStates);
const QTimeZone newYork("America/New_York");

class CaptureTest : public TempFolders {
protected:
    void TearDown() override {
        // The path points into this test's scratch folder, so it is dropped before the base class
        // tears down and cannot reach the next test.
        Capture::setTool({});
        TempFolders::TearDown();
    }

    // A stand-in for the capture program: notes its arguments (one per line), writes `error` to
    // standard error and ends with `status`.
    QString fakeTool(int status, const QByteArray& error = {}) {
        const QString script = scratch() + "/fake-screencapture";
        // The shell's printf repeats its format for each argument, and the quoted "$@" keeps an
        // argument with spaces whole. A path such as "Screenshot 2024-05-01 at 3.04.05 PM.png"
        // therefore fills one line, not five.
        QByteArray text = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsFile().toUtf8() + "'\n";
        // The text becomes the format of the shell's printf, which turns escapes into bytes: a
        // test's "\\n" arrives as a newline and "\\377" as the byte 0xFF. A percent sign or a
        // single quote in the text would change or break the script, so callers must leave them
        // out.
        if (!error.isEmpty()) text += "printf '" + error + "' >&2\n";
        text += "exit " + QByteArray::number(status) + "\n";
        // A written file is not executable by itself; the mode 0755 set next is what lets the
        // script be started by its path.
        EXPECT_TRUE(TestFiles::write(script, text));
        ::chmod(QFile::encodeName(script).constData(), 0755);
        return script;
    }
    QString argsFile() const { return scratch() + "/args.txt"; }
    QStringList passedArguments() const {
        QStringList lines = QString::fromUtf8(TestFiles::read(argsFile())).split('\n');
        // Each argument ends with a newline, so the split leaves one empty string at the end.
        // Removing just that one keeps an empty argument in the middle visible to the test.
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }

    // The run answers through a callback, so this turns the event loop until the callback has
    // filled the outcome, for at most 60 seconds.
    Capture::Outcome runAndWait(Capture::Mode mode, int screens) {
        std::optional<Capture::Outcome> outcome;
        Capture::run(mode, screens, [&](const Capture::Outcome& o) { outcome = o; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 60'000));
        // After a timeout the test goes on with status -99, which no test expects and which
        // differs from the -1 of a tool that cannot start.
        return outcome.value_or(Capture::Outcome{-99, "no outcome"});
    }

    QString file(const QString& folder, const QString& name, const QByteArray& bytes = "picture") {
        const QString path = folder + "/" + name;
        EXPECT_TRUE(TestFiles::write(path, bytes));
        return path;
    }
    QStringList inboxFiles() const {
        // Hidden and system entries are listed too, so a leftover temporary file with a leading
        // dot would fail the comparison. Sorting by name gives a fixed order to compare with.
        return QDir(inbox()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                       QDir::Name);
    }
};

TEST(CaptureModeTest, CasesAndTheirTexts) {
    // One string per case lets a single comparison check the cases, their order and all their
    // texts. The screen row ends in a bar because that mode adds no arguments of its own.
    QStringList rows;
    for (const Capture::Mode m : Capture::Mode::allCases())
        rows << m.rawValue() + "|" + m.label() + "|" + m.symbol() + "|" + m.arguments().join(' ');
    EXPECT_EQ(rows, (QStringList{"selection|Capture Selection|rectangle.dashed|-i -s",
                                 "window|Capture Window|macwindow|-i -W",
                                 "screen|Capture Screen|rectangle.inset.filled|"}));
    EXPECT_EQ(Capture::Mode::fromRawValue("window"), Capture::Mode::window);
    // Raw values match by exact case, and an unknown or empty one gives a result that tests as
    // false.
    EXPECT_FALSE(Capture::Mode::fromRawValue("Window"));
    EXPECT_FALSE(Capture::Mode::fromRawValue(""));
}

TEST(CaptureModeTest, OutcomeIsCancelledOnlyWithAStatusAndNoText) {
    EXPECT_TRUE((Capture::Outcome{1, ""}).cancelled());
    EXPECT_FALSE((Capture::Outcome{1, "could not create image"}).cancelled());
    // Empty text alone is no cancel: status 0 means the run succeeded.
    EXPECT_FALSE((Capture::Outcome{0, ""}).cancelled());
}

TEST(CaptureModeTest, FileNames) {
    // New York is four hours behind UTC in May, so 15:04:05 there is 19:04:05 UTC. The same moment
    // gives "3.04.05 PM" in one zone and "7.04.05 PM" in the other.
    const QDateTime afternoon(QDate(2024, 5, 1), QTime(15, 4, 5), newYork);
    EXPECT_EQ(Capture::fileName(afternoon, "", us, newYork), "Screenshot 2024-05-01 at 3.04.05 PM.png");
    EXPECT_EQ(Capture::fileName(afternoon, " (2)", us, newYork),
              "Screenshot 2024-05-01 at 3.04.05 PM (2).png");
    // The same moment on another clock.
    EXPECT_EQ(Capture::fileName(afternoon, "", us, QTimeZone::utc()),
              "Screenshot 2024-05-01 at 7.04.05 PM.png");
    // Hour 0 is written as 12 on the twelve-hour clock, while minutes and seconds keep their
    // leading zeros.
    const QDateTime morning(QDate(2024, 12, 31), QTime(0, 0, 9), newYork);
    EXPECT_EQ(Capture::fileName(morning, "", us, newYork), "Screenshot 2024-12-31 at 12.00.09 AM.png");
}

TEST_F(CaptureTest, ArgumentsPerMode) {
    const QDateTime when(QDate(2024, 5, 1), QTime(15, 4, 5), newYork);
    const QString base = inbox() + "/Screenshot 2024-05-01 at 3.04.05 PM";
    // Window and selection captures make one picture, so the counts of 2 and 3 screens add no
    // further paths.
    EXPECT_EQ(Capture::arguments(Capture::Mode::window, 2, when, us, newYork),
              (QStringList{"-x", "-t", "png", "-i", "-W", base + ".png"}));
    EXPECT_EQ(Capture::arguments(Capture::Mode::selection, 3, when, us, newYork),
              (QStringList{"-x", "-t", "png", "-i", "-s", base + ".png"}));
    // A screen capture needs one path per display. The first has no suffix and the rest count from
    // " (2)".
    EXPECT_EQ(Capture::arguments(Capture::Mode::screen, 3, when, us, newYork),
              (QStringList{"-x", "-t", "png", base + ".png", base + " (2).png", base + " (3).png"}));
    // A count of zero still gives one path, so the tool is not started without a place to write
    // to.
    EXPECT_EQ(Capture::arguments(Capture::Mode::screen, 0, when, us, newYork),
              (QStringList{"-x", "-t", "png", base + ".png"}));
}

TEST_F(CaptureTest, ASuccessfulRunPassesTheArgumentsAndRecordsStatusZero) {
    // The script writes to standard error yet ends with 0, which shows that the text is dropped
    // from both the outcome and the event on success.
    Capture::setTool(fakeTool(0, "ignored on success"));
    QDir(inbox()).removeRecursively();
    const Capture::Outcome outcome = runAndWait(Capture::Mode::screen, 2);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.stderr, "");
    EXPECT_FALSE(outcome.cancelled());
    EXPECT_TRUE(QFileInfo(inbox()).isDir()) << "the run makes the inbox first";

    const QStringList args = passedArguments();
    // Three fixed arguments and one path for each of the two screens make five.
    ASSERT_EQ(args.size(), 5);
    EXPECT_EQ(args.mid(0, 3), (QStringList{"-x", "-t", "png"}));
    EXPECT_TRUE(args[3].startsWith(inbox() + "/Screenshot ")) << args[3].toStdString();
    EXPECT_TRUE(args[3].endsWith(".png"));
    EXPECT_EQ(args[4], args[3].chopped(4) + " (2).png");

    const QList<QJsonObject> recorded = events("capture");
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].value("mode").toString(), "screen");
    // QJsonValue::toString gives an empty string for a number, so this also checks that the status
    // is recorded as text.
    EXPECT_EQ(recorded[0].value("status").toString(), "0");
    EXPECT_FALSE(recorded[0].contains("stderr"));
}

TEST_F(CaptureTest, ACancelledRunHasAStatusAndAnEmptyErrorText) {
    // The script prints two spaces and a newline. Trimming leaves nothing, and status 1 with no
    // text counts as a cancel.
    Capture::setTool(fakeTool(1, "  \\n"));
    const Capture::Outcome outcome = runAndWait(Capture::Mode::selection, 1);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.cancelled());
    const QList<QJsonObject> recorded = events("capture");
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].value("mode").toString(), "selection");
    EXPECT_EQ(recorded[0].value("status").toString(), "1");
    // A missing key would also read as an empty string on the next check, so its presence is
    // tested first. A cancelled run records the key with an empty value, while a successful one
    // leaves it out.
    ASSERT_TRUE(recorded[0].contains("stderr"));
    EXPECT_EQ(recorded[0].value("stderr").toString(), "");
}

TEST_F(CaptureTest, AFailedRunGivesItsTrimmedErrorText) {
    // The byte 0xFF is not valid UTF-8 and decodes to U+FFFD. Blank space is trimmed from the ends
    // alone, so the space before that character stays.
    Capture::setTool(fakeTool(2, "\\n  could not create image from display \\377\\n\\n"));
    const Capture::Outcome outcome = runAndWait(Capture::Mode::window, 1);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stderr, QString("could not create image from display ") + QChar(0xFFFD));
    EXPECT_FALSE(outcome.cancelled());
    const QList<QJsonObject> recorded = events("capture");
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].value("stderr").toString(), outcome.stderr);
    EXPECT_EQ(recorded[0].value("status").toString(), "2");
}

TEST_F(CaptureTest, AToolKilledBySignalIsAFailureNotACancel) {
    const QString script = scratch() + "/killed-tool";
    // The shell kills itself without printing anything. A nonzero status with no text would read
    // as a cancel, so the error text has to come from Capture itself.
    ASSERT_TRUE(TestFiles::write(script, "#!/bin/sh\nkill -9 $$\n"));
    ::chmod(QFile::encodeName(script).constData(), 0755);
    Capture::setTool(script);
    const Capture::Outcome outcome = runAndWait(Capture::Mode::screen, 1);
    EXPECT_NE(outcome.status, 0);
    EXPECT_FALSE(outcome.cancelled());
    EXPECT_FALSE(outcome.stderr.isEmpty());
}

// A tool that says its failure and closes its output, then stays a while (clearing up a file the
// desktop writes late), has answered: the failure is not held until it ends.
TEST_F(CaptureTest, AFailureSaidBeforeTheToolEndsCountsAtOnce) {
    const QString script = scratch() + "/lingering-tool";
    const QString ended = scratch() + "/ended";
    // The exec line points both outputs at /dev/null, so the pipe reaches its end while the script
    // lives on; sleep inherits the new outputs and does not hold the pipe open. The 30 seconds are
    // shorter than the 60 that runAndWait allows, so a late answer would still arrive, and the
    // marker file is what tells it from an early one.
    ASSERT_TRUE(TestFiles::write(script, "#!/bin/sh\nprintf 'the desktop portal did not answer\\n' >&2\n"
                                         "exec 1>/dev/null 2>/dev/null\nsleep 30\ntouch '" +
                                             ended.toUtf8() + "'\nexit 1\n"));
    ::chmod(QFile::encodeName(script).constData(), 0755);
    Capture::setTool(script);
    const Capture::Outcome outcome = runAndWait(Capture::Mode::screen, 1);
    EXPECT_FALSE(QFileInfo::exists(ended)) << "the failure waited for the tool's end";
    // The script is still in its sleep, so this 1 cannot be its exit status.
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.stderr, "the desktop portal did not answer");
    EXPECT_FALSE(outcome.cancelled());
    EXPECT_EQ(events("capture").size(), 1);
    // The script can still be asleep here, with a touch in the scratch folder to come.
    Capture::endAll();
}

TEST_F(CaptureTest, AToolThatCannotStartGivesMinusOneAndCaptureFailed) {
    Capture::setTool(scratch() + "/no-such-tool");
    const Capture::Outcome outcome = runAndWait(Capture::Mode::window, 1);
    EXPECT_EQ(outcome.status, -1);
    EXPECT_FALSE(outcome.stderr.isEmpty());
    EXPECT_FALSE(outcome.cancelled());
    const QList<QJsonObject> failed = events("capture-failed");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].value("mode").toString(), "window");
    EXPECT_EQ(failed[0].value("error").toString(), outcome.stderr);
    // A tool that never started is recorded under its own event name, not as a capture with a
    // failed status.
    EXPECT_TRUE(events("capture").isEmpty());
}

// The tool is started the one way the application starts children: it gets its three standard
// descriptors and nothing else of this process's, default signal handling with nothing blocked, and
// a session of its own (so ending its group reaches the grabber it starts).
TEST_F(CaptureTest, TheToolStartsAsEveryChildDoes) {
    const QString seen = scratch() + "/seen";
    const QString script = scratch() + "/looking-tool";
    // The output goes to the file first, then come four lines: the shell's open descriptors, its
    // blocked signals, its ignored signals, and its process, group and session ids. Inside the
    // pipeline $$ is still the shell's own id. Fields 5 and 6 of stat are the group and the
    // session; cutting at spaces works because the script's name has none.
    ASSERT_TRUE(TestFiles::write(script, "#!/bin/sh\nexec > '" + seen.toUtf8() +
                                             "'\nls /proc/$$/fd | sort -n | tr '\\n' ' '; echo\n"
                                             "grep -E '^Sig(Blk|Ign):' /proc/$$/status\n"
                                             "echo \"$$ $(cut -d' ' -f5,6 /proc/$$/stat)\"\n"));
    ::chmod(QFile::encodeName(script).constData(), 0755);
    Capture::setTool(script);
    // A descriptor of this process's that is not closed on exec, an ignored and a blocked signal.
    const int opened = ::open("/dev/null", O_RDONLY);
    // F_DUPFD takes the lowest free number from 200 up and leaves close-on-exec off, so the child
    // would inherit this descriptor unless it is closed on the way. The high number keeps it apart
    // from the standard three.
    const int stray = ::fcntl(opened, F_DUPFD, 200);
    ::close(opened);
    ASSERT_GE(stray, 200);
    // An exec resets caught signals to their default but keeps ignored ones ignored, so SIG_IGN is
    // the setting that could reach the tool.
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR2, &ignore, &before);
    // The signal mask belongs to the calling thread, and a child inherits it from the thread that
    // starts it.
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &old);
    const Capture::Outcome outcome = runAndWait(Capture::Mode::screen, 1);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::sigaction(SIGUSR2, &before, nullptr);
    ::close(stray);
    // The mask, the signal action and the descriptor are already put back, so a check that ends
    // the test early leaves nothing behind for later tests.
    EXPECT_EQ(outcome.status, 0);
    const QList<QByteArray> lines = TestFiles::read(seen).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4) << TestFiles::read(seen).toStdString();
    // ls itself holds one more: the folder it lists.
    // Its standard three, and the shell's own (the script it reads), never this process's.
    const QList<QByteArray> descriptors = lines[0].trimmed().split(' ');
    EXPECT_EQ(descriptors.mid(0, 3), (QList<QByteArray>{"0", "1", "2"})) << lines[0].toStdString();
    EXPECT_FALSE(descriptors.contains(QByteArray::number(stray))) << lines[0].toStdString();
    // Each signal is one bit in this hexadecimal mask. On x86 Linux SIGUSR1 is 10, so if it had
    // stayed blocked the line would end in 0200.
    EXPECT_EQ(lines[1], "SigBlk:\t0000000000000000");
    EXPECT_EQ(lines[2], "SigIgn:\t0000000000000000");
    const QList<QByteArray> ids = lines[3].split(' ');
    ASSERT_EQ(ids.size(), 3);
    // A process whose id equals both its group and its session leads both, which is the state
    // setsid leaves.
    EXPECT_EQ(ids[0], ids[1]) << "a process group of its own";
    EXPECT_EQ(ids[0], ids[2]) << "a session of its own";
}

TEST_F(CaptureTest, RunsFromAnotherThreadCompleteOnTheMainThread) {
    Capture::setTool(fakeTool(0));
    std::optional<bool> onMain;
    std::thread caller([&] {
        Capture::run(Capture::Mode::screen, 1, [&](const Capture::Outcome&) {
            onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        });
    });
    // The main thread turns no events while it joins, so the run has to return without waiting for
    // the main loop. The calling thread is gone before the wait below begins, so the callback
    // cannot depend on it either.
    caller.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return onMain.has_value(); }, 60'000));
    EXPECT_TRUE(*onMain);
}

TEST_F(CaptureTest, DroppedPicturesAreCopiedAndOtherFilesSkipped) {
    const QString desktop = scratch() + "/Desktop";
    // The upper-case extension is accepted as a picture, and the copy keeps the name's case.
    const QString png = file(desktop, "Shot.PNG", "png bytes");
    const QString text = file(desktop, "notes.txt");
    const QString hidden = file(desktop, ".hidden.png");
    const QString partial = file(desktop, "x.png.part");
    const QList<QUrl> dropped{QUrl::fromLocalFile(png), QUrl::fromLocalFile(text),
                              QUrl("https://example.com/a.png"), QUrl::fromLocalFile(hidden),
                              QUrl::fromLocalFile(partial)};
    const QList<QUrl> copies = Capture::adopt(dropped);
    ASSERT_EQ(copies, QList<QUrl>{QUrl::fromLocalFile(inbox() + "/Shot.PNG")});
    EXPECT_EQ(TestFiles::read(inbox() + "/Shot.PNG"), "png bytes");
    EXPECT_TRUE(QFileInfo::exists(png)) << "a copy, not a move";
    EXPECT_EQ(inboxFiles(), QStringList{"Shot.PNG"}) << "no temporary file is left";
    const QList<QJsonObject> recorded = events("dropped");
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].value("name").toString(), "Shot.PNG");
    // Files passed over for their name or for not being local are no failures, so they leave no
    // event at all.
    EXPECT_TRUE(events("drop-failed").isEmpty());
}

TEST_F(CaptureTest, ATakenNameGetsTheNextFreeOneInInputOrder) {
    file(inbox(), "a.png", "old");
    const QString one = file(scratch() + "/one", "a.png", "first");
    const QString two = file(scratch() + "/two", "a.png", "second");
    const QString movie = file(scratch() + "/two", "clip.mov", "movie");
    // The inbox already holds a.png, so the first copy becomes a-1.png. The second finds both
    // names taken and becomes a-2.png, while clip.mov is free and keeps its name.
    const QList<QUrl> copies =
        Capture::adopt({QUrl::fromLocalFile(one), QUrl::fromLocalFile(movie), QUrl::fromLocalFile(two)});
    EXPECT_EQ(copies, (QList<QUrl>{QUrl::fromLocalFile(inbox() + "/a-1.png"),
                                   QUrl::fromLocalFile(inbox() + "/clip.mov"),
                                   QUrl::fromLocalFile(inbox() + "/a-2.png")}));
    EXPECT_EQ(TestFiles::read(inbox() + "/a.png"), "old");
    EXPECT_EQ(TestFiles::read(inbox() + "/a-1.png"), "first");
    EXPECT_EQ(TestFiles::read(inbox() + "/a-2.png"), "second");
    EXPECT_EQ(events("dropped").size(), 3);
}

TEST_F(CaptureTest, AFileAlreadyInTheInboxIsLeftToTheWatcher) {
    const QString inside = file(inbox(), "in.png");
    const QString link = scratch() + "/inbox-link";
    ASSERT_EQ(::symlink(QFile::encodeName(inbox()).constData(), QFile::encodeName(link).constData()), 0);
    // Three spellings of one file: the plain path, one with dot segments, and one through a linked
    // folder. Comparing the path text alone would miss the last and copy the file beside itself.
    const QList<QUrl> dropped{QUrl::fromLocalFile(inside), QUrl::fromLocalFile(inbox() + "/./sub/../in.png"),
                              QUrl::fromLocalFile(link + "/in.png")};
    EXPECT_TRUE(Capture::adopt(dropped).isEmpty());
    EXPECT_EQ(inboxFiles(), QStringList{"in.png"});
    EXPECT_TRUE(events("dropped").isEmpty());
    EXPECT_TRUE(events("drop-failed").isEmpty());
}

TEST_F(CaptureTest, OnlyRegularFilesAreTakenAfterFollowingLinks) {
    const QString fifo = scratch() + "/x.png";
    // Opening a FIFO to read blocks until a writer comes, and none does here, so the file's type
    // has to be known before a plain open.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString device = scratch() + "/null.png";
    // Reading /dev/null ends at once without an error, so a copy that did not look at the type
    // would leave an empty picture in the inbox.
    ASSERT_EQ(::symlink("/dev/null", QFile::encodeName(device).constData()), 0);
    const QString folder = scratch() + "/folder.png";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString real = file(scratch(), "real.png", "real");
    const QString link = scratch() + "/link.png";
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(link).constData()), 0);

    const QList<QUrl> copies = Capture::adopt({QUrl::fromLocalFile(fifo), QUrl::fromLocalFile(device),
                                               QUrl::fromLocalFile(folder), QUrl::fromLocalFile(link)});
    // The copy takes the link's name, not real.png, and holds the target's bytes as a regular
    // file.
    EXPECT_EQ(copies, QList<QUrl>{QUrl::fromLocalFile(inbox() + "/link.png")});
    EXPECT_EQ(TestFiles::read(inbox() + "/link.png"), "real");
    EXPECT_FALSE(QFileInfo(inbox() + "/link.png").isSymLink());
    QStringList failedNames;
    for (const QJsonObject& e : events("drop-failed")) {
        failedNames << e.value("name").toString();
        EXPECT_FALSE(e.value("error").toString().isEmpty());
    }
    // These names all pass as pictures, so each refusal is recorded with an error, in input order,
    // unlike the silent skip of notes.txt above.
    EXPECT_EQ(failedNames, (QStringList{"x.png", "null.png", "folder.png"}));
    EXPECT_EQ(inboxFiles(), QStringList{"link.png"});
}

TEST_F(CaptureTest, AFailedCopyDoesNotStopTheOthers) {
    const QString missing = scratch() + "/gone.png";
    const QString present = file(scratch(), "here.png");
    // The missing file comes first, so the copy of here.png shows that the loop went on after the
    // failure.
    const QList<QUrl> copies = Capture::adopt({QUrl::fromLocalFile(missing), QUrl::fromLocalFile(present)});
    EXPECT_EQ(copies, QList<QUrl>{QUrl::fromLocalFile(inbox() + "/here.png")});
    ASSERT_EQ(events("drop-failed").size(), 1);
    EXPECT_EQ(events("drop-failed")[0].value("name").toString(), "gone.png");
}

} // namespace
