// The gallery program draws every control of the kit in both looks; the pictures are sampled at the
// places its map names.
#include "deck/Deck.h"
#include "gallery/DeckGallery.h"
#include "records/PaletteTokens.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the gallery program once, in a throwaway home, and checks the pictures and the JSON map it
// writes against the kit's colour tokens. The static set-up stores the outcome of that run in
// static members, which the tests of both looks share. Before each test, the per-test set-up stops
// it if the run failed, then loads the picture and the map of the look given as parameter. The
// tests take a control's place from the map and sample the picture there, using map coordinates
// directly as pixels.
class Gallery : public ::testing::TestWithParam<Deck::Look> {
protected:
    // A failed run is only recorded here; SetUp turns it into a failure of each test, with the
    // program's error output.
    static void SetUpTestSuite() {
        folder = new QTemporaryDir;
        // A home of the gallery's own, as a person's is: no folder of ours moved elsewhere.
        QTemporaryDir home;
        const QString h = home.path();
        // TMPDIR has to exist before the program starts, because a temporary folder is not created
        // under a missing parent.
        QDir().mkpath(h + "/tmp");
        QProcess gallery;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", h);
        env.insert("XDG_CONFIG_HOME", h + "/.config");
        env.insert("XDG_DATA_HOME", h + "/.local/share");
        env.insert("XDG_CACHE_HOME", h + "/.cache");
        env.insert("TMPDIR", h + "/tmp");
        for (const char* moved : {"VANTREL_SUPPORT_DIR", "VANTREL_INBOX_DIR", "VANTREL_PREFS_DIR", "VANTREL_PHOTOS_DIR"})
            env.remove(moved);
        gallery.setProcessEnvironment(env);
        gallery.start(QStringLiteral(VANTREL_BIN_DIR "/deck-gallery"), {folder->path()});
        // The order matters: waitForFinished is false when the program did not start or ran past
        // 120 seconds, and the exit code means something only after a normal exit.
        finished = gallery.waitForFinished(120000) && gallery.exitStatus() == QProcess::NormalExit &&
                   gallery.exitCode() == 0;
        errors = QString::fromUtf8(gallery.readAllStandardError());
        // If the map is missing or is not JSON, maps stays empty and SetUp stops on the empty
        // look.
        QFile file(folder->filePath("deck-gallery.json"));
        if (file.open(QIODevice::ReadOnly)) maps = QJsonDocument::fromJson(file.readAll()).object();
        // Whatever of ours it left in that home: a support folder, an inbox, preferences, its own
        // temporary folders.
        QDirIterator it(h, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        // The scan has to happen now, since home is deleted with its contents when this function
        // returns.
        while (it.hasNext()) {
            // The path is taken relative to the home, so a match in the name of the home itself or
            // of a folder above it does not count.
            const QString path = QDir(h).relativeFilePath(it.next());
            if (path.contains("vantrel", Qt::CaseInsensitive)) leftInHome << path;
        }
    }
    // Deleting the QTemporaryDir also removes the pictures from disk, so it waits until the last
    // test has run.
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(finished) << errors.toStdString();
        // The same word picks the map's section and the picture's file name.
        name = GetParam() == Deck::Look::dark ? "dark" : "light";
        picture = QImage(folder->filePath(QStringLiteral("deck-%1.png").arg(name)))
                      .convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(picture.isNull());
        map = maps.value(name).toObject();
        ASSERT_FALSE(map.isEmpty());
    }

    QColor token(Deck::Token t) const { return Deck::color(t, GetParam()); }
    // A key the map lacks gives a rectangle of zero size, so callers check isEmpty() before
    // sampling.
    QRect rect(const QString& key) const {
        const QJsonObject o = map.value(key).toObject();
        return QRect(o.value("x").toInt(), o.value("y").toInt(), o.value("w").toInt(), o.value("h").toInt());
    }
    // The tolerance holds for each channel on its own, and alpha is ignored: with 2, a red of 100
    // matches 102 but not 103.
    static bool near(const QColor& a, const QColor& b, int tolerance = 2) {
        return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
               qAbs(a.blue() - b.blue()) <= tolerance;
    }
    // The sum over the channels, for telling which of two colours a pixel is closer to.
    static int distance(const QColor& a, const QColor& b) {
        return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
    }
    QColor at(int x, int y) const { return picture.pixelColor(x, y); }

