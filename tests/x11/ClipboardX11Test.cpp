// The clipboard against a real X server (run under xvfb-run with QT_QPA_PLATFORM=xcb): other
// programs are played by xclip, running as separate processes.
#include "Encoded.h"
#include "Pictures.h"
#include "TestEnv.h"

#include "delivery/Clipboard.h"
#include "platform/Pasteboard.h"
#include "platform/PictureReader.h"
#include "records/ShotFile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <QUrl>

namespace {

constexpr int generousMs = 60000;

class ClipboardX11Test : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run this program under xvfb-run";
    }

    // Runs xclip with the given arguments and input while this process keeps answering X requests.
    static QByteArray xclip(const QStringList& arguments, const QByteArray& input = {}) {
        QProcess process;
        process.start("xclip", arguments);
        if (!process.waitForStarted(generousMs)) {
            ADD_FAILURE() << "xclip did not start";
            return {};
        }
        process.write(input);
        process.closeWriteChannel();
        const QDeadlineTimer deadline(generousMs);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            process.waitForFinished(20);
        }
        EXPECT_EQ(process.state(), QProcess::NotRunning) << "xclip did not finish";
        return process.readAllStandardOutput();
    }
    static QByteArray read(const QString& type = "UTF8_STRING") {
        return xclip({"-selection", "clipboard", "-o", "-t", type});
    }
    // Another program takes the clipboard: xclip stays behind in the background to serve it. No
    // events are processed here, so this process has not heard of the change when this returns.
    static void otherProgramCopies(const QByteArray& text) {
        const std::uint32_t before = SystemPasteboard::selectionOwner();
        QProcess process;
        process.start("xclip", {"-selection", "clipboard", "-i"});
        ASSERT_TRUE(process.waitForStarted(generousMs));
        process.write(text);
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(generousMs));
        // The background xclip takes the selection after its parent has ended.
        const QDeadlineTimer deadline(generousMs);
        while (SystemPasteboard::selectionOwner() == before && !deadline.hasExpired()) QThread::msleep(5);
        ASSERT_NE(SystemPasteboard::selectionOwner(), before);
    }

    static QByteArray png() {
        QImage image(40, 30, QImage::Format_ARGB32);
        image.fill(qRgba(10, 200, 30, 128));
        return encoded(image);
    }
};

} // namespace

// Kept first: the display is new, so nobody holds the clipboard yet. Saving an empty clipboard
// reads nothing, and loads none of the picture format plugins (asking Qt for the formats would).
TEST_F(ClipboardX11Test, AnEmptyClipboardIsSavedWithoutLoadingPictureFormats) {
    ASSERT_EQ(SystemPasteboard::selectionOwner(), 0u);
    const auto pluginsMapped = [] {
        QFile maps("/proc/self/maps");
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
    };
    if (pluginsMapped()) GTEST_SKIP() << "another test of this program loaded the plugins first";
    const Clipboard::Saved saved = Clipboard::save();
    EXPECT_TRUE(saved.items.isEmpty());
    EXPECT_TRUE(saved.promised.isEmpty());
    EXPECT_FALSE(pluginsMapped());
}

TEST_F(ClipboardX11Test, AnotherProgramGetsThePngBytesExactly) {
    const QByteArray bytes = png();
    const QString shot = scratch() + "/Shot.png";
    ASSERT_TRUE(TestFiles::write(shot, bytes));
    ASSERT_TRUE(Clipboard::copy(shot, ClipboardForm::image));
    EXPECT_EQ(read("image/png"), bytes);
    const QByteArray targets = read("TARGETS");
    EXPECT_TRUE(targets.contains("image/tiff")) << targets.toStdString();

    Clipboard::copy(shot, ClipboardForm::path);
    EXPECT_EQ(read(), shot.toUtf8());
    Clipboard::copyText("plain words");
    EXPECT_EQ(read(), "plain words");
}

