/*
 * Checks how colour texts are read, which colour a token gets in a light or a dark window, and
 * which fonts the type scale and the wordmark use. The window tests share a fixture with one
 * window of each look; a look set on a window outranks the application's appearance, which applies
 * where a window has none. That appearance is shared by the whole process, so the fixture sets it
 * before each of its tests and puts it back to system afterwards.
 */
#include "deck/Deck.h"
#include "gallery/DeckGallery.h"
#include "records/PaletteTokens.h"

#include <QEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct HexCase {
    const char* name;
    QString text;
    std::optional<QRgb> rgb;
};

class HexReader : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexReader, ReadsSixDigitsOnly) {
    const HexCase& c = GetParam();
    const auto colour = Deck::hexColor(c.text);
    ASSERT_EQ(colour.has_value(), c.rgb.has_value()) << c.name;
    if (!colour) return;
    EXPECT_EQ(colour->rgb(), *c.rgb);
    // Checked apart from the line above, because QColor::rgb() gives an opaque value whatever the
    // colour's alpha is.
    EXPECT_EQ(colour->alpha(), 255);
    EXPECT_EQ(colour->toRgb(), *colour); // an RGB colour, not another colour model
}

const QRgb purple = qRgb(0x4D, 0x14, 0x8C);

// One leading hash is optional, and blanks around the text are dropped, including tabs, U+00A0 and
// U+2003. A line break is not, so trimming with QString::trimmed() would make that case fail. The
// sign and the 0x prefix are refused too, although a general number parser may take them.
INSTANTIATE_TEST_SUITE_P(
    Texts, HexReader,
    ::testing::Values(HexCase{"hash", "#4D148C", purple}, HexCase{"bare", "4D148C", purple},
                      HexCase{"lower", "4d148c", purple}, HexCase{"spaces", "  #4D148C ", purple},
                      HexCase{"tabs", "\t#4D148C\t", purple},
                      HexCase{"no-break space", QStringLiteral("\u00A0#4D148C\u2003"), purple},
                      HexCase{"three digits", "#4D1", std::nullopt},
                      HexCase{"three bare", "4D1", std::nullopt}, HexCase{"seven", "#4D148C0", std::nullopt},
                      HexCase{"empty", "", std::nullopt}, HexCase{"lone hash", "#", std::nullopt},
                      HexCase{"beyond F", "#4D148G", std::nullopt},
                      HexCase{"line break", "#4D148C\n", std::nullopt},
                      HexCase{"two hashes", "##4D148C", std::nullopt},
                      HexCase{"sign", "+4D148C", std::nullopt}, HexCase{"0x", "0x4D148C", std::nullopt}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// For texts that hexColor can read, since the optional is dereferenced unchecked; the palette's
// own texts must therefore have six digits.
QColor hex(const QString& text) {
    return *Deck::hexColor(text);
}

// A light and a dark window side by side in this process, each with a child widget.
class TwoWindows : public ::testing::Test {
protected:
    void SetUp() override {
        Deck::setAppearance(Appearance::light);
        light = std::make_unique<QWidget>();
        dark = std::make_unique<QWidget>();
        Deck::setLook(light.get(), Deck::Look::light);
        Deck::setLook(dark.get(), Deck::Look::dark);
        lightChild = new QWidget(light.get());
        // One level deeper than lightChild: the look has to be found through the window, not just
        // on the direct parent.
        darkChild = new QWidget(new QWidget(dark.get()));
    }
    // Without this, tests that run later in the process would inherit the light or dark appearance
    // set here.
    void TearDown() override { Deck::setAppearance(Appearance::system); }

    std::unique_ptr<QWidget> light, dark;
    // Owned by their windows through Qt's parent link, so they go when the unique_ptrs above do.
    QWidget* lightChild = nullptr;
    QWidget* darkChild = nullptr;
};

TEST_F(TwoWindows, EveryTokenResolvesToItsLookInEachWindow) {
    using T = Deck::Token;
    struct Expect {
        T token;
        Tone tone;
    };
    // These tokens have a separate text for each look. Note that warn shares its tone with
    // orangeText and has no entry of its own in this table.
    const QList<Expect> dynamic{{T::orangeText, PaletteTokens::orangeText},
                                {T::paper, PaletteTokens::paper},
                                {T::card, PaletteTokens::card},
                                {T::well, PaletteTokens::well},
                                {T::ink, PaletteTokens::ink},
                                {T::muted, PaletteTokens::muted},
                                {T::hairline, PaletteTokens::hairline},
                                {T::cardBorder, PaletteTokens::cardBorder},
                                {T::control, PaletteTokens::control},
                                {T::accent, PaletteTokens::accent},
                                {T::accentDeep, PaletteTokens::accentDeep},
                                {T::accentText, PaletteTokens::accentText},
                                {T::warn, PaletteTokens::orangeText},
                                {T::good, PaletteTokens::good}};
    for (const Expect& e : dynamic) {
        EXPECT_EQ(Deck::color(e.token, lightChild), hex(e.tone.light)) << int(e.token);
        EXPECT_EQ(Deck::color(e.token, darkChild), hex(e.tone.dark)) << int(e.token);
    }
    // Fixed tokens take the light text in both looks; the whites are white.
    for (const auto& [token, text] : QList<QPair<T, QString>>{{T::board, PaletteTokens::board.light},
                                                              {T::orange, PaletteTokens::orange.light},
                                                              {T::warnMenu, PaletteTokens::warnMenu.light}}) {
        EXPECT_EQ(Deck::color(token, lightChild), hex(text));
        EXPECT_EQ(Deck::color(token, darkChild), hex(text));
    }
    for (QWidget* w : {lightChild, darkChild}) {
        EXPECT_EQ(Deck::color(T::onBoard, w), QColor(Qt::white));
        EXPECT_EQ(Deck::color(T::onAccent, w), QColor(Qt::white));
        const QColor muted = Deck::color(T::onBoardMuted, w);
        EXPECT_EQ(muted.rgb(), qRgb(255, 255, 255));
        // The tolerance leaves room for alpha kept in 8 bits: 0.66 x 255 = 168.3 is stored as 168,
        // which reads back as about 0.659.
        EXPECT_NEAR(muted.alphaF(), 0.66, 0.005);
    }
    // The checks above take their expected values from PaletteTokens, so they would follow a
    // change there. These two literals pin the ink colour itself.
    EXPECT_EQ(Deck::color(T::ink, lightChild), QColor(0x1E, 0x15, 0x33));
    EXPECT_EQ(Deck::color(T::ink, darkChild), QColor(0xEC, 0xE8, 0xF4));
}

TEST_F(TwoWindows, AWindowWithoutItsOwnLookFollowsTheApplication) {
    QWidget plain;
    auto* child = new QWidget(&plain);
    EXPECT_EQ(Deck::lookOf(child), Deck::Look::light);
    Deck::setAppearance(Appearance::dark);
    EXPECT_EQ(Deck::lookOf(child), Deck::Look::dark);
    EXPECT_EQ(Deck::lookOf(lightChild), Deck::Look::light) << "a window's own look wins";
    // Clearing the window's own look hands it back to the application's appearance, which is dark
    // by now.
    Deck::setLook(light.get(), std::nullopt);
    EXPECT_EQ(Deck::lookOf(lightChild), Deck::Look::dark);
}

TEST_F(TwoWindows, AnUnreadableTextDrawsInTheLabelColour) {
    // Just the text for the look asked for matters: the unreadable dark text does no harm to the
    // light colour.
    EXPECT_EQ(Deck::dynamic("#123456", "nonsense", Deck::Look::light), QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(Deck::dynamic("#123456", "nonsense", Deck::Look::dark), Deck::labelColor(Deck::Look::dark));
    EXPECT_EQ(Deck::dynamic("#12345", "#654321", Deck::Look::light), Deck::labelColor(Deck::Look::light));
    EXPECT_NE(Deck::labelColor(Deck::Look::light), Deck::labelColor(Deck::Look::dark));
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        // False lets the event go on to the widget, so counting does not stop the painting.
        return false;
    }
};

TEST_F(TwoWindows, AnAppearanceChangeRepaintsEveryWindow) {
    QWidget first, second;
    auto* inner = new QWidget(&second);
    inner->resize(20, 20);
    PaintCounter a, b;
    first.installEventFilter(&a);
    inner->installEventFilter(&b);
    first.resize(50, 50);
    second.resize(50, 50);
    first.show();
    second.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.paints > 0 && b.paints > 0; }));
    // Showing the windows has painted them already; starting again from zero makes the second wait
    // depend on paints that come after this point. The counter b sits on a child, so the repaint
    // must reach inside the window too.
    a.paints = b.paints = 0;
    Deck::setAppearance(Appearance::dark);
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.paints > 0 && b.paints > 0; }));
}

