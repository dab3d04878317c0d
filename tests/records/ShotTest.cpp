/*
 * Checks how a file on disk becomes a Shot and how that Shot is put into words. Plain tests call
 * the pure helpers for clock texts, display size, poster time and captions with fixed values. The
 * ShotTest cases write real pictures and clips into a scratch folder, read them through
 * Shot::read, Shot::reread or Movie, and compare the facts that come back. The last case swaps in
 * a fake for the FFmpeg reader, so that the path from measured facts to Shot is checked without
 * decoding.
 */
#include "Clips.h"
#include "FakeMediaInfo.h"
#include "Pictures.h"
#include "TestEnv.h"

#include "platform/Clock.h"
#include "platform/FFmpegMediaInfo.h"
#include "platform/MediaInfo.h"
#include "records/Movie.h"
#include "records/Shot.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class ShotTest : public TempFolders {
protected:
    QString path(const QString& name) const { return scratch() + "/" + name; }
    // Saving under a name already used puts the new picture at the same path, which
    // RereadKeepsIdentity relies on. A failed save is recorded but the path is still returned,
    // because EXPECT does not leave the function.
    QString picture(const QString& name, int w, int h) const {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::green);
        const QString p = path(name);
        EXPECT_TRUE(image.save(p));
        return p;
    }
};

// Lays out a 3 by 3 display matrix row by row. The four turning terms are 16.16 fixed point, so 1
// << 16 is 1.0, while the last element is 2.30 fixed point, where 1.0 is 1 << 30.
std::array<int32_t, 9> turn(int a, int b, int c, int d) {
    return {a, b, 0, c, d, 0, 0, 0, 1 << 30};
}

} // namespace

// Seconds are rounded before they are split into fields, so 59.5 becomes 60 and reads 1:00, never
// 0:60. In the same way 3599.5 carries through to 1:00:00. The hour field appears only from 3600
// on.
TEST(MovieClock, Texts) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0.4, "0:00"},       {5, "0:05"},       {59.5, "1:00"},   {760, "12:40"},
                 {3599.5, "1:00:00"}, {3600, "1:00:00"}, {3725, "1:02:05"}};
    for (const auto& c : cases)
        EXPECT_EQ(Movie::clock(c.seconds), QString(c.text)) << c.seconds;
}

TEST(MovieSizes, DisplayMatrixAndRounding) {
    const int one = 1 << 16;
    EXPECT_EQ(MediaInfo::displayedSize({1920, 1080}, std::nullopt), QSizeF(1920, 1080));
    // A quarter turn either way swaps width and height; the half turn below leaves them as they
    // are.
    EXPECT_EQ(MediaInfo::displayedSize({1920, 1080}, turn(0, one, -one, 0)), QSizeF(1080, 1920));
    EXPECT_EQ(MediaInfo::displayedSize({1920, 1080}, turn(0, -one, one, 0)), QSizeF(1080, 1920));
    EXPECT_EQ(MediaInfo::displayedSize({1920, 1080}, turn(-one, 0, 0, -one)), QSizeF(1920, 1080));
    // Fractional sizes are rounded to whole pixels, with or without a turn: 1079.5 gives 1080.
    EXPECT_EQ(MediaInfo::displayedSize({1079.5, 1920}, std::nullopt), QSizeF(1080, 1920));
    EXPECT_EQ(MediaInfo::displayedSize({1920, 1079.5}, turn(0, one, -one, 0)), QSizeF(1080, 1920));
}

// The values fit half the duration, capped at one second: 0.8 gives 0.4, while 10 gives 1.0 and
// not 5. An unknown, NaN or negative duration falls back to the first frame's time, 0.
TEST(MoviePoster, Time) {
    EXPECT_DOUBLE_EQ(MediaInfo::posterTime(0.8), 0.4);
    EXPECT_DOUBLE_EQ(MediaInfo::posterTime(10), 1.0);
    EXPECT_DOUBLE_EQ(MediaInfo::posterTime(std::nullopt), 0.0);
    EXPECT_DOUBLE_EQ(MediaInfo::posterTime(std::nan("")), 0.0);
    EXPECT_DOUBLE_EQ(MediaInfo::posterTime(-3), 0.0);
}

