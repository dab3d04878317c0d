// The fast and accurate reads: decoding, the request given to the recognizer, and real Tesseract.
#include "text/TextReader.h"

#include "Pictures.h"
#include "TestEnv.h"
#include "TextCorpus.h"

#include <QImageWriter>

#include <leptonica/allheaders.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// A recognizer that records what it was asked and answers as told.
class RecognizerDouble : public TextRecognizer {
public:
    QStringList supported{"en-US", "fr-FR"};
    // Makes the language query throw, as distinct from an engine that answers with an empty list.
    bool supportedFails = false;
    std::vector<TextObservation> results;
    // When set, it is thrown in place of the results, but only after the call has been counted and
    // its request stored.
    std::optional<CoreError> failure;

    // The reads hand back futures, so the call may come from another thread. The plain fields
    // below are looked at only after the future's result has been waited for.
    std::atomic<int> calls{0};
    TextRequest lastRequest;
    QSize lastSize;

    QStringList supportedLanguages(RecognitionLevel) override {
        if (supportedFails) throw CoreError("unknown");
        return supported;
    }
    std::vector<TextObservation> recognize(const QImage& image, const TextRequest& request) override {
        ++calls;
        lastRequest = request;
        lastSize = image.size();
        if (failure) throw *failure;
        return results;
    }
};

// Turns the outcome of a read into one string that can be compared. Asking for the result waits
// for the read and rethrows what it threw; the prefix then records which type arrived, so an error
// wrapped in the other type would not match. A read that succeeds gives "no failure", which no
// expectation here equals.
QString failureOf(QFuture<QString> future) {
    try {
        future.result();
    } catch (const TextReader::Failure& failure) {
        return "Failure: " + failure.description();
    } catch (const CoreError& error) {
        return "CoreError: " + error.sentence();
    }
    return "no failure";
}

class TextReaderTest : public TempFolders {
protected:
    // Without a format the writer goes by the suffix of the name; a name without a suffix needs
    // the format given.
    QString save(const QImage& image, const QString& name, const char* format = nullptr) {
        const QString path = scratch() + "/" + name;
        QImageWriter writer(path, format);
        EXPECT_TRUE(writer.write(image)) << name.toStdString() << ": " << writer.errorString().toStdString();
        return path;
    }
};

} // namespace

TEST_F(TextReaderTest, AFileThatIsNotAPictureCannotBeOpened) {
    RecognizerDouble recognizer;
    const QString text = scratch() + "/notes.png";
    ASSERT_TRUE(TestFiles::write(text, "just some words\n"));
    const QString expected = "Failure: The picture could not be opened.";
    EXPECT_EQ(failureOf(TextReader::read(text, recognizer)), expected);
    EXPECT_EQ(failureOf(TextReader::readAccurately(text, recognizer)), expected);
    EXPECT_EQ(failureOf(TextReader::read(scratch() + "/missing.png", recognizer)), expected);
    // Decoding comes before recognition, so none of the three failed reads may have reached the
    // recognizer.
    EXPECT_EQ(recognizer.calls, 0);
}

TEST_F(TextReaderTest, AsksAtTheLevelWithLanguageCorrectionAndSupportedLanguages) {
    RecognizerDouble recognizer;
    recognizer.results = {{QRectF(0.1, 0.5, 0.5, 0.1), QString("Hello")}};
    // The pixels are left unset because the double never looks at them: it notes the size and
    // answers from its prepared results.
    const QString path = save(QImage(40, 30, QImage::Format_RGB32), "small.png");

    EXPECT_EQ(TextReader::read(path, recognizer).result(), "Hello");
    EXPECT_EQ(recognizer.lastRequest.level, RecognitionLevel::fast);
    EXPECT_TRUE(recognizer.lastRequest.languageCorrection);
    EXPECT_EQ(recognizer.lastSize, QSize(40, 30));   // full size, nothing scaled
    // The preferred languages come from the machine running the test, so the expected list is
    // computed by the same rule and not written out.
    EXPECT_EQ(recognizer.lastRequest.languages,
              TextReader::languages(QLocale::system().uiLanguages(), recognizer.supported));

    EXPECT_EQ(TextReader::readAccurately(path, recognizer).result(), "Hello");
    // The double keeps only its latest request, so this is the level of the second read.
    EXPECT_EQ(recognizer.lastRequest.level, RecognitionLevel::accurate);

    // When the supported languages cannot be had, the list is empty and "en-US" is asked for.
    recognizer.supportedFails = true;
    // An image given directly skips the file and its decoding, which leaves the language fallback
    // as the only thing under test.
    EXPECT_EQ(TextReader::perform(QImage(10, 10, QImage::Format_RGB32), RecognitionLevel::fast, recognizer).result(),
              "Hello");
    EXPECT_EQ(recognizer.lastRequest.languages, QStringList{"en-US"});
}

TEST_F(TextReaderTest, TheRecognizersErrorIsPassedOnUnchanged) {
    RecognizerDouble recognizer;
    recognizer.failure = CoreError("The engine broke.");
    // The CoreError prefix shows that the recognizer's own error came through and was not turned
    // into the reader's Failure.
    EXPECT_EQ(failureOf(TextReader::perform(QImage(10, 10, QImage::Format_RGB32), RecognitionLevel::accurate,
                                            recognizer)),
              "CoreError: The engine broke.");
}

