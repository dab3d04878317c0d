// vantrel-ocr as a black box: its command line, its output streams and its exit status.
#include "Pictures.h"
#include "TestEnv.h"
#include "TextCorpus.h"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Starts the built program in a child process for each case and compares its exit status, standard
// output and standard error with exact expectations. Each test paints or writes its input into the
// scratch folder, hands the path to the runner and judges the three values that come back. Status
// 2 covers both a wrong command line and an unreadable picture, so the text on standard error is
// what tells them apart.
struct Outcome {
    int status = -1;
    QByteArray out, err;
};

class OcrToolTest : public TempFolders {
protected:
    static QString tool() { return QStringLiteral(VANTREL_BIN_DIR "/vantrel-ocr"); }

    // The arguments go to the program as a list without a shell, so blanks in a path need no
    // quoting. An empty folder leaves the child in the test program's own working directory. A
    // tool that does not start or runs past two minutes fails the wait, and one that crashes fails
    // the exit status check.
    Outcome run(const QStringList& arguments, const QString& folder = {}) {
        QProcess process;
        if (!folder.isEmpty()) process.setWorkingDirectory(folder);
        process.start(tool(), arguments);
        EXPECT_TRUE(process.waitForFinished(120'000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    }

    QString picture(const QImage& image, const QString& name) {
        // The suffix of the name chooses the format the picture is saved in.
        const QString path = scratch() + "/" + name;
        EXPECT_TRUE(image.save(path));
        return path;
    }
};

} // namespace

// None, two and three arguments are tried. The last case begins with --help, which counts as a
// request for help only when it stands alone.
TEST_F(OcrToolTest, AnyOtherNumberOfArgumentsPrintsTheUsage) {
    const QString path = picture(TextCorpus::paragraph(20, TextCorpus::themes()[0]).image, "text.png");
    for (const QStringList& arguments :
         {QStringList{}, QStringList{path, path}, QStringList{"--help", "x", "y"}}) {
        const Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.status, 2) << arguments.join(' ').toStdString();
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "usage: vantrel-ocr <picture>\n");
    }
}

TEST_F(OcrToolTest, AFileThatIsNotAPictureFails) {
    const QString notes = scratch() + "/notes.png";
    ASSERT_TRUE(TestFiles::write(notes, "a text file named like a picture\n"));
    // An unknown option is no usage error: a single argument such as --verbose is taken as a path,
    // and no such file exists.
    for (const QString& path : {notes, scratch() + "/missing.png", QStringLiteral("--verbose")}) {
        const Outcome outcome = run({path});
        EXPECT_EQ(outcome.status, 2) << path.toStdString();
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "The picture could not be opened.\n");
    }
}

TEST_F(OcrToolTest, HelpAndVersion) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // Help that was asked for goes to standard output with status 0, while the same usage line
    // after a wrong call goes to standard error with status 2.
    EXPECT_TRUE(help.out.startsWith("usage: vantrel-ocr <picture>\n\n")) << help.out.toStdString();
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_TRUE(QRegularExpression(R"(^vantrel-ocr \d+\.\d+\.\d+ \(\S+\)\n$)")
                    .match(QString::fromUtf8(version.out))
                    .hasMatch())
        << version.out.toStdString();
    // A picture of that name is read when named as a path.
    const TextCorpus::Sample sample = TextCorpus::paragraph(20, TextCorpus::themes()[0]);
    // The format is named because this file name has no suffix to choose it by.
    ASSERT_TRUE(sample.image.save(scratch() + "/--help", "PNG"));
    const Outcome read = run({"./--help"}, scratch());
    EXPECT_EQ(read.status, 0) << read.err.toStdString();
    EXPECT_FALSE(read.out.isEmpty());
}

TEST_F(OcrToolTest, ABlankPicturePrintsNothing) {
    QImage blank(1280, 720, QImage::Format_ARGB32);
    blank.fill(Qt::transparent);
    const Outcome outcome = run({picture(blank, "blank.png")});
    EXPECT_EQ(outcome.status, 0);
    // Finding no text is a success, and not even a line break is printed.
    EXPECT_EQ(outcome.out.size(), 0);
    EXPECT_EQ(outcome.err, "");
}

TEST_F(OcrToolTest, PrintsTheTextWithoutATrailingLineBreak) {
    const TextCorpus::Sample sample = TextCorpus::paragraph(20, TextCorpus::themes()[1], 3, 3);
    const Outcome outcome = run({picture(sample.image, "dark.png")});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(QString::fromUtf8(outcome.out), sample.text);
    // Taking the last byte of an empty output is not allowed, so the test stops here if nothing
    // was printed.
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
    // Saving a picture does not create folders, so this one has to exist first.
    QDir().mkpath(scratch() + "/shots");
    picture(sample.image, "shots/screen one.png");
    const Outcome outcome = run({"shots/screen one.png"}, scratch());
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(QString::fromUtf8(outcome.out), sample.text);
}