TEST(ShotCaption, Parts) {
    Shot picture{"id", "/x.png", {}, {1440, 900}, 250'000, false, std::nullopt, std::nullopt};
    EXPECT_EQ(picture.caption(), QString::fromUtf8("1440 \u00D7 900 \u00B7 250 KB"));
    // A size of zero means unknown: the part is dropped together with its separator, so no stray
    // dot is left.
    picture.pixelSize = {0, 0};
    EXPECT_EQ(picture.caption(), QString("250 KB"));
    // The caption cuts fractions off where rounding would show 1921 for 1920.7.
    Shot movie{"id", "/x.mov", {}, {1920.7, 1080.2}, 3'400'000, true, 12.0, std::nullopt};
    EXPECT_EQ(movie.caption(), QString::fromUtf8("0:12 \u00B7 1920 \u00D7 1080 \u00B7 3.4 MB"));
    movie.pixelSize = {0, 0};
    EXPECT_EQ(movie.caption(), QString::fromUtf8("0:12 \u00B7 3.4 MB"));
}

// Units are decimal, 1000 bytes to the KB. Rounding can carry into the next unit: 999'499 stays at
// 999 KB, but 999'600 would round to 1000 KB and so reads 1 MB. MB keeps at most one decimal and
// GB two, and a zero decimal is dropped.
TEST(ShotCaption, ByteCounts) {
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {{0, "Zero KB"},        {1, "1 byte"},
                 {999, "999 bytes"},    {1000, "1 KB"},
                 {250'000, "250 KB"},   {999'499, "999 KB"},
                 {999'600, "1 MB"},     {2'000'000, "2 MB"},
                 {3'450'000, "3.5 MB"}, {1'234'567'890, "1.23 GB"}};
    for (const auto& c : cases)
        EXPECT_EQ(Shot::byteCount(c.bytes), QString(c.text)) << c.bytes;
}

TEST_F(ShotTest, PictureSizeComesFromTheHeader) {
    const QString p = picture("Shot.png", 37, 21);
    // The slack lets capturedAt be either the file's own time or the time of the read.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
    const auto shot = Shot::read(p);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixelSize, QSizeF(37, 21));
    EXPECT_EQ(shot->bytes, QFileInfo(p).size());
    EXPECT_FALSE(shot->isMovie);
    EXPECT_FALSE(shot->duration);
    EXPECT_EQ(shot->url, p);
    // The anchors also refuse the braces that QUuid::toString adds by default, and capital digits.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(shot->id)
                    .hasMatch());
    EXPECT_GE(shot->capturedAt, before);
    EXPECT_LE(shot->capturedAt, QDateTime::currentDateTimeUtc().addSecs(1));

    // Each read is a new shot.
    EXPECT_NE(Shot::read(p)->id, shot->id);
}

// A PDF is measured by its first page (a point a pixel), a HEIC by its primary image.
TEST_F(ShotTest, PdfAndHeicShotsAreMeasured) {
    ASSERT_TRUE(Pictures::pdf(path("Shot.pdf"), {612, 396}, Qt::red, "Page one"));
    ASSERT_TRUE(Pictures::heic(path("Shot.heic"), 400, 300, Qt::blue));
    EXPECT_EQ(Shot::read(path("Shot.pdf"))->pixelSize, QSizeF(612, 396));
    EXPECT_EQ(Shot::read(path("Shot.heic"))->pixelSize, QSizeF(400, 300));
    // The byte count is taken from the file itself, since the encoded length depends on the
    // encoder.
    EXPECT_EQ(Shot::read(path("Shot.heic"))->caption(),
              "400 × 300 · " + Shot::byteCount(QFileInfo(path("Shot.heic")).size()));
}

// The shot remembers which file it was read from, so that a delivery can tell a swapped file.
TEST_F(ShotTest, TheOriginNamesTheFileAsRead) {
    const QString p = picture("Shot.png", 4, 4);
    const Shot shot = *Shot::read(p);
    ASSERT_TRUE(shot.origin);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0);
    EXPECT_EQ(shot.origin->path, p);
    EXPECT_EQ(shot.origin->inode, quint64(st.st_ino));
    EXPECT_EQ(shot.origin->device, quint64(st.st_dev));
    // A picture saved over the shot by an editor is another file; reread follows it.
    const QString other = picture("Other.png", 6, 6);
    // Both files exist until the rename, so their inode numbers must differ. Deleting the first
    // one beforehand could let its number be reused, and the origins might then compare equal.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(p).constData()), 0);
    const Shot again = shot.reread();
    EXPECT_NE(again.origin, shot.origin);
    EXPECT_EQ(again.pixelSize, QSizeF(6, 6));
}

TEST_F(ShotTest, UnreadablePicturesAreStillShots) {
    const QString broken = path("broken.png");
    ASSERT_TRUE(TestFiles::write(broken, "not a picture at all"));
    const auto shot = Shot::read(broken);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixelSize, QSizeF(0, 0));
    // The size in bytes is known even when the picture can't be decoded: the text is 20 characters
    // long.
    EXPECT_EQ(shot->bytes, 20);
}

