// The system clipboard through QClipboard on this test's platform: promised forms made only when
// read, on a thread of their own, once; and the decision whether a write took.
#include "Latch.h"
#include "TestEnv.h"

#include "platform/Pasteboard.h"
#include "platform/ThreadsAtExit.h"
#include "platform/WaylandClipboard.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include <atomic>

TEST(SystemPasteboardTest, APromisedFormIsMadeOnceOffTheMainThreadWhenRead) {
    SystemPasteboard board;
    auto made = std::make_shared<std::atomic<int>>(0);
    auto madeOn = std::make_shared<std::atomic<QThread*>>(nullptr);
    const Pasteboard::Promise tiff{"image/tiff", [made, madeOn] {
                                       ++*made;
                                       *madeOn = QThread::currentThread();
                                       return QByteArray("TIFF bytes");
                                   }};
    ASSERT_TRUE(board.write({{{"image/png", "PNG bytes"}}}, {tiff}));
    EXPECT_EQ(made->load(), 0);

    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->formats().contains("image/png"));
    EXPECT_TRUE(data->formats().contains("image/tiff"));
    EXPECT_TRUE(data->hasFormat("image/tiff"));
    EXPECT_EQ(made->load(), 0);

    // What we keep for putting back holds the promise, not its bytes.
    const Pasteboard::Contents kept = board.contents();
    EXPECT_EQ(kept.items, (QList<Pasteboard::Item>{{{"image/png", "PNG bytes"}}}));
    ASSERT_EQ(kept.promised.size(), 1);
    EXPECT_EQ(made->load(), 0);

    EXPECT_EQ(data->data("image/tiff"), "TIFF bytes");
    EXPECT_EQ(data->data("image/tiff"), "TIFF bytes");
    EXPECT_EQ(made->load(), 1);
    EXPECT_NE(madeOn->load(), QCoreApplication::instance()->thread());
    EXPECT_EQ(data->data("image/png"), "PNG bytes");

    // Another program's reading of everything gets the made form too.
    const QList<Pasteboard::Item> items = board.items();
    ASSERT_EQ(items.size(), 1);
    EXPECT_TRUE(items[0].contains(Pasteboard::Entry("image/tiff", "TIFF bytes")));
}

// A form still being made when another program asks for it holds the main thread only within its
// bound: that request is refused, and one made once the form is ready gets it. The making thread is
// one the application's exit waits for.
TEST(SystemPasteboardTest, AFormStillBeingMadeIsRefusedWithinTheBound) {
    ASSERT_TRUE(ThreadsAtExit::end(30000));
    SystemPasteboard board;
    auto gate = std::make_shared<Latch>();
    const Pasteboard::Promise tiff{"image/tiff", [gate] {
                                       gate->wait();
                                       return QByteArray("TIFF bytes");
                                   }};
    ASSERT_TRUE(board.write({{{"image/png", "PNG bytes"}}}, {tiff}));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    QElapsedTimer spent;
    spent.start();
    EXPECT_EQ(data->data("image/tiff"), QByteArray());
    EXPECT_LT(spent.elapsed(), 10000) << "the main thread waited past its bound";
    EXPECT_GE(ThreadsAtExit::running(), 1) << "the exit does not know of the making";
    EXPECT_FALSE(ThreadsAtExit::end(50));
    gate->open();
    EXPECT_TRUE(ThreadsAtExit::end(30000));
    EXPECT_EQ(data->data("image/tiff"), "TIFF bytes");
}

