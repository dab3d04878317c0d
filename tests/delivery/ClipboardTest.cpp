/*
 * Runs Clipboard's static calls against an in-memory pasteboard and checks which types and bytes
 * arrive there. The tests write small files into temporary folders, copy them as a picture, a path
 * or a file address, and compare the board's items, its write count and the number of promised
 * forms it had to make. Others save the board, let our copy or another program's replace it, and
 * restore. Reading the items makes the promised forms, so checks that nothing was made must come
 * before that read.
 */
#include "Encoded.h"
#include "MemoryPasteboard.h"
#include "Pictures.h"
#include "TestEnv.h"

#include "EventWait.h"

#include "delivery/Clipboard.h"
#include "records/Paths.h"
#include "records/Race.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QUrl>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class ClipboardTest : public TempFolders {
protected:
    // Clipboard is never handed this board, yet its copies land here, so the tests can inspect it
    // directly.
    MemoryPasteboard board;

    // One pixel at (1, 1) differs from the fill, so a lossless round trip can be checked by colour
    // and not just by size. The size must therefore be at least 2 by 2.
    static QByteArray picture(const char* format, QSize size = {7, 5}) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.setPixel(1, 1, qRgb(250, 10, 10));
        return encoded(image, format);
    }
    // Returns the path even when the write fails; the failed expectation marks the test but does
    // not stop it.
    QString file(const QString& path, const QByteArray& bytes) {
        EXPECT_TRUE(TestFiles::write(path, bytes));
        return path;
    }
    static QList<QString> types(const Pasteboard::Item& item) {
        QList<QString> out;
        for (const auto& entry : item) out.append(entry.first);
        return out;
    }
    // Gives the bytes of the first entry with that type. A missing type gives an empty array, the
    // same as a type held without bytes, so the tests compare types() as well where presence
    // matters.
    static QByteArray bytesOf(const Pasteboard::Item& item, const QString& type) {
        for (const auto& entry : item)
            if (entry.first == type) return entry.second;
        return {};
    }
    // Two items, the first with two types: a save or restore that kept just the first item, or one
    // type of an item, would not compare equal.
    const QList<Pasteboard::Item> earlier{{{"text/plain", "earlier"}, {"text/html", "<b>earlier</b>"}},
                                          {{"text/plain", "second item"}}};
};

} // namespace

TEST_F(ClipboardTest, PathFormOfAnInboxFileNamesItsPlaceInRecent) {
    const QString shot = file(inbox() + "/Shot.png", picture("PNG"));
    // Takes the name Shot.png in the recent folder, so the path that is copied has to move on to
    // Shot-1.png.
    ASSERT_TRUE(TestFiles::write(Paths::recent() + "/Shot.png", "an earlier kept shot"));
    EXPECT_TRUE(Clipboard::copy(shot, ClipboardForm::path));
    ASSERT_EQ(board.items().size(), 1);
    EXPECT_EQ(board.items()[0], (Pasteboard::Item{{"text/plain", (Paths::recent() + "/Shot-1.png").toUtf8()}}));
    // The copied path is a promise of where the file will be: copying neither moves the shot nor
    // creates anything in the recent folder.
    EXPECT_TRUE(QFileInfo::exists(shot));
    EXPECT_FALSE(QFileInfo::exists(Paths::recent() + "/Shot-1.png"));
}

TEST_F(ClipboardTest, PathFormOutsideTheInboxIsTheCleanedPath) {
    // A file in a subfolder of the inbox does not count as an inbox file, so its path stays where
    // it is instead of pointing to the recent folder.
    const QString below = file(inbox() + "/sub/Shot.png", "x");
    const QString outside = file(scratch() + "/Shot.png", "x");
    struct Case {
        QString given, expected;
    };
    // Dots, doubled slashes and parent steps are resolved: "/sub/../sub/Shot.png" becomes
    // "/sub/Shot.png". The second case relies on the scratch folder itself being named "scratch".
    for (const Case& c : {Case{inbox() + "/sub/./Shot.png", below}, Case{scratch() + "/../scratch//Shot.png", outside},
                          Case{inbox() + "/sub/../sub/Shot.png", below}}) {
        SCOPED_TRACE(c.given.toStdString());
        EXPECT_TRUE(Clipboard::copy(c.given, ClipboardForm::path));
        EXPECT_EQ(board.items(), (QList<Pasteboard::Item>{{{"text/plain", c.expected.toUtf8()}}}));
    }
    // A path that leads back into the inbox is an inbox file.
    const QString inInbox = file(inbox() + "/In.png", "x");
    // The cleaning has to come before the test for the inbox: "sub/../In.png" is directly in the
    // inbox only once resolved. No In.png is in the recent folder yet, so the name gets no number.
    EXPECT_EQ(Clipboard::pasteablePath(inbox() + "/sub/../In.png"), Paths::recent() + "/In.png");
    EXPECT_TRUE(QFileInfo::exists(inInbox));
}