TEST_F(ShotTest, MissingFifoAndLinkGiveNoShot) {
    EXPECT_FALSE(Shot::read(path("gone.png")));
    const QString fifo = path("x.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(Shot::read(fifo)); // returns at once instead of waiting for a writer
    // The same check under a movie name, as movies are measured by other code than pictures.
    const QString fifoMovie = path("x.mov");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoMovie).constData(), 0600), 0);
    EXPECT_FALSE(Shot::read(fifoMovie));
    EXPECT_EQ(Movie::measure(fifoMovie).first, QSizeF(0, 0));
    // The link points to a sound picture, so only its being a link can explain the refusal.
    const QString target = picture("real.png", 4, 4);
    ASSERT_EQ(
        ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path("link.png")).constData()), 0);
    EXPECT_FALSE(Shot::read(path("link.png")));
}

TEST_F(ShotTest, RereadKeepsIdentity) {
    const QString p = picture("Shot.png", 10, 10);
    const Shot first = *Shot::read(p);
    picture("Shot.png", 30, 20);
    const Shot again = first.reread();
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.capturedAt, first.capturedAt);
    EXPECT_EQ(again.pixelSize, QSizeF(30, 20));
    ASSERT_TRUE(QFile::remove(p));
    // With the file gone, reread gives back the last known facts unchanged instead of failing.
    EXPECT_EQ(again.reread(), again);
}

TEST_F(ShotTest, RecordingIsMeasured) {
    // The capital suffix checks that movies are recognised whatever the case of the name.
    const QString p = path("Clip.MOV");
    ASSERT_TRUE(Clips::make(p, 64, 48, 2.0));
    const auto shot = Shot::read(p);
    ASSERT_TRUE(shot);
    EXPECT_TRUE(shot->isMovie);
    EXPECT_EQ(shot->pixelSize, QSizeF(64, 48));
    ASSERT_TRUE(shot->duration);
    EXPECT_NEAR(*shot->duration, 2.0, 0.15);
}

TEST_F(ShotTest, RotatedRecordingReportsItsDisplayedSize) {
    const QString p = path("turned.mp4");
    ASSERT_TRUE(Clips::make(p, 64, 32, 1.0, 90));
    EXPECT_EQ(Movie::measure(p).first, QSizeF(32, 64));
}

