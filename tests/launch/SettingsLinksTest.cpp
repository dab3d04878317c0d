// The settings window of the real application opened by later launches with vantrel: links: each
// page by its name, an unknown page at General, and the window visible on the display each time.
#include "LaunchFixture.h"

namespace {

class SettingsLinks : public Launch {
protected:
    // The visible X windows titled "Vantrel Settings".
    QStringList visibleSettingsWindows() const {
        QProcess search;
        search.setProcessEnvironment(env);
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                      QStringLiteral("^Vantrel Settings$")});
        if (!search.waitForFinished(20000)) return {};
        return QString::fromLocal8Bit(search.readAllStandardOutput())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

TEST_F(SettingsLinks, EachPageOpensFromALinkAndAnUnknownPageOpensGeneral) {
    tourSeen();
    launchAndWait();
    EXPECT_TRUE(visibleSettingsWindows().isEmpty());
    const QList<QPair<QString, QString>> links = {
        {"vantrel://settings/capture", "capture"}, {"vantrel://settings/destinations", "destinations"},
        {"vantrel://settings/log", "log"},         {"vantrel://settings/about", "about"},
        {"vantrel://settings/general", "general"}, {"vantrel://settings/nonsense", "general"},
        {"vantrel://settings/", "general"},
    };
    int shown = 0;
    for (const auto& [link, pane] : links) {
        const Finished later = runOnce({link});
        ASSERT_EQ(later.status, 0) << link.toStdString() << " " << later.err.toStdString();
        ASSERT_TRUE(until([&] { return records("settings-shown").size() > shown; })) << link.toStdString();
        const QList<QJsonObject> records = this->records("settings-shown");
        shown = int(records.size());
        EXPECT_EQ(records.last()["pane"].toString(), pane) << link.toStdString();
        EXPECT_TRUE(until([&] { return visibleSettingsWindows().size() == 1; })) << link.toStdString();
    }
    // Still one process, still running.
    EXPECT_EQ(app->state(), QProcess::Running);
    terminate();
}

} // namespace