// The TIFF of a picture is made when another program asks for it, and is the picture.
TEST_F(ClipboardX11Test, AnotherProgramGetsTheTiffMadeOnRequest) {
    QImage image(600, 400, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    const QString shot = scratch() + "/Shot.png";
    ASSERT_TRUE(TestFiles::write(shot, encoded(image)));
    ASSERT_TRUE(Clipboard::copy(shot, ClipboardForm::image));
    const QImage tiff = QImage::fromData(read("image/tiff"), "TIFF");
    EXPECT_EQ(tiff.size(), QSize(600, 400));
    EXPECT_EQ(tiff.pixel(300, 200), QColor(Qt::darkBlue).rgb());
}

// A picture whose header claims more pixels than any picture here is decoded to is offered only in
// the forms that need no decoding: a PNG as its own bytes, and no TIFF (which would paste as nothing).
// A JPEG has no such form: it is not copied, the sentence says why, and the clipboard keeps what it
// held.
TEST_F(ClipboardX11Test, APicturePastTheDecodeBoundIsOfferedOnlyInFormsThatCanBeMade) {
    const QSize claimed(20000, 20000);
    ASSERT_FALSE(PictureReader::fitsDecodeBound(claimed));
    const QByteArray png = Pictures::claiming("png", claimed);
    const QString pngShot = scratch() + "/Huge.png";
    ASSERT_TRUE(TestFiles::write(pngShot, png));
    ASSERT_TRUE(Clipboard::copy(pngShot, ClipboardForm::image));
    const QList<QByteArray> targets = read("TARGETS").split('\n');
    EXPECT_TRUE(targets.contains("image/png"));
    EXPECT_FALSE(targets.contains("image/tiff")) << targets.join(' ').toStdString();
    EXPECT_EQ(read("image/png"), png);

    Clipboard::copyText("kept words");
    const struct {
        const char* format;
        const char* name;
    } refused[] = {{"jpeg", "Huge.jpg"}, {"jpeg", "Misnamed.png"}, {"png", "Misnamed.jpg"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const QString shot = scratch() + "/" + c.name;
        ASSERT_TRUE(TestFiles::write(shot, Pictures::claiming(c.format, claimed)));
        QString problem;
        EXPECT_FALSE(Clipboard::contentsFor(*ShotFile::open(shot), ClipboardForm::image, &problem));
        EXPECT_EQ(problem, Clipboard::tooLargeSentence());
        EXPECT_FALSE(Clipboard::copy(shot, ClipboardForm::image));
        EXPECT_EQ(read(), "kept words");
        // Its path is copied as ever.
        EXPECT_TRUE(Clipboard::copy(shot, ClipboardForm::path));
        EXPECT_EQ(read(), shot.toUtf8());
        Clipboard::copyText("kept words");
    }
}

// File managers paste a recording from the copied-files form.
TEST_F(ClipboardX11Test, ARecordingIsOfferedAsACopiedFile) {
    const QString clip = scratch() + "/Clip.mov";
    ASSERT_TRUE(TestFiles::write(clip, "a recording"));
    ASSERT_TRUE(Clipboard::copy(clip, ClipboardForm::image));
    const QByteArray uri = QUrl::fromLocalFile(clip).toEncoded();
    EXPECT_EQ(read("x-special/gnome-copied-files"), "copy\n" + uri);
    EXPECT_EQ(read("text/uri-list"), uri + "\r\n");
}

TEST_F(ClipboardX11Test, RestoreLeavesAnotherProgramsCopyAlone) {
    Pasteboard& board = Pasteboard::general();
    otherProgramCopies("what the user had");
    const Clipboard::Saved saved = Clipboard::save();
    EXPECT_EQ(saved.items, (QList<Pasteboard::Item>{{{"text/plain", "what the user had"}}}));

    Clipboard::copyText("our copy");
    const qint64 ours = board.changeCount();
    EXPECT_TRUE(board.unchangedSince(ours));

    // The user copies something newer; its change event has not been processed yet.
    otherProgramCopies("the user's newer copy");
    EXPECT_FALSE(board.unchangedSince(ours));
    Clipboard::restore(saved, ours);
    EXPECT_EQ(read(), "the user's newer copy");

    // Once the event is processed the count has moved too.
    const QDeadlineTimer deadline(generousMs);
    while (board.changeCount() == ours && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_NE(board.changeCount(), ours);
    Clipboard::restore(saved, ours);
    EXPECT_EQ(read(), "the user's newer copy");
}

TEST_F(ClipboardX11Test, RestorePutsBackWhatAnotherProgramHadWhileUntouched) {
    otherProgramCopies("what the user had");
    const Clipboard::Saved saved = Clipboard::save();
    // Our copy follows another program's copy that this process has not heard of yet: it still takes.
    const QString shot = scratch() + "/Shot.png";
    ASSERT_TRUE(TestFiles::write(shot, png()));
    EXPECT_TRUE(Clipboard::copy(shot, ClipboardForm::path));
    EXPECT_EQ(read(), shot.toUtf8());
    Clipboard::restore(saved, Pasteboard::general().changeCount());
    EXPECT_EQ(read(), "what the user had");
}

// Our picture on the clipboard, then the path pasted in its place and the clipboard put back, as
// paste-the-other-form does: other programs are offered every form again, the TIFF made on request.
TEST_F(ClipboardX11Test, RestoringOurPictureOffersEveryFormAgain) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(qRgb(120, 30, 200));
    const QString shot = scratch() + "/Shot.png";
    ASSERT_TRUE(TestFiles::write(shot, encoded(image)));
    ASSERT_TRUE(Clipboard::copy(shot, ClipboardForm::image));
    const QList<QByteArray> before = read("TARGETS").split('\n');
    ASSERT_TRUE(before.contains("image/png") && before.contains("image/tiff"));
    const Clipboard::Saved saved = Clipboard::save();
    ASSERT_TRUE(Clipboard::copy(shot, ClipboardForm::path));
    EXPECT_EQ(read(), shot.toUtf8());
    Clipboard::restore(saved, Pasteboard::general().changeCount());
    const QList<QByteArray> after = read("TARGETS").split('\n');
    EXPECT_TRUE(after.contains("image/png") && after.contains("image/tiff")) << read("TARGETS").toStdString();
    EXPECT_EQ(read("image/png"), encoded(image));
    EXPECT_EQ(QImage::fromData(read("image/tiff"), "TIFF").convertToFormat(QImage::Format_RGB32), image);
}