TEST_F(ClipboardTest, FailuresLeaveTheClipboardAlone) {
    board.otherProgramCopies(earlier);
    const QString notAPicture = file(scratch() + "/Broken.png", "not a picture at all");
    const QString empty = file(scratch() + "/Empty.jpg", "");
    struct Case {
        QString path;
        ClipboardForm form;
    };
    // Covers a missing file in both forms, bytes that do not decode, an empty file and a folder.
    // The missing recording matters because recordings go by address without being decoded, yet
    // the file must still exist.
    for (const Case& c : {Case{scratch() + "/missing.png", ClipboardForm::path},
                          Case{scratch() + "/missing.png", ClipboardForm::image}, Case{notAPicture, ClipboardForm::image},
                          Case{empty, ClipboardForm::image}, Case{scratch() + "/missing.mov", ClipboardForm::image},
                          Case{scratch(), ClipboardForm::image}}) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_FALSE(Clipboard::copy(c.path, c.form));
    }
    // Copies by the other program are not in this count, so zero means that no failed copy even
    // tried to write, not that it wrote and then put the old content back.
    EXPECT_EQ(board.writes, 0);
    EXPECT_EQ(board.items(), earlier);
}

TEST_F(ClipboardTest, APngGoesAsItsOwnBytesPlusTiff) {
    const QByteArray png = picture("PNG") + QByteArray();  // exact bytes, as written
    // The upper-case suffix must be treated like .png.
    const QString shot = file(scratch() + "/Shot.PNG", png);
    EXPECT_TRUE(Clipboard::copy(shot, ClipboardForm::image));
    ASSERT_EQ(board.items().size(), 1);
    const Pasteboard::Item item = board.items()[0];
    EXPECT_EQ(types(item), (QList<QString>{"image/png", "image/tiff"}));
    // Equal bytes show that the file is passed through and not decoded and encoded again.
    EXPECT_EQ(bytesOf(item, "image/png"), png);
    const QImage tiff = QImage::fromData(bytesOf(item, "image/tiff"), "TIFF");
    EXPECT_EQ(tiff.size(), QSize(7, 5));
    EXPECT_EQ(tiff.pixel(1, 1), qRgb(250, 10, 10));
}