// Real Tesseract from here on.

TEST_F(TextReaderTest, APictureWithoutTextGivesTheEmptyText) {
    QImage blank(800, 400, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so a blank picture has to be filled.
    blank.fill(Qt::white);
    const QString path = save(blank, "blank.png");
    const QString fast = TextReader::read(path).result();
    EXPECT_EQ(fast, "");
    EXPECT_EQ(TextReader::count(fast), "0 words");
    EXPECT_EQ(TextReader::readAccurately(path).result(), "");
}

TEST_F(TextReaderTest, ReadsEveryPictureFormat) {
    const TextCorpus::Sample sample = TextCorpus::paragraph(20, TextCorpus::themes()[0], 0, 2);
    // The last name has no suffix, so that file can be recognised only by its content. The lossy
    // formats must give the same text as the others.
    const std::vector<std::pair<QString, const char*>> formats{
        {"shot.png", "png"}, {"shot.jpg", "jpeg"}, {"shot.tiff", "tiff"},
        {"shot.webp", "webp"}, {"shot.bmp", "bmp"}, {"shot-without-suffix", "png"}};
    QStringList paths;
    for (const auto& [name, format] : formats) paths << save(sample.image, name, format);
    // Qt writes no GIF; Leptonica does.
    Pix* pix = pixRead(QFile::encodeName(paths.first()).constData());
    ASSERT_NE(pix, nullptr);
    paths << scratch() + "/shot.gif";
    // Leptonica returns 0 for success here.
    EXPECT_EQ(pixWrite(QFile::encodeName(paths.last()).constData(), pix, IFF_GIF), 0);
    // Leptonica's images are freed by hand; the call takes the pointer's address and sets it to
    // null.
    pixDestroy(&pix);
    for (const QString& path : paths)
        EXPECT_EQ(TextReader::read(path).result(), sample.text) << path.toStdString();
}

// A PDF's first page and a HEIC picture are read like any other shot.
TEST_F(TextReaderTest, ReadsPdfAndHeicShots) {
    const TextCorpus::Sample sample = TextCorpus::paragraph(20, TextCorpus::themes()[0], 0, 2);
    ASSERT_TRUE(Pictures::pdf(scratch() + "/shot.pdf", sample.image));
    ASSERT_TRUE(Pictures::heic(scratch() + "/shot.heic", sample.image));
    for (const char* name : {"shot.pdf", "shot.heic"}) {
        EXPECT_EQ(TextReader::read(scratch() + "/" + name).result(), sample.text) << name;
        EXPECT_EQ(TextReader::readAccurately(scratch() + "/" + name).result(), sample.text) << name;
    }
    // One that cannot be read says so by its format.
    ASSERT_TRUE(
        TestFiles::write(scratch() + "/cut.heic", TestFiles::read(scratch() + "/shot.heic").left(64)));
    // The sentence names the format, while a text file called notes.png gets the general one about
    // a picture that could not be opened.
    EXPECT_EQ(failureOf(TextReader::read(scratch() + "/cut.heic")),
              "Failure: This HEIC picture could not be read.");
}

TEST_F(TextReaderTest, TransparencyIsBlendedOverWhite) {
    // Black text on a fully transparent background: the transparent pixels are black too, so without
    // blending the picture would be black on black.
    QImage image(700, 120, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(TextCorpus::font(24));
    painter.setPen(Qt::black);
    painter.drawText(20, 60, "Every screenshot lands on a card first.");
    // Painting has to end before the image is saved.
    painter.end();
    EXPECT_EQ(TextReader::read(save(image, "clear.png")).result(), "Every screenshot lands on a card first.");
}

TEST_F(TextReaderTest, ReadsDarkThemesAndKeepsRowsTogether) {
    // Each theme gets a file of its own, and the name in the message tells which one was misread.
    for (const TextCorpus::Theme& theme : TextCorpus::themes()) {
        const TextCorpus::Sample screen = TextCorpus::sparseScreen(theme);
        const QString path = save(screen.image, screen.name + ".png");
        EXPECT_EQ(TextReader::read(path).result(), screen.text) << theme.name;
    }
    // Two pieces on one row, far apart: one line, two blanks between them.
    QImage image(1200, 100, QImage::Format_RGB32);
    image.fill(QColor(0x20, 0x20, 0x20));
    QPainter painter(&image);
    painter.setFont(TextCorpus::font(20));
    painter.setPen(Qt::white);
    painter.drawText(20, 50, "Cancel");
    // Both words stand on the baseline at 50, and their starts are 880 pixels apart. A wide gap
    // must neither split the row into two lines nor grow into more than two blanks.
    painter.drawText(900, 50, "Continue");
    painter.end();
    EXPECT_EQ(TextReader::read(save(image, "row.png")).result(), "Cancel  Continue");
}

// Each level is asked for its own list, so a model missing for just one of them shows. This test
// needs the English model on the machine that runs it.
TEST_F(TextReaderTest, TheRecognizerSupportsTheInstalledEnglishModel) {
    EXPECT_TRUE(TextRecognizer::shared().supportedLanguages(RecognitionLevel::fast).contains("en-US"));
    EXPECT_TRUE(TextRecognizer::shared().supportedLanguages(RecognitionLevel::accurate).contains("en-US"));
}