    // Static, because GoogleTest makes a new fixture object for each test while the program runs
    // only once.
    static inline QTemporaryDir* folder = nullptr;
    static inline bool finished = false;
    static inline QString errors;
    static inline QJsonObject maps;
    static inline QStringList leftInHome;
    QString name;
    QImage picture;
    QJsonObject map;
};

// The gallery draws with folders of its own: nothing of Vantrel's is made in the home it ran in, and
// its own folders are gone when it ends.
TEST_P(Gallery, LeavesNothingOfVantrelInTheHomeItRanIn) {
    EXPECT_TRUE(leftInHome.isEmpty()) << leftInHome.join(", ").toStdString();
}

TEST_P(Gallery, SwatchesShowEveryTokenOfTheLook) {
    // Equal sizes mean one map unit is one picture pixel, which the sampling in the other tests
    // relies on.
    EXPECT_EQ(picture.size(), QSize(map.value("window").toObject().value("w").toInt(),
                                    map.value("window").toObject().value("h").toInt()));
    for (const auto& [t, tokenName] : DeckGallery::tokens()) {
        const QRect r = rect(DeckGallery::swatchName(t));
        ASSERT_FALSE(r.isEmpty()) << tokenName.toStdString();
        QColor expected = token(t);
        // The picture holds the blended result, so a translucent token cannot be compared with its
        // pixel directly.
        if (expected.alpha() < 255) {
            // White at 66 % over the board colour.
            const auto over = PaletteTokens::over(PaletteTokens::rgb("#FFFFFF"), expected.alphaF(),
                                                  PaletteTokens::rgb(PaletteTokens::board.light));
            expected = QColor::fromRgbF(float(over.r), float(over.g), float(over.b));
        }
        EXPECT_TRUE(near(at(r.center().x(), r.center().y()), expected))
            << name.toStdString() << " " << tokenName.toStdString() << " shows "
            << at(r.center().x(), r.center().y()).name().toStdString() << " for "
            << expected.name().toStdString();
    }
    // The window itself is paper.
    EXPECT_TRUE(near(at(3, 3), token(Deck::Token::paper), 0));
}

TEST_P(Gallery, HairlinesAreInset16FromBothSides) {
    const QJsonArray lines = map.value("hairlines").toArray();
    // Without this check an empty array would skip the loop and the test would pass.
    ASSERT_EQ(lines.size(), 3) << "four rows, three hairlines";
    const QColor line = token(Deck::Token::hairline), card = token(Deck::Token::card);
    for (const QJsonValue& v : lines) {
        const QJsonObject o = v.toObject();
        const int x = o.value("x").toInt(), y = o.value("y").toInt(), w = o.value("w").toInt();
        ASSERT_EQ(o.value("inset").toInt(), 16);
        // With x = 100 and w = 300 the row covers 100 to 399: the line's first pixel is 116 and
        // its last 383, while 115 and 384 are card.
        EXPECT_TRUE(near(at(x + 16, y), line, 0)) << at(x + 16, y).name().toStdString();
        EXPECT_TRUE(near(at(x + 15, y), card, 0)) << at(x + 15, y).name().toStdString();
        EXPECT_TRUE(near(at(x + w - 17, y), line, 0));
        EXPECT_TRUE(near(at(x + w - 16, y), card, 0));
        // One point high: the rows above and below are card.
        EXPECT_TRUE(near(at(x + w / 2, y - 1), card, 0));
        EXPECT_TRUE(near(at(x + w / 2, y + 1), card, 0));
    }
}

TEST_P(Gallery, CardsAreRoundedWithTheirBorderInside) {
    const QRect card = rect("card.general");
    ASSERT_FALSE(card.isEmpty());
    // A square corner would show the border colour here; the tolerance of 6 leaves room for
    // smoothing of the curve.
    EXPECT_TRUE(near(at(card.left(), card.top()), token(Deck::Token::paper), 6))
        << "the corner is rounded off";
    EXPECT_TRUE(near(at(card.center().x(), card.top()), token(Deck::Token::cardBorder), 0));
    // QRect::bottom() is top + height - 1, so this is still the card's own last row.
    EXPECT_TRUE(near(at(card.center().x(), card.bottom()), token(Deck::Token::cardBorder), 0));
    EXPECT_TRUE(near(at(card.center().x(), card.top() + 1), token(Deck::Token::card), 0));
    EXPECT_TRUE(near(at(card.center().x(), card.top() - 1), token(Deck::Token::paper), 0));
}