// Copying decodes nothing: a PNG goes as its bytes, the TIFF is made only when somebody reads it.
TEST_F(ClipboardTest, ALargePictureIsOfferedWithoutDecodingIt) {
    // At four bytes a pixel this is 5600 × 5600 × 4 = 125,440,000 bytes once decoded.
    QImage image(5600, 5600, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QByteArray png = encoded(image);
    // Frees the decoded pixels before the copy; the encoded bytes are all that is needed from here
    // on.
    image = QImage();
    const QString shot = file(scratch() + "/Large.png", png);
    EXPECT_TRUE(Clipboard::copy(shot, ClipboardForm::image));
    EXPECT_EQ(board.made, 0);
    EXPECT_EQ(board.offered(), (QList<QString>{"image/png", "image/tiff"}));
    // Held now: the file's own bytes; the TIFF is only a promise until somebody reads it.
    const Pasteboard::Contents held = board.contents();
    EXPECT_EQ(held.items, (QList<Pasteboard::Item>{{{"image/png", png}}}));
    ASSERT_EQ(held.promised.size(), 1);
    EXPECT_EQ(held.promised[0].type, "image/tiff");

    // Reading the items counts as somebody asking, so the TIFF is made here and the count goes
    // from 0 to 1. The PNG adds nothing to it, being held as bytes already.
    const Pasteboard::Item item = board.items().value(0);
    EXPECT_EQ(board.made, 1);
    EXPECT_EQ(bytesOf(item, "image/png"), png);
    EXPECT_EQ(QImage::fromData(bytesOf(item, "image/tiff"), "TIFF").size(), QSize(5600, 5600));
}

// A PDF goes as its first page, a HEIC as its picture; both as PNG and TIFF, made on request.
TEST_F(ClipboardTest, PdfAndHeicShotsGoAsPictures) {
    ASSERT_TRUE(Pictures::pdf(scratch() + "/Shot.pdf", {200, 100}, Qt::red));
    ASSERT_TRUE(Pictures::heic(scratch() + "/Shot.heic", 128, 96, Qt::blue));
    const struct {
        const char* name;
        QSize size;
        QColor colour;
    } cases[] = {{"Shot.pdf", {200, 100}, Qt::red}, {"Shot.heic", {128, 96}, Qt::blue}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The count carries on from one case to the next, so it is reset before each copy.
        board.made = 0;
        EXPECT_TRUE(Clipboard::copy(scratch() + "/" + c.name, ClipboardForm::image));
        EXPECT_EQ(board.made, 0);
        const Pasteboard::Item item = board.items().value(0);
        EXPECT_EQ(types(item), (QList<QString>{"image/png", "image/tiff"}));
        for (const char* type : {"image/png", "image/tiff"}) {
            const QImage picture = QImage::fromData(bytesOf(item, type));
            EXPECT_EQ(picture.size(), c.size) << type;
            // The centre lies well away from the edges, and the tolerance leaves room for lossy
            // coding and colour conversion: a red of 255 may come back as low as 231.
            const QColor centre = picture.pixelColor(c.size.width() / 2, c.size.height() / 2);
            EXPECT_NEAR(centre.red(), c.colour.red(), 24) << type;
            EXPECT_NEAR(centre.blue(), c.colour.blue(), 24) << type;
        }
    }
}

// A shot swapped for a named pipe fails at once instead of waiting for a writer for ever; one
// swapped for a link is not followed.
TEST_F(ClipboardTest, APipeOrALinkIsNeverRead) {
    board.otherProgramCopies(earlier);
    const QString fifo = scratch() + "/Shot.png";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The link's target is a valid picture, so a refusal can only come from the link itself and
    // not from bytes that fail to decode.
    const QString secret = file(scratch() + "/secret.png", picture("PNG"));
    const QString link = scratch() + "/Link.png";
    ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(link).constData()), 0);
    for (const QString& path : {fifo, link}) {
        // The path form is refused as well, although it would put no file content on the
        // clipboard.
        for (ClipboardForm form : {ClipboardForm::image, ClipboardForm::path}) {
            SCOPED_TRACE(path.toStdString());
            EXPECT_FALSE(Clipboard::copy(path, form));
        }
    }
    EXPECT_EQ(board.writes, 0);
    EXPECT_EQ(board.items(), earlier);
}

// Our own copy saved while nobody asked for its TIFF keeps it promised: saving makes nothing, and
// restoring offers it again.
TEST_F(ClipboardTest, SavingOurOwnCopyMakesNoPromisedForm) {
    const QString shot = file(scratch() + "/Shot.png", picture("PNG"));
    ASSERT_TRUE(Clipboard::copy(shot, ClipboardForm::image));
    const Clipboard::Saved saved = Clipboard::save();
    EXPECT_EQ(board.made, 0);
    EXPECT_EQ(saved.promised.size(), 1);
    Clipboard::copyText("our copy");
    // The count is read after our text went on, so it matches and the restore goes ahead.
    Clipboard::restore(saved, board.changeCount());
    EXPECT_EQ(board.offered(), (QList<QString>{"image/png", "image/tiff"}));
    // The TIFF is made after the first copy has been replaced once, so the saved promise must
    // still be able to make its bytes.
    EXPECT_EQ(QImage::fromData(bytesOf(board.items().value(0), "image/tiff"), "TIFF").size(), QSize(7, 5));
}