// QFont::pixelSize() is -1 for a font sized in points, so these checks also require sizes set in
// pixels.
TEST(TypeScale, SizesAndWeights) {
    struct Case {
        QFont font;
        int pixels;
        int weight;
    };
    for (const Case& c : {Case{Deck::title(), 20, QFont::Bold}, Case{Deck::heading(), 15, QFont::DemiBold},
                          Case{Deck::body(), 13, QFont::Normal}, Case{Deck::small(), 12, QFont::Normal},
                          Case{Deck::caption(), 11, QFont::Normal}, Case{Deck::kicker(), 11, QFont::Bold}}) {
        EXPECT_EQ(c.font.pixelSize(), c.pixels);
        EXPECT_EQ(c.font.weight(), c.weight);
    }
}

TEST(Wordmark, IsArchivoAtWeight800FromTheShippedFace) {
    // Asserted first, because QFontInfo below reports the font actually matched, and without the
    // shipped face that would be some substitute.
    ASSERT_TRUE(Deck::wordmarkFontLoaded());
    for (const qreal size : {14.0, 18.0, 56.0}) {
        const QFont font = Deck::wordmark(size);
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), QStringLiteral("Archivo"));
        EXPECT_EQ(info.weight(), 800);
        EXPECT_EQ(font.pixelSize(), qRound(size));
    }
}

TEST(Gallery, NamesEveryToken) {
    // Equal to the tokens checked in the window test: 14 with two tones, 3 fixed and 3 whites.
    EXPECT_EQ(DeckGallery::tokens().size(), 20);
    EXPECT_EQ(DeckGallery::swatchName(Deck::Token::accentDeep), QStringLiteral("swatch.accentDeep"));
}

} // namespace