TEST_F(ShotTest, DamagedOrGrowingRecordingMeasuresAsNothing) {
    const QString whole = path("whole.mp4");
    ASSERT_TRUE(Clips::make(whole, 64, 48, 2.0));
    const QByteArray bytes = TestFiles::read(whole);
    // An MP4 whose index has not been written yet, as while a recorder is still writing it.
    const QString growing = path("growing.mov");
    ASSERT_TRUE(TestFiles::write(growing, bytes.left(bytes.size() / 2)));
    const QString noise = path("noise.mp4");
    ASSERT_TRUE(TestFiles::write(noise, QByteArray(4096, '\x5a')));
    for (const QString& p : {growing, noise}) {
        const auto shot = Shot::read(p);
        ASSERT_TRUE(shot) << p.toStdString();
        // The noise holds no container to recognise, so being a movie is decided by the name.
        EXPECT_TRUE(shot->isMovie);
        EXPECT_EQ(shot->pixelSize, QSizeF(0, 0));
        EXPECT_FALSE(shot->duration);
    }
}

TEST_F(ShotTest, ExpiredDeadlineOrStopEndsTheRead) {
    const QString p = path("clip.mp4");
    ASSERT_TRUE(Clips::make(p, 64, 48, 1.0));
    FFmpegMediaInfo ffmpeg;
    // The deadline is a point on the boot clock, not a length of time, so one millisecond ago has
    // already expired.
    EXPECT_EQ(ffmpeg.measure(p, Clock::bootTimeMs() - 1), MediaInfo::Facts{});
    // With a minute left on the deadline, only the raised flag can end these reads.
    std::atomic<bool> stop{true};
    EXPECT_EQ(ffmpeg.measure(p, Clock::bootTimeMs() + 60'000, &stop), MediaInfo::Facts{});
    EXPECT_FALSE(ffmpeg.poster(p, 100, Clock::bootTimeMs() + 60'000, &stop));
    // The control: the same clip measures properly without the flag, so the empty results above
    // were not the clip's doing.
    EXPECT_EQ(ffmpeg.measure(p, Clock::bootTimeMs() + 60'000).size, QSizeF(64, 48));
}

TEST_F(ShotTest, PosterIsTurnedAndScaled) {
    // Left half red, right half blue, tagged with a quarter turn: the poster is turned the way the
    // ffmpeg command turns it for display, and scaled down into the square.
    const QString p = path("split.mp4");
    ASSERT_TRUE(Clips::makeSplit(p, 64, 2.0, 90));
    const QImage reference = Clips::frame(p);
    ASSERT_EQ(reference.size(), QSize(64, 128));
    // The direction of the turn is taken from the reference frame, so the test demands agreement
    // with ffmpeg and not a fixed order of colours.
    const bool redOnTop = reference.pixelColor(32, 8).red() > 180;
    const auto image = Movie::poster(p, 32);
    ASSERT_TRUE(image);
    // 64 by 128 fits a square of 32 at a quarter of its size, which gives 16 by 32.
    ASSERT_EQ(image->size(), QSize(16, 32));
    // Both samples lie well away from the colour border at row 16, where scaling and lossy coding
    // blend red and blue.
    const QColor top = image->pixelColor(8, 4), bottom = image->pixelColor(8, 28);
    EXPECT_EQ(top.red() > 180 && top.blue() < 90, redOnTop);
    EXPECT_EQ(bottom.blue() > 180 && bottom.red() < 90, redOnTop);
    EXPECT_EQ(top.blue() > 180, !redOnTop);

    const QString plain = path("plain.mp4");
    ASSERT_TRUE(Clips::make(plain, 40, 20, 1.0));
    // A bound larger than the clip does not enlarge it.
    const auto full = Movie::poster(plain, 1000);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), QSize(40, 20));
    EXPECT_FALSE(Movie::poster(path("missing.mp4"), 100));
}

TEST_F(ShotTest, FakeMediaInfoStandsInForFFmpeg) {
    // The fake is never passed to Shot::read; it takes effect by existing, so it has to outlive
    // the read.
    FakeMediaInfo fake;
    fake.setFacts({{640, 480}, 3.0});
    const QString p = path("any.m4v");
    // One byte can't be a movie, so the size and duration below can only come from the fake.
    ASSERT_TRUE(TestFiles::write(p, "x"));
    const auto shot = Shot::read(p);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixelSize, QSizeF(640, 480));
    EXPECT_EQ(shot->duration, 3.0);
    // A single read measures the file just once.
    EXPECT_EQ(fake.measured(), 1);
}