TEST_F(ClipboardTest, OtherPicturesAreEncodedAsPng) {
    // A JPEG, and a JPEG that is misnamed .png: "image/png" always holds PNG.
    for (const QString& name : {QString("Shot.jpg"), QString("Misnamed.png")}) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray jpeg = picture("JPEG", {16, 9});
        // No form is given here; the default puts a picture on the clipboard as picture types.
        EXPECT_TRUE(Clipboard::copy(file(scratch() + "/" + name, jpeg)));
        const Pasteboard::Item item = board.items().value(0);
        EXPECT_EQ(types(item), (QList<QString>{"image/png", "image/tiff"}));
        const QByteArray png = bytesOf(item, "image/png");
        // These eight bytes are the PNG signature. A JPEG passed through under its .png name would
        // start with FF D8 instead.
        EXPECT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
        EXPECT_EQ(QImage::fromData(png, "PNG").size(), QSize(16, 9));
    }
}

// One file address, as a list of addresses and as the copied file that file managers paste.
TEST_F(ClipboardTest, ARecordingGoesAsOneFileAddress) {
    // The last name has a space and a "#", which must be escaped as "a%20b%23.mp4". A bare "#"
    // would start a fragment, and the path read back would end at "a b".
    for (const QString& name : {QString("Clip.mov"), QString("CLIP.MOV"), QString("a b#.mp4")}) {
        SCOPED_TRACE(name.toStdString());
        const QString clip = file(scratch() + "/" + name, "not decoded: recordings go by address");
        for (ClipboardForm form : {ClipboardForm::image}) EXPECT_TRUE(Clipboard::copy(clip, form));
        ASSERT_EQ(board.items().size(), 1);
        const Pasteboard::Item item = board.items()[0];
        EXPECT_EQ(types(item), (QList<QString>{"text/uri-list", "x-special/gnome-copied-files"}));
        const QByteArray uri = bytesOf(item, "text/uri-list");
        // Lines of a text/uri-list end in CR LF, even when there is a single address; the
        // comparisons below trim it off.
        EXPECT_TRUE(uri.endsWith("\r\n"));
        EXPECT_EQ(QUrl::fromEncoded(uri.trimmed()).toLocalFile(), clip);
        const QList<QByteArray> copied = bytesOf(item, "x-special/gnome-copied-files").split('\n');
        // Exactly two parts means "copy", one line feed and the address, with no line feed at the
        // end, which would add an empty third part.
        ASSERT_EQ(copied.size(), 2);
        EXPECT_EQ(copied[0], "copy");
        EXPECT_EQ(copied[1], uri.trimmed());
    }
}

TEST_F(ClipboardTest, ARefusedWriteAnswersFalse) {
    // The files are good, so false can only come from the board's refusal. It must get through for
    // picture bytes, for a path and for a file address alike.
    board.refuseWrites = true;
    const QString shot = file(inbox() + "/Shot.png", picture("PNG"));
    const QString clip = file(inbox() + "/Clip.mov", "x");
    EXPECT_FALSE(Clipboard::copy(shot, ClipboardForm::image));
    EXPECT_FALSE(Clipboard::copy(shot, ClipboardForm::path));
    EXPECT_FALSE(Clipboard::copy(clip, ClipboardForm::image));
}

TEST_F(ClipboardTest, CopyText) {
    // Letters outside ASCII, quotes and a line break must arrive unchanged as UTF-8; "ü", for
    // instance, takes two bytes.
    Clipboard::copyText("Grüße, \"text\"\nline two");
    EXPECT_EQ(board.items(), (QList<Pasteboard::Item>{{{"text/plain", QString("Grüße, \"text\"\nline two").toUtf8()}}}));
}

TEST_F(ClipboardTest, RestorePutsEveryItemBackWhileUntouched) {
    board.otherProgramCopies(earlier);
    const Clipboard::Saved saved = Clipboard::save();
    EXPECT_EQ(saved.items, earlier);
    EXPECT_EQ(saved.changeCount, board.changeCount());

    Clipboard::copyText("our copy");
    // Taken right after our own write, this count stands for our copy: restore puts the saved
    // items back while the board is still at it.
    const qint64 ours = board.changeCount();
    Clipboard::restore(saved, ours);
    EXPECT_EQ(board.items(), earlier);
}