// Whether a write took, from where it reached: a copy is counted only where other programs read it.
TEST(SystemPasteboardTest, AWriteTookOnlyWhereOtherProgramsReadIt) {
    using X = SystemPasteboard::XSelection;
    using W = WaylandClipboard::Outcome;
    using S = W::State;
    const QString refused = WaylandClipboard::refusedSentence("failed to connect to display");
    struct Case {
        const char* name;
        bool inProcess;
        X x;
        W wayland;
        std::optional<QString> problem;
    };
    const Case cases[] = {
        {"Qt's own clipboard", true, X::none, {S::absent, {}}, std::nullopt},
        {"X11, no data-control", false, X::owned, {S::absent, {}}, std::nullopt},
        {"X11 and the Wayland clipboard", false, X::owned, {S::took, {}}, std::nullopt},
        {"a native Wayland client through data-control", false, X::none, {S::took, {}}, std::nullopt},
        {"no X connection and no data-control", false, X::none, {S::absent, {}},
         SystemPasteboard::noWaySentence()},
        {"the X selection stayed with another program", false, X::notOwned, {S::absent, {}},
         SystemPasteboard::keptByAnotherSentence()},
        {"the X selection stayed, the Wayland clipboard took", false, X::notOwned, {S::took, {}},
         SystemPasteboard::keptByAnotherSentence()},
        {"the Wayland clipboard refused", false, X::owned, {S::failed, refused}, refused},
        {"the Wayland clipboard kept another's contents", false, X::owned,
         {S::failed, WaylandClipboard::notTakenSentence()}, WaylandClipboard::notTakenSentence()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemPasteboard::problem(c.inProcess, c.x, c.wayland), c.problem);
    }
    EXPECT_EQ(SystemPasteboard::keptByAnotherSentence(),
              "Another program kept the clipboard: the X server did not hand it to Vantrel.");
    EXPECT_EQ(refused, "The Wayland clipboard refused the copy (failed to connect to display).");
}

// The Wayland clipboard is offered every form of a copy, each once, and plain text also under the
// other names programs ask for it by, each served by the text's own bytes.
TEST(SystemPasteboardTest, TheWaylandClipboardGetsEveryFormOnce) {
    const QList<QPair<QStringList, QStringList>> cases = {
        {{"image/png", "image/tiff"}, {"image/png", "image/tiff"}},
        {{"image/tiff", "image/png", "image/tiff"}, {"image/tiff", "image/png"}},
        {{"text/uri-list", "x-special/gnome-copied-files"}, {"text/uri-list", "x-special/gnome-copied-files"}},
        {{"text/plain"}, {"text/plain", "text/plain;charset=utf-8", "UTF8_STRING", "STRING", "TEXT"}},
        {{"text/plain;charset=utf-8", "text/plain"},
         {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"}},
        {{}, {}},
    };
    for (const auto& [types, offered] : cases)
        EXPECT_EQ(WaylandClipboard::offeredTypes(types), offered) << types.join(' ').toStdString();
    const QStringList text{"text/plain"};
    for (const char* name : {"text/plain", "text/plain;charset=utf-8", "UTF8_STRING", "STRING", "TEXT"})
        EXPECT_EQ(WaylandClipboard::formFor(name, text), "text/plain") << name;
    EXPECT_EQ(WaylandClipboard::formFor("image/png", text), "");
    EXPECT_EQ(WaylandClipboard::formFor("image/tiff", {"image/png", "image/tiff"}), "image/tiff");
}

// On Qt's own clipboard a write is known to have taken at once; an old count answers nothing.
TEST(SystemPasteboardTest, AWriteOnQtsOwnClipboardSettlesAtOnce) {
    SystemPasteboard board;
    ASSERT_TRUE(board.write({{{"text/plain", "words"}}}));
    std::optional<std::optional<QString>> answer;
    board.whenSettled(board.changeCount(), [&](std::optional<QString> problem) { answer = problem; });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::nullopt);
}

// Only the latest writes keep their outcome: an older one, or a count no write of ours gave, is not
// known to have taken.
TEST(SystemPasteboardTest, AnOutcomeNoLongerKeptIsNotKnown) {
    SystemPasteboard board;
    ASSERT_TRUE(board.write({{{"text/plain", "first"}}}));
    const qint64 first = board.changeCount();
    for (qint64 i = 0; i < SystemPasteboard::keptOutcomes; ++i)
        ASSERT_TRUE(board.write({{{"text/plain", QByteArray::number(i)}}}));
    const auto answer = [&](qint64 count) {
        std::optional<std::optional<QString>> answered;
        board.whenSettled(count, [&](std::optional<QString> problem) { answered = problem; });
        return answered;
    };
    EXPECT_EQ(answer(first), std::optional<std::optional<QString>>(Pasteboard::unknownSentence()));
    EXPECT_EQ(answer(board.changeCount() + 5), std::optional<std::optional<QString>>(Pasteboard::unknownSentence()));
    EXPECT_EQ(answer(first + 1), std::optional<std::optional<QString>>(std::in_place, std::nullopt));
}
