// Reading pictures in every format a shot may come in, PDF and HEIC included, with real files made
// by real writers.
#include "Encoded.h"
#include "PeakMemory.h"
#include "Pictures.h"
#include "TestEnv.h"

#include "platform/PictureReader.h"
#include "platform/ResidentMemory.h"
#include "records/ShotFile.h"

#include <QFile>
#include <QImage>
#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class PictureReaderTest : public TempFolders {
protected:
    QString path(const QString& name) const { return scratch() + "/" + name; }
    QString png(const QString& name, QSize size) const {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::green);
        EXPECT_TRUE(TestFiles::write(path(name), encoded(image)));
        return path(name);
    }
};

QRgb at(const QImage& image, double x, double y) {
    return image.pixel(int(x * (image.width() - 1)), int(y * (image.height() - 1)));
}

bool near(QRgb a, QColor b) {
    return std::abs(qRed(a) - b.red()) < 24 && std::abs(qGreen(a) - b.green()) < 24 &&
           std::abs(qBlue(a) - b.blue()) < 24;
}

} // namespace

TEST_F(PictureReaderTest, EveryFormatIsMeasuredDecodedAndScaled) {
    ASSERT_TRUE(Pictures::pdf(path("Page.pdf"), {300, 200}, Qt::red));
    ASSERT_TRUE(Pictures::heic(path("Photo.heic"), 320, 240, Qt::blue, Qt::yellow));
    png("Shot.png", {64, 40});
    const struct {
        const char* name;
        QSize size;
        QColor left, right;
    } cases[] = {
        {"Shot.png", {64, 40}, Qt::green, Qt::green},
        {"Page.pdf", {300, 200}, Qt::red, Qt::red},
        {"Photo.heic", {320, 240}, Qt::yellow, Qt::blue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = ShotFile::open(path(c.name));
        EXPECT_EQ(PictureReader::size(*file), c.size);
        EXPECT_EQ(PictureReader::size(TestFiles::read(path(c.name))), c.size);

        QString problem = "unset";
        const QImage full = PictureReader::read(*file, 0, &problem);
        EXPECT_EQ(full.size(), c.size);
        EXPECT_EQ(problem, "");
        EXPECT_TRUE(near(at(full, 0.1, 0.5), c.left)) << std::hex << at(full, 0.1, 0.5);
        EXPECT_TRUE(near(at(full, 0.9, 0.5), c.right)) << std::hex << at(full, 0.9, 0.5);

        // A thumbnail fits a square of the given side, keeping the proportions.
        const QImage thumbnail = PictureReader::read(path(c.name), 32);
        EXPECT_EQ(std::max(thumbnail.width(), thumbnail.height()), 32);
        EXPECT_NEAR(double(thumbnail.width()) / thumbnail.height(), double(c.size.width()) / c.size.height(),
                    0.1);
    }
}

TEST_F(PictureReaderTest, KindsAreKnownByTheirFirstBytesNotTheirNames) {
    ASSERT_TRUE(Pictures::pdf(path("page.png"), {100, 100}));
    ASSERT_TRUE(Pictures::heic(path("photo.jpg"), 64, 64, Qt::blue));
    EXPECT_EQ(PictureReader::kindOf(TestFiles::read(path("page.png"))), PictureReader::Kind::pdf);
    EXPECT_EQ(PictureReader::kindOf(TestFiles::read(path("photo.jpg"))), PictureReader::Kind::heif);
    EXPECT_EQ(PictureReader::kindOf(TestFiles::read(png("a.pdf", {4, 4}))), PictureReader::Kind::other);
    EXPECT_EQ(PictureReader::kindOf("%PDF"), PictureReader::Kind::other);
    EXPECT_EQ(PictureReader::size(*ShotFile::open(path("photo.jpg"))), QSize(64, 64));
    EXPECT_EQ(PictureReader::read(path("page.png")).size(), QSize(100, 100));
}

// A PDF or HEIC that cannot be read says so in one sentence; anything else leaves the wording to
// the caller.
TEST_F(PictureReaderTest, AnUnreadablePictureIsNamedByItsFormat) {
    const QByteArray heic = Pictures::heic(64, 64, Qt::blue);
    ASSERT_FALSE(heic.isEmpty());
    const struct {
        const char* name;
        QByteArray bytes;
        const char* problem;
    } cases[] = {
        {"cut.heic", heic.left(64), "This HEIC picture could not be read."},
        {"cut.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n", "This PDF picture could not be read."},
        {"notes.png", "just words", ""},
        {"empty.png", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(TestFiles::write(path(c.name), c.bytes));
        QString problem = "unset";
        EXPECT_TRUE(PictureReader::read(*ShotFile::open(path(c.name)), 0, &problem).isNull());
        EXPECT_EQ(problem, c.problem);
        EXPECT_FALSE(PictureReader::size(*ShotFile::open(path(c.name))).isValid());
        EXPECT_EQ(PictureReader::problemFor(c.bytes), c.problem);
    }
}

TEST_F(PictureReaderTest, APipeOrAMissingFileIsNoPictureAndNeverWaitedOn) {
    const QString fifo = path("pipe.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& p : {fifo, path("missing.png"), scratch()}) {
        SCOPED_TRACE(p.toStdString());
        QString problem = "unset";
        EXPECT_TRUE(PictureReader::read(p, 0, &problem).isNull()); // returns at once: no writer ever comes
        EXPECT_EQ(problem, "");
    }
}

namespace {

bool imagePluginMapped() {
    return TestFiles::read(QStringLiteral("/proc/self/maps")).contains("/imageformats/");
}

} // namespace

TEST_F(PictureReaderTest, TheFormatIsKnownFromTheFirstBytes) {
    const struct {
        QByteArray head;
        QByteArray format;
    } cases[] = {
        {QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "png"},
        {QByteArray("\xff\xd8\xff\xe0\0\x10JFIF", 10), "jpeg"},
        {"GIF89a", "gif"},
        {"GIF87a", "gif"},
        {QByteArray("II*\0\x08\0\0\0", 8), "tiff"},
        {QByteArray("MM\0*\0\0\0\x08", 8), "tiff"},
        {QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
        {QByteArray("RIFF\x10\0\0\0AVI LIST", 16), ""},
        {"BM6\0\0\0", ""},
        {"\x89PNG", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PictureReader::formatOf(c.head), c.format) << c.head.toHex().toStdString();
}

// Pictures in the formats known by their first bytes are measured and read without loading the
// plugins of every other format (each maps its own libraries into the resident process). Run in a
// process of its own, where no earlier test loaded any.
TEST_F(PictureReaderTest, APngIsReadWithoutLoadingImagePlugins) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Written here, before the test process starts the one that reads it: writing a PNG loads plugins.
    const char* const handed = "VANTREL_TEST_PICTURE";
    const QString file =
        qEnvironmentVariableIsSet(handed) ? qEnvironmentVariable(handed) : png("Shot.png", {1200, 900});
    qputenv(handed, file.toUtf8());
    EXPECT_EXIT(
        {
            const bool before = imagePluginMapped();
            const QSize size = PictureReader::size(*ShotFile::open(file));
            const QImage scaled = PictureReader::read(file, 300);
            QFile device;
            QImageReader reader;
            const bool opened = PictureReader::open(reader, device, file);
            const QImage whole = reader.read();
            const bool ok = !before && size == QSize(1200, 900) && scaled.size() == QSize(300, 225) && opened &&
                            whole.size() == QSize(1200, 900) && !imagePluginMapped();
            if (!ok)
                std::fprintf(stderr, "before %d size %dx%d scaled %dx%d opened %d whole %dx%d after %d\n", before,
                             size.width(), size.height(), scaled.width(), scaled.height(), opened, whole.width(),
                             whole.height(), imagePluginMapped());
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    qunsetenv(handed);
}

TEST_F(PictureReaderTest, OpenReadsOnlyRegularFiles) {
    const QString file = png("Shot.png", {40, 30});
    QFile device;
    QImageReader reader;
    ASSERT_TRUE(PictureReader::open(reader, device, file));
    EXPECT_EQ(reader.read().size(), QSize(40, 30));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.png")).constData(), 0600), 0);
    for (const QString& refused : {path("pipe.png"), path("missing.png"), scratch()}) {
        QFile other;
        QImageReader none;
        EXPECT_FALSE(PictureReader::open(none, other, refused)) << refused.toStdString();
    }
}

// A PDF whose page claims the largest size PDF allows is drawn no bigger than the largest picture
// Qt's readers decode, its shape kept: a few hundred bytes never ask for gigabytes of pixels, for
// the file or its bytes (the clipboard's and the text reader's road), while its size stays the page's.
TEST_F(PictureReaderTest, AHugePdfPageIsDrawnWithinThePictureBound) {
    ResidentMemory::configure(); // as the application starts
    const qint64 bound = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    ASSERT_GT(bound, 0);
    for (const QSizeF points : {QSizeF(14400, 14400), QSizeF(14400, 3600)}) {
        SCOPED_TRACE(points.width() / points.height());
        ASSERT_TRUE(Pictures::pdf(path("Poster.pdf"), points, Qt::red));
        EXPECT_LT(TestFiles::read(path("Poster.pdf")).size(), 4096);
        EXPECT_EQ(PictureReader::size(*ShotFile::open(path("Poster.pdf"))), points.toSize());
        // Read on a worker thread, as the application reads pictures.
        QList<QImage> images;
        std::thread([&] {
            images = {PictureReader::read(path("Poster.pdf")), PictureReader::read(TestFiles::read(path("Poster.pdf")))};
        }).join();
        for (const QImage& image : images) {
            ASSERT_FALSE(image.isNull());
            EXPECT_LE(image.sizeInBytes(), bound);
            EXPECT_GT(image.sizeInBytes(), bound / 2) << "as large as the bound lets it be";
            EXPECT_NEAR(double(image.width()) / image.height(), points.width() / points.height(), 0.01);
            EXPECT_TRUE(near(at(image, 0.5, 0.5), Qt::red));
        }
        images.clear();
    }
}

// A few hundred bytes whose header claims 20000×20000 pixels, more than the largest picture Qt's
// readers decode: the whole-picture check judges it from its header without decoding a pixel (a
// progressive JPEG would keep over a gigabyte of coefficients while it decodes), from its bytes and
// from its file, and a progressive one gets no thumbnail; peak memory stays far below the picture's.
TEST_F(PictureReaderTest, APictureClaimingMorePixelsThanTheBoundIsJudgedWithoutDecodingIt) {
    ResidentMemory::configure(); // as the application starts
    const QSize claimed(20000, 20000);
    ASSERT_FALSE(PictureReader::fitsDecodeBound(claimed));
    const struct {
        const char* format;
        bool progressive;
    } cases[] = {{"jpeg", true}, {"jpeg", false}, {"png", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.progressive ? " progressive" : ""));
        const QByteArray bytes = Pictures::claiming(c.format, claimed, c.progressive);
        ASSERT_FALSE(bytes.isEmpty());
        ASSERT_LT(bytes.size(), 1024);
        ASSERT_EQ(PictureReader::size(bytes), claimed);
        ASSERT_TRUE(TestFiles::write(path("Claimed"), bytes));
        // On a worker thread, as the watcher looks at pictures.
        PeakMemory::reset();
        const long before = PeakMemory::peakKiB();
        std::optional<bool> fromBytes = true, fromFile = true;
        QImage thumbnail;
        std::thread([&] {
            fromBytes = PictureReader::isWhole(bytes);
            const int fd = ::open(QFile::encodeName(path("Claimed")).constData(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) fromFile = PictureReader::isWholeFile(fd);
            ::close(fd);
            if (c.progressive) thumbnail = PictureReader::thumbnail(path("Claimed"), 600);
        }).join();
        const long grown = PeakMemory::peakKiB() - before;
        EXPECT_EQ(fromBytes, std::nullopt);
        EXPECT_EQ(fromFile, std::nullopt);
        if (c.progressive) {
            EXPECT_TRUE(thumbnail.isNull());
        }
        EXPECT_LT(grown, 64 * 1024) << "peak memory grew by " << grown << " KiB";
    }
}

// Within the bound, the check tells a whole picture from its file as from its bytes; once its stop
// flag is raised, a JPEG's check ends without a verdict.
TEST_F(PictureReaderTest, TheWholePictureCheckReadsTheFileAndEndsOnItsStopFlag) {
    QImage image(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        QByteArray bytes;
        {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "jpeg");
            writer.setProgressiveScanWrite(progressive);
            ASSERT_TRUE(writer.write(image));
        }
        ASSERT_TRUE(TestFiles::write(path("Photo.jpg"), bytes));
        const int fd = ::open(QFile::encodeName(path("Photo.jpg")).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(PictureReader::isWholeFile(fd), true);
        ::close(fd);
        const std::atomic<bool> stop{true};
        EXPECT_EQ(PictureReader::isWhole(bytes), true);
        EXPECT_EQ(PictureReader::isWhole(bytes, &stop), std::nullopt);
        EXPECT_EQ(PictureReader::isWhole(bytes.left(bytes.size() * 2 / 3) + "\xff\xd9"), false);
    }
}
