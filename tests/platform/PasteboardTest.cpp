// The system clipboard's promised forms, through QClipboard on this test's platform: made only
// when read, on a thread of their own, once.
#include "TestEnv.h"

#include "platform/Pasteboard.h"

#include <QClipboard>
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