TEST_P(Gallery, TheDashedBorderDrawsThreeAndLeavesThree) {
    const QRect box = rect("dashed");
    ASSERT_FALSE(box.isEmpty());
    const QColor stroke = token(Deck::Token::control), fill = token(Deck::Token::card);
    QList<int> runs;
    bool inStroke = false;
    int run = 0;
    // Starts and stops 8 pixels from the ends to stay clear of the corners. A run is appended only
    // when the colour changes, so the one still open at the end is never in the list.
    for (int x = box.left() + 8; x <= box.right() - 8; ++x) {
        const QColor c = at(x, box.top());
        // Smoothed dash ends are mixed colours, so each pixel goes to the nearer one; a tie counts
        // as fill.
        const bool s = distance(c, stroke) < distance(c, fill);
        // The first pixel sets the state, so it lengthens the first run instead of closing an
        // empty one.
        if (x == box.left() + 8) inStroke = s;
        if (s == inStroke) {
            ++run;
        } else {
            runs << run;
            run = 1;
            inStroke = s;
        }
    }
    ASSERT_GT(runs.size(), 12) << "a solid line has no runs";
    // The first and last runs are cut by the sampled stretch.
    for (int i = 1; i < runs.size(); ++i)
        EXPECT_NEAR(runs.at(i), 3, 1) << "run " << i;
}

TEST_P(Gallery, NothingIsClipped) {
    int checked = 0;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QString key = it.key();
        if (!(key.startsWith("switch.") || key.startsWith("select.") || key.startsWith("segmented.") ||
              key.startsWith("button.") || key.startsWith("field.") || key.startsWith("caps.") ||
              key.startsWith("mark.") || key == "dashed" || key == "wordmark" || key.startsWith("card.") ||
              key == "pathline" || key == "masthead" || key.startsWith("swatch.")))
            continue;
        const QJsonObject o = it.value().toObject();
        // An entry without "shown" reads as false and is skipped too.
        if (!o.value("shown").toBool()) continue;
        ++checked;
        EXPECT_TRUE(o.value("inside").toBool()) << key.toStdString() << " leaves the window";
        if (key.startsWith("card.") || key == "pathline") {
            // Containers wrap their texts: they need their least width and the height for their width.
            EXPECT_GE(o.value("w").toInt(), o.value("minW").toInt()) << key.toStdString() << " is cut";
            EXPECT_GE(o.value("h").toInt(), o.value("needH").toInt()) << key.toStdString() << " is cut";
            continue;
        }
        EXPECT_GE(o.value("w").toInt(), o.value("hintW").toInt()) << key.toStdString() << " is cut";
        EXPECT_GE(o.value("h").toInt(), o.value("hintH").toInt()) << key.toStdString() << " is cut";
    }
    // Keeps the test from passing because names changed or controls were hidden and nearly
    // everything was skipped.
    EXPECT_GT(checked, 40);
}

TEST_P(Gallery, TheOpenListLiesUnderItsFieldWithItsBorder) {
    const QImage list = QImage(folder->filePath(QStringLiteral("deck-select-%1.png").arg(name)))
                            .convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(list.isNull());
    const QJsonObject popup = map.value("popup").toObject();
    // With a margin the list starts 4 pixels in on each side, so a popup 188 wide holds a list of
    // 180.
    const int margin = popup.value("margin").toBool() ? 4 : 0;
    const int x = popup.value("x").toInt() + margin, y = popup.value("y").toInt() + margin;
    const int w = popup.value("w").toInt() - 2 * margin;
    EXPECT_EQ(w, 180);
    EXPECT_TRUE(near(list.pixelColor(x + w / 2, y), token(Deck::Token::control), 1))
        << list.pixelColor(x + w / 2, y).name().toStdString();
    // The third row, the selection, is highlighted in the well colour.
    EXPECT_TRUE(near(list.pixelColor(x + 4, y + 2 * 28 + 14), token(Deck::Token::well), 1));
    // Rows are taken as 28 high, so y + 14 is the middle of the first row and y + 70 that of the
    // third; the first is not selected and stays card.
    EXPECT_TRUE(near(list.pixelColor(x + 4, y + 14), token(Deck::Token::card), 1));
}

// The lambda's text ends each test's name, so a failure tells its look; GoogleTest needs these
// endings to be unique.
INSTANTIATE_TEST_SUITE_P(Looks, Gallery, ::testing::Values(Deck::Look::light, Deck::Look::dark),
                         [](const auto& info) { return info.param == Deck::Look::dark ? "dark" : "light"; });

} // namespace
