// MediaInfo through a helper program: what the helper is given, how its answers are read back, and
// that a helper that crashes, hangs or is stopped costs the caller nothing but an empty answer.
#include "Clips.h"
#include "TestEnv.h"

#include "platform/Clock.h"
#include "platform/MediaTool.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs MediaTool mostly against small shell scripts in the helper's place, so that crashes, hangs
// and malformed answers can be had on demand; the last two tests use the real helper. A script
// leaves files in the scratch folder, and from these the test learns what the helper was given,
// whether it started and which process it was. A failure reaches the caller as default Facts or as
// no poster. Deadlines are points on the boot clock in milliseconds, not durations.
class MediaToolTest : public TempFolders {
protected:
    // A helper program made of a shell script.
    QString script(const QString& name, const QByteArray& body) {
        const QString path = scratch() + "/" + name;
        // EXPECT is used because ASSERT cannot return from a function that has a value to give.
        // The mode then adds the right to execute, without which the script could not be started.
        EXPECT_TRUE(TestFiles::write(path, "#!/bin/sh\n" + body));
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
        return path;
    }
    QString recording(const QString& name = "clip.mp4") {
        const QString path = scratch() + "/" + name;
        EXPECT_TRUE(TestFiles::write(path, QByteArray(1000, 'r')));
        return path;
    }
    static qint64 soon(qint64 ms = 60'000) { return Clock::bootTimeMs() + ms; }

    // The process id a helper script wrote, once it is there.
    pid_t waitForPid(const QString& file) {
        // The shell creates the file before echo fills it, so the wait is for content, not for
        // existence. After 30 seconds without any the result is 0, which is no helper's process
        // id.
        QDeadlineTimer deadline(30'000);
        while (TestFiles::read(file).trimmed().isEmpty() && !deadline.hasExpired())
            QThread::msleep(10);
        return pid_t(TestFiles::read(file).trimmed().toLongLong());
    }
    // Signal 0 only asks whether the process exists. A killed child that has not been reaped still
    // does, so ESRCH shows both steps done.
    static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }
};

TEST_F(MediaToolTest, TheHelperGetsTheRecordingOnItsInputAndOnlyTheFileName) {
    const QString folder = scratch();
    // Each argument is printed with a bar after it, so the space in the file name below would show
    // if it had split the name in two.
    MediaTool tool(script("tool", "printf '%s|' \"$@\" > '" + folder.toUtf8() + "/args'\ncat > '" +
                                      folder.toUtf8() + "/copy'\necho '640 360 2.5'\n"));
    const QString clip = recording("Screen Recording.mov");
    const qint64 deadline = soon();
    const MediaInfo::Facts facts = tool.measure(clip, deadline);
    EXPECT_EQ(facts.size, QSizeF(640, 360));
    EXPECT_EQ(facts.seconds, 2.5);
    EXPECT_EQ(TestFiles::read(folder + "/args"),
              "measure|" + QByteArray::number(deadline) + "|Screen Recording.mov|");
    EXPECT_EQ(TestFiles::read(folder + "/copy"), TestFiles::read(clip));
}

TEST_F(MediaToolTest, AnswersAreReadBackOnlyWhenWellFormed) {
    struct Case {
        QByteArray output;
        std::optional<MediaInfo::Facts> facts;
    };
    // A dash stands for an unknown length, and two zeros with a dash are a valid answer equal to
    // default Facts. The words nan and inf need refusing by name, since number parsers commonly
    // accept them.
    const std::vector<Case> cases = {
        {"64 48 2.5\n", MediaInfo::Facts{{64, 48}, 2.5}},
        {"1080 1920 -\n", MediaInfo::Facts{{1080, 1920}, std::nullopt}},
        {"0 0 -\n", MediaInfo::Facts{}},
        {"64 48\n", std::nullopt},
        {"64 48 2 7\n", std::nullopt},
        {"-1 48 2\n", std::nullopt},
        {"nan 48 2\n", std::nullopt},
        {"inf 48 2\n", std::nullopt},
        {"64 48 nan\n", std::nullopt},
        {"64 48 soon\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MediaTool::parseFacts(c.output), c.facts) << c.output.toStdString();

    // Four bytes make a pixel, in the order blue, green, red and one unused, row by row: 0000ff00
    // is red at (0, 0) and ff000000 is blue at (0, 1). The unused byte is 0, yet the pixels come
    // out opaque.
    const QByteArray pixels = QByteArray::fromHex("0000ff00"
                                                  "00ff0000"
                                                  "ff000000"
                                                  "ffffff00");
    const std::optional<QImage> image = MediaTool::parsePoster("2 2\n" + pixels);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(2, 2));
    EXPECT_EQ(image->pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(image->pixelColor(0, 1), QColor(0, 0, 255));
    EXPECT_EQ(image->pixelColor(1, 1), QColor(255, 255, 255));
    // A 2 by 2 picture needs exactly 2 * 2 * 4 = 16 bytes, so 15 and 17 are both refused. 65536 *
    // 65536 * 4 is 2^34, which would wrap to 0 in 32 bits and match the empty body.
    for (const QByteArray& bad :
         {QByteArray("2 2\n") + pixels.left(15), QByteArray("2 2\n") + pixels + "x", QByteArray("0 2\n"),
          QByteArray("2 2") + pixels, QByteArray("2 -2\n") + pixels, QByteArray("65536 65536\n"),
          QByteArray("2 x\n") + pixels, QByteArray()})
        EXPECT_FALSE(MediaTool::parsePoster(bad)) << bad.left(16).toStdString();
}

TEST_F(MediaToolTest, AHelperThatCrashesOrFailsGivesNothing) {
    // The first two scripts print a well-formed answer before they fail, so the way the helper
    // ended has to count, not just its output.
    for (const QByteArray& body :
         {QByteArray("echo '64 48 1'\nkill -SEGV $$\n"), QByteArray("echo '64 48 1'\nexit 3\n"),
          QByteArray("echo 'not an answer'\n")}) {
        MediaTool tool(script("tool", body));
        EXPECT_EQ(tool.measure(recording(), soon()), MediaInfo::Facts{}) << body.toStdString();
        EXPECT_FALSE(tool.poster(recording(), 100, soon())) << body.toStdString();
    }
    EXPECT_EQ(MediaTool(scratch() + "/missing-tool").measure(recording(), soon()), MediaInfo::Facts{});
}

TEST_F(MediaToolTest, AHelperThatHangsIsKilledAtTheDeadline) {
    const QString pidFile = scratch() + "/pid";
    // With exec, sleep takes over the shell's process, so the id written is that of the process
    // that hangs.
    MediaTool tool(script("tool", "echo $$ > '" + pidFile.toUtf8() + "'\nexec sleep 600\n"));
    EXPECT_EQ(tool.measure(recording(), soon(300)), MediaInfo::Facts{});
    const pid_t pid = waitForPid(pidFile);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(gone(pid)); // killed and reaped before the call returned
}

TEST_F(MediaToolTest, StoppingEndsTheHelper) {
    const QString pidFile = scratch() + "/pid";
    MediaTool tool(script("tool", "echo $$ > '" + pidFile.toUtf8() + "'\nexec sleep 600\n"));
    std::atomic<bool> stop{false};
    // Waits for the id before it sets the flag, so the stop meets a helper that is already
    // running.
    std::thread stopper([&] {
        waitForPid(pidFile);
        stop = true;
    });
    EXPECT_EQ(tool.measure(recording(), soon(600'000), &stop), MediaInfo::Facts{});
    stopper.join();
    EXPECT_TRUE(gone(waitForPid(pidFile)));

    // Already stopped, or past the deadline: the helper is not even started.
    QFile::remove(pidFile);
    // The flag is still set from above. The id file was removed, so finding none afterwards shows
    // that neither call ran the script.
    EXPECT_EQ(tool.measure(recording(), soon(), &stop), MediaInfo::Facts{});
    EXPECT_EQ(tool.measure(recording(), Clock::bootTimeMs() - 1), MediaInfo::Facts{});
    EXPECT_FALSE(QFile::exists(pidFile));
}

TEST_F(MediaToolTest, OnlyRegularFilesAreHandedOver) {
    const QString ran = scratch() + "/ran";
    MediaTool tool(script("tool", "touch '" + ran.toUtf8() + "'\necho '1 1 1'\n"));
    const QString fifo = scratch() + "/x.mov";
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(tool.measure(fifo, soon()), MediaInfo::Facts{}); // at once, without waiting for a writer
    EXPECT_EQ(tool.measure(scratch(), soon()), MediaInfo::Facts{});
    EXPECT_EQ(tool.measure(scratch() + "/missing.mov", soon()), MediaInfo::Facts{});
    EXPECT_FALSE(QFile::exists(ran));
}

TEST_F(MediaToolTest, TheRealHelperMeasuresAndDraws) {
    const QString clip = scratch() + "/turned.mp4";
    // Stored as 64 by 32 with a quarter turn, the clip must measure 32 by 64. A poster limit of 16
    // applies to the longer side: 64 shrinks to 16 and 32 to 8.
    ASSERT_TRUE(Clips::make(clip, 64, 32, 1.0, 90));
    MediaTool tool;
    const MediaInfo::Facts facts = tool.measure(clip, soon());
    EXPECT_EQ(facts.size, QSizeF(32, 64));
    ASSERT_TRUE(facts.seconds);
    EXPECT_NEAR(*facts.seconds, 1.0, 0.15);
    const std::optional<QImage> poster = tool.poster(clip, 16, soon());
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->size(), QSize(8, 16));

    const QString noise = scratch() + "/noise.mp4";
    ASSERT_TRUE(TestFiles::write(noise, QByteArray(4096, '\x5a')));
    EXPECT_EQ(tool.measure(noise, soon()), MediaInfo::Facts{});
    EXPECT_FALSE(tool.poster(noise, 16, soon()));
}

TEST_F(MediaToolTest, ARecordingThatNamesOtherFilesOpensNone) {
    // An HLS playlist saved under a recording's name: FFmpeg would read the segment it names.
    const QString segment = scratch() + "/segment.ts";
    // The segment is a real clip, so a helper that followed the playlist would have a size to
    // report; the empty answer shows that it did not.
    ASSERT_TRUE(Clips::make(segment, 64, 48, 1.0));
    const QString playlist = scratch() + "/Recording.mp4";
    ASSERT_TRUE(TestFiles::write(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" +
                                               QFile::encodeName(segment) + "\n#EXT-X-ENDLIST\n"));
    MediaTool tool;
    EXPECT_EQ(tool.measure(playlist, soon()), MediaInfo::Facts{});
    EXPECT_FALSE(tool.poster(playlist, 16, soon()));
}

} // namespace
