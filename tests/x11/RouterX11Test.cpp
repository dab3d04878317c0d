// A set delivery with the clipboard against a real X server (xvfb-run, QT_QPA_PLATFORM=xcb): the
// clipboard's step runs on the main thread while the rest run on the router's threads, and another
// program (xclip) then pastes the picture.
#include "DeliveryPrint.h"
#include "Encoded.h"
#include "TestEnv.h"

#include "delivery/Router.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>

namespace {

constexpr int generousMs = 60000;

// Runs xclip while this process keeps answering X requests (it owns the selection).
QByteArray paste(const QString& type) {
    QProcess process;
    process.start("xclip", {"-selection", "clipboard", "-o", "-t", type});
    if (!process.waitForStarted(generousMs)) return {};
    const QDeadlineTimer deadline(generousMs);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        process.waitForFinished(20);
    }
    return process.readAllStandardOutput();
}

class RouterX11Test : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run this program under xvfb-run";
    }
};

TEST_F(RouterX11Test, ASetDeliveryPutsThePictureOnTheClipboardFirst) {
    QImage image(32, 20, QImage::Format_ARGB32);
    image.fill(qRgba(200, 40, 90, 255));
    const QByteArray bytes = encoded(image);
    const QString file = scratch() + "/Shot.png";
    ASSERT_TRUE(TestFiles::write(file, bytes));
    const Shot shot = *Shot::read(file);

    AppSettings settings;
    settings.destinations[DestinationKind::folder].folderPath = scratch() + "/Out";
    QObject context;
    std::optional<QList<Delivery>> result;
    Router::deliver(shot, {DestinationKind::folder, DestinationKind::clipboard}, settings, &context,
                    [&](QList<Delivery> list) { result = list; });
    const QDeadlineTimer deadline(generousMs);
    while (!result && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result,
              QList<Delivery>({Delivery(DestinationKind::clipboard, true),
                               Delivery(DestinationKind::folder, true, scratch() + "/Out/Shot.png")}));
    EXPECT_EQ(paste("image/png"), bytes);
}

} // namespace
