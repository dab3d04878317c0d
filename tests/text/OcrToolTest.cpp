// vantrel-ocr as a black box: its command line, its output streams and its exit status.
#include "Pictures.h"
#include "TestEnv.h"
#include "TextCorpus.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int status = -1;
    QByteArray out, err;
};

class OcrToolTest : public TempFolders {
protected:
    static QString tool() { return QStringLiteral(VANTREL_BIN_DIR "/vantrel-ocr"); }

    Outcome run(const QStringList& arguments, const QString& folder = {}) {
        QProcess process;
        if (!folder.isEmpty()) process.setWorkingDirectory(folder);
        process.start(tool(), arguments);
        EXPECT_TRUE(process.waitForFinished(120'000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    }

    QString picture(const QImage& image, const QString& name) {
        const QString path = scratch() + "/" + name;
        EXPECT_TRUE(image.save(path));
        return path;
    }
};

} // namespace

TEST_F(OcrToolTest, AnyOtherNumberOfArgumentsPrintsTheUsage) {
    const QString path = picture(TextCorpus::paragraph(20, TextCorpus::themes()[0]).image, "text.png");
    for (const QStringList& arguments : {QStringList{}, QStringList{path, path}, QStringList{"--help", "x", "y"}}) {
        const Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.status, 2) << arguments.join(' ').toStdString();
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "usage: vantrel-ocr <picture>\n");
    }
}

TEST_F(OcrToolTest, AFileThatIsNotAPictureFails) {
    const QString notes = scratch() + "/notes.png";
    ASSERT_TRUE(TestFiles::write(notes, "a text file named like a picture\n"));
    for (const QString& path : {notes, scratch() + "/missing.png", QStringLiteral("--help")}) {
        const Outcome outcome = run({path});
        EXPECT_EQ(outcome.status, 2) << path.toStdString();
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "The picture could not be opened.\n");
    }
}

TEST_F(OcrToolTest, ABlankPicturePrintsNothing) {
    QImage blank(1280, 720, QImage::Format_ARGB32);
    blank.fill(Qt::transparent);
    const Outcome outcome = run({picture(blank, "blank.png")});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out.size(), 0);
    EXPECT_EQ(outcome.err, "");
}

TEST_F(OcrToolTest, PrintsTheTextWithoutATrailingLineBreak) {
    const TextCorpus::Sample sample = TextCorpus::paragraph(20, TextCorpus::themes()[1], 3, 3);
    const Outcome outcome = run({picture(sample.image, "dark.png")});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(QString::fromUtf8(outcome.out), sample.text);
    ASSERT_FALSE(outcome.out.isEmpty());
    EXPECT_NE(outcome.out.back(), '\n');
}

// The tool finds the PDF reader beside itself.
TEST_F(OcrToolTest, ReadsAPdfShot) {
    const TextCorpus::Sample sample = TextCorpus::paragraph(20, TextCorpus::themes()[0], 1, 2);
    ASSERT_TRUE(Pictures::pdf(scratch() + "/shot.pdf", sample.image));
    const Outcome outcome = run({scratch() + "/shot.pdf"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(QString::fromUtf8(outcome.out), sample.text);
}

TEST_F(OcrToolTest, ARelativePathIsFoundFromTheStartingFolder) {
    const TextCorpus::Sample sample = TextCorpus::sparseScreen();
    QDir().mkpath(scratch() + "/shots");
    picture(sample.image, "shots/screen one.png");
    const Outcome outcome = run({"shots/screen one.png"}, scratch());
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(QString::fromUtf8(outcome.out), sample.text);
}
