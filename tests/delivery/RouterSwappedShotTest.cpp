// A shot whose file is swapped after it was read, during the card's countdown: for a named pipe,
// for a symbolic link to another file the user can read, or for another file under the same name.
// No destination reads what is there now; nothing hangs; the kept copies take nothing in.
#include "DeliveryPrint.h"
#include "Encoded.h"
#include "MemoryPasteboard.h"
#include "ScriptedPhotoLibrary.h"
#include "TestEnv.h"

#include "delivery/Router.h"
#include "records/Paths.h"
#include "records/RecentStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Kind = DestinationKind;

class RouterSwappedShot : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        Paths::ensure();
        library = std::make_unique<ScriptedPhotoLibrary>(scratch() + "/Photos");
        library->real.setPrompt([](PhotoLibrary::AccessLevel) { return PhotoLibrary::Status::authorized; });
        // The file that must never be delivered: a picture, so that reading it would succeed.
        QImage secret(9, 9, QImage::Format_RGB32);
        secret.fill(Qt::magenta);
        ASSERT_TRUE(TestFiles::write(secretPath(), encoded(secret)));
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::green);
        ASSERT_TRUE(TestFiles::write(shotPath(), encoded(image)));
        shot = *Shot::read(shotPath());
        settings.destinations[Kind::folder].folderPath = scratch() + "/Out";
    }
    void TearDown() override {
        library.reset();
        TempFolders::TearDown();
    }

    QString shotPath() const { return inbox() + "/Shot.png"; }
    QString secretPath() const { return scratch() + "/secret.png"; }
    static QByteArray native(const QString& p) { return QFile::encodeName(p); }

    enum class Swap { pipe, link, otherFile };
    void swap(Swap how) {
        ASSERT_EQ(::unlink(native(shotPath()).constData()), 0);
        switch (how) {
        case Swap::pipe:
            ASSERT_EQ(::mkfifo(native(shotPath()).constData(), 0600), 0);
            break;
        case Swap::link:
            ASSERT_EQ(::symlink(native(secretPath()).constData(), native(shotPath()).constData()), 0);
            break;
        case Swap::otherFile:
            ASSERT_EQ(::link(native(secretPath()).constData(), native(shotPath()).constData()), 0);
            break;
        }
    }

    // The set delivery on a worker, while this (main) thread serves the clipboard's steps.
    QList<Delivery> deliver(const QSet<Kind>& kinds) {
        std::optional<QList<Delivery>> result;
        std::atomic<bool> done = false;
        std::thread worker([&] {
            result = Router::deliver(shot, kinds, settings);
            done = true;
        });
        const QDeadlineTimer deadline(120000);
        while (!done && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        worker.join();
        return result.value_or(QList<Delivery>());
    }

    QStringList photos() const {
        QStringList files;
        for (const QString folder : {"Library", "Hidden"})
            files += QDir(scratch() + "/Photos/" + folder).entryList(QDir::Files | QDir::Hidden);
        return files;
    }

    MemoryPasteboard board;
    std::unique_ptr<ScriptedPhotoLibrary> library;
    Shot shot;
    AppSettings settings;
};

} // namespace

TEST_F(RouterSwappedShot, NoDestinationReadsWhatWasSwappedIn) {
    const struct {
        Swap how;
        const char* name;
        const char* code;
    } cases[] = {{Swap::pipe, "a named pipe", "posix 22"},
                 {Swap::link, "a symbolic link", "posix 40"},
                 {Swap::otherFile, "another file", "posix 116"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(swap(c.how));
        const QList<Delivery> deliveries = deliver({Kind::clipboard, Kind::photos, Kind::folder});
        const QString replaced = ShotFile::replacedSentence();
        EXPECT_EQ(deliveries,
                  (QList<Delivery>{Delivery(Kind::clipboard, false, std::nullopt, replaced),
                                   Delivery(Kind::photos, false, std::nullopt, replaced, c.code),
                                   Delivery(Kind::folder, false, std::nullopt, replaced, c.code)}));
        EXPECT_EQ(board.writes, 0);
        EXPECT_TRUE(photos().isEmpty()) << photos().join(", ").toStdString();
        EXPECT_TRUE(QDir(scratch() + "/Out").entryList(QDir::Files | QDir::Hidden).isEmpty());

        // The private road reads nothing either.
        const Delivery hidden = Router::deliverPrivately(shot, settings);
        EXPECT_EQ(hidden, Delivery(Kind::photos, false, std::nullopt, replaced, c.code));
        EXPECT_TRUE(photos().isEmpty());

        ASSERT_EQ(::unlink(native(shotPath()).constData()), 0);
        ASSERT_TRUE(TestFiles::write(shotPath(), "x"));
        shot = *Shot::read(shotPath());
    }
}

// The file as it was read is delivered, also when it is swapped once its delivery has opened it.
TEST_F(RouterSwappedShot, TheOpenedFileIsDeliveredEverywhere) {
    const QByteArray original = TestFiles::read(shotPath());
    library->beforeChange = [this](const PhotoLibrary::Change&) {
        ::unlink(native(shotPath()).constData());
        ::symlink(native(secretPath()).constData(), native(shotPath()).constData());
    };
    const QList<Delivery> deliveries = deliver({Kind::photos, Kind::folder});
    ASSERT_EQ(deliveries.size(), 2);
    EXPECT_TRUE(deliveries[0].ok) << deliveries[0].error.value_or("").toStdString();
    ASSERT_EQ(photos().size(), 1);
    EXPECT_EQ(TestFiles::read(scratch() + "/Photos/Library/" + photos().first()), original);
    // The folder copied before or after the swap: either way from the file opened once.
    ASSERT_TRUE(deliveries[1].ok) << deliveries[1].error.value_or("").toStdString();
    EXPECT_EQ(TestFiles::read(*deliveries[1].detail), original);
}

// A link or a pipe left at the shot's address is not moved into the kept copies, where a later
// resend would read through it.
TEST_F(RouterSwappedShot, TheKeptCopiesTakeInNoLinkOrPipe) {
    for (Swap how : {Swap::link, Swap::pipe}) {
        ASSERT_NO_FATAL_FAILURE(swap(how));
        EXPECT_EQ(RecentStore::keep(shotPath(), 7), std::nullopt);
        EXPECT_TRUE(QDir(Paths::recent())
                        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                        .isEmpty());
        ASSERT_EQ(::unlink(native(shotPath()).constData()), 0);
        ASSERT_TRUE(TestFiles::write(shotPath(), "x"));
    }
    EXPECT_EQ(events("recent-keep-failed").size(), 2);
}
