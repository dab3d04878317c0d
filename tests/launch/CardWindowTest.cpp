// The floating card of the real application under a virtual X display, with a compositing manager
// (xcompmgr) and without one: a picture renamed into the inbox brings the card up in the chosen
// corner of the pointer's screen; after a click the keys flip chips, send and close; the pointer
// over the card holds the countdown; the outcome shows and the card goes.
#include "LaunchFixture.h"

#include "card/CardView.h"

#include <QImage>

namespace {

// Runs xdotool with `arguments` and gives its output; nothing when it failed.
std::optional<QString> run(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
QString xdotool(const QStringList& arguments) {
    return run(arguments).value_or(QString());
}

class CardWindow : public Launch, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        Launch::SetUp();
        if (GetParam()) {
            compositor.start(QStringLiteral("xcompmgr"), {});
            ASSERT_TRUE(compositor.waitForStarted(10000));
        }
        ASSERT_TRUE(run({"mousemove", "5", "5"}));
    }
    void TearDown() override {
        Launch::TearDown();
        if (compositor.state() != QProcess::NotRunning) {
            compositor.terminate();
            compositor.waitForFinished(5000);
        }
    }

    // Settings with the folders set up, so the digits 3 to 5 flip chips without a set-up.
    void start(int seconds, const QString& corner = QStringLiteral("bottomRight")) {
        QDir().mkpath(scratch() + "/out");
        const QByteArray folder = scratch().toUtf8() + "/out";
        tourSeen(", \"cardSeconds\": " + QByteArray::number(seconds) + ", \"cardCorner\": \"" +
                 corner.toUtf8() +
                 "\", \"destinations\": {\"folder\": {\"onByDefault\": false, \"folderPath\": \"" + folder +
                 "\"}, \"dropbox\": {\"onByDefault\": false, \"folderPath\": \"" + folder +
                 "\"}, \"icloud\": {\"onByDefault\": false, \"folderPath\": \"" + folder + "\"}}");
        launchAndWait();
    }
    void arrive(const QString& name = QStringLiteral("Screenshot card.png")) {
        QImage image(640, 400, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(scratch() + "/shot.png"));
        ASSERT_TRUE(QFile::rename(scratch() + "/shot.png", inbox() + "/" + name));
    }
    // The visible card window, waited for.
    QString cardWindow() {
        QString id;
        until(
            [&] {
                id = xdotool({"search", "--onlyvisible", "--name", "^Shot card$"}).section('\n', 0, 0);
                return !id.isEmpty();
            },
            30000);
        return id;
    }
    bool cardGone() {
        return until(
            [&] {
                return xdotool({"search", "--onlyvisible", "--name", "^Shot card$"}).isEmpty();
            },
            30000);
    }
    QRect geometry(const QString& window) {
        const QString shell = xdotool({"getwindowgeometry", "--shell", window});
        QMap<QString, int> values;
        for (const QString& line : shell.split('\n'))
            values[line.section('=', 0, 0)] = line.section('=', 1).toInt();
        return QRect(values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]);
    }
    // A click on the card's padding at the edge it rests against, which gives it the keys.
    void click(const QRect& window, bool top) {
        const QRect a = area(window);
        const int y = top ? a.top() + 4 : a.bottom() - 4;
        xdotool({"mousemove", QString::number(a.center().x()), QString::number(y), "click", "1"});
    }
    // The card's 360 × 434 area within the window: with a compositor the window keeps room around it
    // for the shadow.
    QRect area(const QRect& window) const {
        return GetParam() ? window.marginsRemoved(CardView::shadowMarginsWhenComposited()) : window;
    }
    QString lastOn(const QString& event) {
        const auto found = records(event);
        return found.isEmpty() ? QStringLiteral("?") : found.last()["on"].toString();
    }

    QProcess compositor;
};

TEST_P(CardWindow, ComesUpInTheCornerAndTakesKeysAfterAClick) {
    start(600);
    arrive();
    ASSERT_TRUE(until([&] { return names().contains("card-shown"); })) << names().join(" ").toStdString();
    const QString window = cardWindow();
    ASSERT_FALSE(window.isEmpty());
    const QRect card = geometry(window);
    EXPECT_EQ(area(card), QRect(1280 - 360 - 14, 800 - 434 - 14, 360, 434));
    EXPECT_EQ(lastOn("card-shown"), "clipboard,photos");

    click(card, false);
    // 2 unticks Photos, Shift+2 (an "@" on X11) ticks it, keypad 2 unticks it again; 3 to 5 tick
    // the folders; 1 unticks Clipboard; 7 does nothing.
    for (const char* key : {"2", "shift+2", "KP_2", "3", "4", "5", "1", "7"})
        xdotool({"key", key});
    ASSERT_TRUE(until([&] { return records("card-key").size() == 7; })) << records("card-key").size();
    xdotool({"key", "Return"});
    ASSERT_TRUE(until([&] { return names().contains("card-send"); }));
    EXPECT_EQ(lastOn("card-send"), "dropbox,folder,icloud");
    ASSERT_TRUE(until([&] { return !TestFiles::read(support() + "/shots.jsonl").isEmpty(); }));
    EXPECT_TRUE(cardGone());
    terminate();
}

TEST_P(CardWindow, EscapeClosesWithoutDestinations) {
    start(600, QStringLiteral("topLeft"));
    arrive();
    const QString window = cardWindow();
    ASSERT_FALSE(window.isEmpty());
    const QRect card = geometry(window);
    EXPECT_EQ(area(card), QRect(14, 14, 360, 434));
    click(card, true);
    xdotool({"key", "Escape"});
    ASSERT_TRUE(until([&] { return names().contains("card-escaped"); }));
    EXPECT_EQ(lastOn("card-send"), "");
    EXPECT_TRUE(names().contains("card-send"));
    EXPECT_TRUE(cardGone());
    terminate();
}

TEST_P(CardWindow, ThePointerOverTheCardHoldsTheCountdown) {
    start(2);
    // The pointer rests where the card comes up.
    xdotool({"mousemove", "1100", "600"});
    arrive();
    ASSERT_FALSE(cardWindow().isEmpty());
    // Three times the countdown passes without a send while the pointer stays.
    EXPECT_FALSE(until([&] { return names().contains("card-send"); }, 6000));
    xdotool({"mousemove", "5", "5"});
    ASSERT_TRUE(until([&] { return names().contains("card-send"); }));
    EXPECT_TRUE(cardGone());
    terminate();
}

INSTANTIATE_TEST_SUITE_P(Compositing, CardWindow, ::testing::Bool(), [](const auto& info) {
    return info.param ? "WithCompositor" : "WithoutCompositor";
});

} // namespace
