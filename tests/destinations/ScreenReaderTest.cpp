// The Destinations page driven through AT-SPI by accessible names (tests/destinations/drive_pane.py
// on this test's private accessibility bus), checked in the settings file.
#include "PaneFixture.h"

#include "settings/DestinationsPane.h"

#include <QProcess>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

class ScreenReader : public PaneFixture {};

TEST_F(ScreenReader, TogglesASwitchAndChoosesTheClipboardFormByName) {
    auto* scroll = new QScrollArea(window.get());
    scroll->setWidgetResizable(true);
    scroll->setWidget(new DestinationsPane(nullptr, model.get()));
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(scroll);
    pump();

    QProcess driver;
    driver.setProcessChannelMode(QProcess::MergedChannels);
    driver.start("/usr/bin/python3", {QStringLiteral(VANTREL_SOURCE_DIR "/tests/destinations/drive_pane.py"),
                                      QApplication::applicationName()});
    ASSERT_TRUE(driver.waitForStarted());
    // The page answers the driver from this event loop.
    ASSERT_TRUE(processUntil([&] { return driver.state() == QProcess::NotRunning; }, 120000));
    const QString output = QString::fromUtf8(driver.readAll());
    ASSERT_EQ(driver.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("ok What it copies set to the path")) << output.toStdString();

    const AppSettings settings = saved();
    EXPECT_FALSE(settings.destination(DestinationKind::photos).onByDefault);
    EXPECT_EQ(settings.clipboardForm, ClipboardForm::path);
}

} // namespace