TEST_F(ClipboardTest, RestoreNeverOverwritesANewerCopy) {
    const QList<Pasteboard::Item> newer{{{"text/plain", "the user's newer copy"}}};
    // The second pass holds back the notice of the other program's copy; restore must leave the
    // newer text alone in that case too.
    for (bool noticeLater : {false, true}) {
        SCOPED_TRACE(noticeLater ? "change not noticed yet" : "change noticed");
        board.otherProgramCopies(earlier);
        const Clipboard::Saved saved = Clipboard::save();
        Clipboard::copyText("our copy");
        const qint64 ours = board.changeCount();
        board.otherProgramCopies(newer, noticeLater);
        // Read after the newer copy, so an equal count later shows that restore wrote nothing at
        // all, not even the same content again.
        const int writes = board.writes;
        Clipboard::restore(saved, ours);
        EXPECT_EQ(board.items(), newer);
        EXPECT_EQ(board.writes, writes);
    }
}

TEST_F(ClipboardTest, RestoringAnEmptyClipboardEmptiesIt) {
    const Clipboard::Saved saved = Clipboard::save();
    EXPECT_TRUE(saved.items.isEmpty());
    Clipboard::copyText("our copy");
    // An empty save is a state to return to, not a reason to skip the restore: our text must be
    // gone afterwards.
    Clipboard::restore(saved, board.changeCount());
    EXPECT_TRUE(board.items().isEmpty());
}

TEST_F(ClipboardTest, SaveSkipsTypesWithoutBytes) {
    // Only the type without bytes is dropped; the item and its other type stay.
    board.otherProgramCopies({{{"text/plain", "kept"}, {"application/x-empty", ""}}});
    EXPECT_EQ(Clipboard::save().items, (QList<Pasteboard::Item>{{{"text/plain", "kept"}}}));
}

// A copy whose fate is not known is never counted as taken: on the main thread, which cannot wait
// for an answer that only it would deliver, and on a worker whose wait is stopped before the answer.
TEST_F(ClipboardTest, ACopyNotKnownToHaveTakenIsNeverTaken) {
    const Clipboard::Contents contents{{{"text/plain", "words"}}, {}};
    // The board now keeps its answers back and collects the open ones in unsettled.
    board.settleLater = true;

    std::optional<Clipboard::Put> put;
    EXPECT_EQ(Clipboard::putAndSettle(contents, nullptr, &put), Clipboard::unknownSentence());
    ASSERT_TRUE(put);
    // Here taken is true although the outcome is unknown, so it must not be read as confirmation;
    // the returned sentence carries the doubt.
    EXPECT_TRUE(put->taken);

    CancelToken cancel;
    std::atomic<bool> done = false;
    std::optional<QString> problem;
    std::optional<Clipboard::Put> workerPut;
    std::thread worker([&] {
        problem = Clipboard::putAndSettle(contents, &cancel, &workerPut);
        done = true;
    });
    // Two open answers are the main thread's earlier one and the worker's. Waiting for the second
    // makes the cancel hit a worker that has already put its copy, not one that has yet to start.
    const bool asked = processUntil([&] { return board.unsettled.size() == 2; });
    cancel.cancel();
    const bool answered = processUntil([&] { return done.load(); });
    // The join comes before the assertions: a failed ASSERT returns from the test, and destroying
    // a thread that was not joined ends the whole program.
    worker.join();
    ASSERT_TRUE(asked && answered);
    ASSERT_TRUE(workerPut);
    EXPECT_EQ(problem, Clipboard::unknownSentence());
    EXPECT_EQ(Clipboard::unknownSentence(), "It is not known whether the clipboard took the copy.");

    // The answer that comes at once still counts, on the main thread too.
    board.settleLater = false;
    // The board's reason for refusing comes back word for word; without a problem the result is
    // empty, which means the copy took.
    board.settledProblem = "refused";
    EXPECT_EQ(Clipboard::putAndSettle(contents, nullptr, &put), "refused");
    board.settledProblem.reset();
    EXPECT_EQ(Clipboard::putAndSettle(contents, nullptr, &put), std::nullopt);
}
