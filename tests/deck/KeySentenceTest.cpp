/*
 * Turns marked-up sentences into words, key caps and links, and checks how these are measured,
 * broken into lines and read aloud. The table suites call KeySentence::parse, KeyCaps::caps and
 * the WordFlow functions directly, without building a widget. The later tests build whole
 * KeySentence widgets, where those steps meet, and compare size hints, piece rectangles, child
 * widgets and accessible names. Sums of text widths are computed with the measuring functions,
 * because they depend on the installed fonts.
 */
#include "deck/KeySentence.h"
#include "deck/KeyCap.h"
#include "deck/WordFlow.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Piece = KeySentence::Piece;

// The name labels failures and, with blanks and punctuation turned into underscores, becomes part
// of the test's name, so two cases must not reduce to the same text.
struct ParseCase {
    const char* name;
    QString markup;
    QList<Piece> pieces;
};

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, GivesThePieces) {
    const ParseCase& c = GetParam();
    const QList<Piece> got = KeySentence::parse(c.markup);
    // The loop indexes both lists by the length of got, so one piece too many would read past the
    // end of c.pieces.
    ASSERT_EQ(got.size(), c.pieces.size()) << c.name << ": " << KeySentence::spoken(got).toStdString();
    for (int i = 0; i < got.size(); ++i) {
        EXPECT_EQ(int(got.at(i).kind), int(c.pieces.at(i).kind)) << c.name << " piece " << i;
        EXPECT_EQ(got.at(i).text, c.pieces.at(i).text) << c.name << " piece " << i;
        EXPECT_EQ(got.at(i).address, c.pieces.at(i).address) << c.name << " piece " << i;
        EXPECT_EQ(got.at(i).trailing, c.pieces.at(i).trailing) << c.name << " piece " << i;
        EXPECT_EQ(got.at(i).leading, c.pieces.at(i).leading) << c.name << " piece " << i;
    }
}

Piece w(const char* t) {
    return Piece::word(QString::fromUtf8(t));
}
// trailing is the text that touches the closing brackets, such as the comma in "[[⌘]],"; it
// belongs to the caps and is no word of its own.
Piece k(const char* combo, const char* trailing = "") {
    return Piece::keys(QString::fromUtf8(combo), QString::fromUtf8(trailing));
}
Piece kl(const char* leading, const char* combo, const char* trailing = "") {
    Piece piece = k(combo, trailing);
    piece.leading = QString::fromUtf8(leading);
    return piece;
}
Piece l(const char* title, const char* address, const char* trailing = "") {
    return Piece::link(QString::fromUtf8(title), QUrl(QString::fromUtf8(address)),
                       QString::fromUtf8(trailing));
}

INSTANTIATE_TEST_SUITE_P(
    Markup, Parse,
    ::testing::Values(
        ParseCase{"modifiers",
                  "Hold [[⌘]], [[⌃]] or [[⌥]] with it.",
                  {w("Hold"), k("⌘", ","), k("⌃"), w("or"), k("⌥"), w("with"), w("it.")}},
        ParseCase{
            "space key",
            "Drag a rectangle; press [[Space]] for a window.",
            {w("Drag"), w("a"), w("rectangle;"), w("press"), k("Space"), w("for"), w("a"), w("window.")}},
        ParseCase{"two groups without a blank", "[[⌘C]][[⌘V]] copies", {k("⌘C", "[[⌘V]]"), w("copies")}},
        ParseCase{"parenthesis around keys",
                  "Your shortcuts ([[⇧⌘3]] and [[⇧⌘4]]) stay",
                  {w("Your"), w("shortcuts"), kl("(", "⇧⌘3"), w("and"), k("⇧⌘4", ")"), w("stay")}},
        ParseCase{"never closed",
                  "Press [[⌘ and more words",
                  {w("Press"), w("⌘"), w("and"), w("more"), w("words")}},
        ParseCase{"link with comma",
                  "See [the help](https://example.com/help), then go.",
                  {w("See"), l("the help", "https://example.com/help", ","), w("then"), w("go.")}},
        ParseCase{"own scheme link",
                  "Open [Destinations](vantrel://settings/destinations).",
                  {w("Open"), l("Destinations", "vantrel://settings/destinations", ".")}},
        ParseCase{"far link takes brackets",
                  "A [b [c] d](https://x.org) e",
                  {w("A"), l("b [c] d", "https://x.org"), w("e")}},
        ParseCase{"bracket in a word", "an [odd] word", {w("an"), w("[odd]"), w("word")}},
        ParseCase{"bracket without blank after", "x [rest", {w("x"), w("[rest")}},
        ParseCase{"empty address", "a [t]() b", {w("a"), w("[t]()"), w("b")}},
        ParseCase{
            "no closing parenthesis", "a [t](https://x.org b", {w("a"), w("[t](https://x.org"), w("b")}},
        ParseCase{"address not a URL",
                  "a [t](http://exa mple) b",
                  {w("a"), w("[t](http://exa"), w("mple)"), w("b")}},
        ParseCase{"empty", "", {}}, ParseCase{"blanks only", "  \t ", {}},
        ParseCase{"plain words", " two  words ", {w("two"), w("words")}}),
    [](const auto& info) {
        std::string n = info.param.name;
        // GoogleTest takes letters, digits and underscores in these names. The cast is there
        // because isalnum must not be given a negative char.
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

struct CapsCase {
    QString combo;
    QStringList caps;
};

class Caps : public ::testing::TestWithParam<CapsCase> {};

TEST_P(Caps, SplitsModifiersAndTheRest) {
    EXPECT_EQ(KeyCaps::caps(GetParam().combo), GetParam().caps);
}

// Modifiers come first, wherever they stand in the combo, and what is left joins into one cap:
// "V⌘" gives ⌘ and V, "F1⌃x" gives ⌃ and F1x. Blanks are dropped. Caps keep their symbols at this
// stage, so ⎋ comes back as itself and not as Esc.
INSTANTIATE_TEST_SUITE_P(
    Combos, Caps,
    ::testing::Values(CapsCase{QStringLiteral("\u21E7\u23184"),
                               {QStringLiteral("\u21E7"), QStringLiteral("\u2318"), "4"}},
                      CapsCase{QStringLiteral("\u2318,"), {QStringLiteral("\u2318"), ","}},
                      CapsCase{QStringLiteral("\u2318 \u21E7 V"),
                               {QStringLiteral("\u2318"), QStringLiteral("\u21E7"), "V"}},
                      CapsCase{QStringLiteral("V\u2318"), {QStringLiteral("\u2318"), "V"}},
                      CapsCase{QStringLiteral("Space"), {"Space"}}, CapsCase{QStringLiteral(""), {}},
                      CapsCase{QStringLiteral("\u238B"), {QStringLiteral("\u238B")}},
                      CapsCase{QStringLiteral("F1\u2303x"), {QStringLiteral("\u2303"), "F1x"}}));

// Modifiers and the keys a PC keyboard names by a word draw as those words, as the tour's "[[Esc]]"
// and "[[Return]]" do; the arrows keep their arrows.
TEST(KeyCap, ModifiersAndNamedKeysDrawAsThisDesktopsKeyNames) {
    const QList<QPair<QString, QString>> names{
        {"\u2303", "Ctrl"},   {"\u2325", "Alt"},    {"\u21E7", "Shift"}, {"\u2318", "Super"},
        {"\u238B", "Esc"},    {"\u21E5", "Tab"},    {"\u21A9", "Return"}, {"\u2324", "Enter"},
        {"\u232B", "Backspace"}, {"\u2326", "Delete"}, {"\u2190", "\u2190"}, {"F5", "F5"},
    };
    for (const auto& [symbol, word] : names)
        EXPECT_EQ(KeyCap::shown(symbol), word) << symbol.toStdString();
    // Pins the number of entries, so a symbol added to modifiers() or taken from it has to be
    // counted here as well.
    EXPECT_EQ(KeyCap::modifiers().size(), 15);
    // Escape pressed with Shift reads as it is drawn, and as the tour writes it.
    EXPECT_EQ(KeySentence::spoken(KeySentence::parse(QStringLiteral("[[\u21E7\u238B]] and [[Esc]]"))),
              QStringLiteral("Shift+Esc and Esc"));
}

TEST(KeyCap, FontsAndTheSmallestCap) {
    // A glyph label takes the 15-point glyph font; a word label the 12-point monospaced one.
    EXPECT_EQ(KeyCap::font(QStringLiteral("\u2190")).pixelSize(), 15);
    // The font follows the label drawn, not the text passed in: ⎋ is a single glyph but is shown
    // as a word.
    EXPECT_EQ(KeyCap::font(QStringLiteral("\u238B")).pixelSize(), 12) << "Esc is a word";
    EXPECT_EQ(KeyCap::font(QStringLiteral("Space")).pixelSize(), 12);
    // QFontInfo describes the font the system really matched, while QFont holds the request, so
    // this needs a fixed-pitch font on the machine.
    EXPECT_TRUE(QFontInfo(KeyCap::font(QStringLiteral("Space"))).fixedPitch());
    // The smallest cap is 18 + 8 wide and 18 + 3 high.
    const QSizeF small = KeyCap::measure(QStringLiteral("4"));
    EXPECT_EQ(small, QSizeF(26, 21));
    EXPECT_GT(KeyCap::measure(QStringLiteral("Space")).width(), 26);
}

// Three caps have two gaps between them, 2 x 3 = 6 in the width sum. The total is rounded up
// because a size hint holds whole pixels and the caps can measure in fractions.
TEST(KeyCaps, SpeaksTheComboWithKeyNames) {
    KeyCaps caps(QStringLiteral("\u21E7\u23184"));
    EXPECT_EQ(caps.accessibleName(), QStringLiteral("Shift+Super+4"));
    // Three caps 3 apart.
    EXPECT_EQ(caps.sizeHint().width(),
              qCeil(KeyCap::measure(QStringLiteral("\u21E7")).width() +
                    KeyCap::measure(QStringLiteral("\u2318")).width() + KeyCap::measure("4").width() + 6));
}

struct FlowCase {
    const char* name;
    QList<QSizeF> sizes;
    qreal width;
    QList<QList<int>> lines; // item indices per line
    QSizeF size;             // with line spacing 3, the width proposed
};

class Flow : public ::testing::TestWithParam<FlowCase> {};

TEST_P(Flow, BreaksGreedily) {
    const FlowCase& c = GetParam();
    const auto lines = WordFlow::lines(c.sizes, c.width, 4);
    ASSERT_EQ(lines.size(), c.lines.size()) << c.name;
    for (int i = 0; i < lines.size(); ++i) {
        QList<int> indices;
        // An item carries its position in the sizes passed in, so these lists check both the
        // grouping and the order.
        for (const auto& item : lines.at(i).items)
            indices << item.index;
        EXPECT_EQ(indices, c.lines.at(i)) << c.name << " line " << i;
    }
    EXPECT_EQ(WordFlow::size(lines, c.width, 3), c.size) << c.name;
}

// Widths include the gap of 4: 48 + 4 + 48 = 100 just fits, 48 + 4 + 49 = 101 breaks. Heights add
// the tallest item of each line and 3 between lines, so the first case is 10 + 3 + 14 = 27 high.
// An item wider than the limit gets its own line, and the reported width is held to the proposed
// 100. No items still give one empty line, not an empty list.
INSTANTIATE_TEST_SUITE_P(
    Widths, Flow,
    ::testing::Values(
        FlowCase{"two of 60 in 100", {{60, 10}, {60, 14}}, 100, {{0}, {1}}, {60, 27}},
        FlowCase{"exact fit stays", {{48, 10}, {48, 10}}, 100, {{0, 1}}, {100, 10}},
        FlowCase{"one over breaks", {{48, 10}, {49, 10}}, 100, {{0}, {1}}, {49, 23}},
        FlowCase{"wide item alone", {{150, 12}}, 100, {{0}}, {100, 12}},
        FlowCase{"wide item after another", {{20, 10}, {150, 12}, {20, 8}}, 100, {{0}, {1}, {2}}, {100, 36}},
        FlowCase{"nothing", {}, 100, {{}}, {0, 0}}));

// With no width proposed, nothing caps the result: 60 + 4 + 60 + 4 + 500 = 628 wide, and as high
// as the tallest item, 14.
TEST(Flow, WithoutAWidthEverythingIsOneLine) {
    const auto lines =
        WordFlow::lines({{60, 10}, {60, 14}, {500, 9}}, std::numeric_limits<qreal>::infinity(), 4);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(WordFlow::size(lines, std::nullopt, 3), QSizeF(628, 14));
}

TEST(Flow, PlacesItemsCentredInTheirLine) {
    // The first two take 60 + 4 + 30 = 94 of 100, so the third starts a new line. The first line
    // is 14 high, which puts the 10-high item at (14 - 10) / 2 = 2 and the next line at 14 + 3 =
    // 17.
    const auto lines = WordFlow::lines({{60, 10}, {30, 14}, {60, 8}}, 100, 4);
    const auto places = WordFlow::place(lines, {0, 0}, 4, 3, 3);
    EXPECT_EQ(places.at(0), QRectF(0, 2, 60, 10));
    EXPECT_EQ(places.at(1), QRectF(64, 0, 30, 14));
    EXPECT_EQ(places.at(2), QRectF(0, 17, 60, 8));
}

TEST(Sentence, WrapsAtItsWidthAndDrawsNothingWhenEmpty) {
    KeySentence empty(QString(), Deck::small(), Deck::Token::muted);
    EXPECT_EQ(empty.sizeHint(), QSize(0, 0));
    EXPECT_EQ(empty.heightForWidth(100), 0);
    KeySentence sentence(QStringLiteral("Drag a rectangle; press [[Space]] for a window."), Deck::small(),
                         Deck::Token::muted);
    const int oneLine = sentence.sizeHint().height();
    EXPECT_GT(sentence.heightForWidth(120), oneLine);
    // The hint must hold its own line: were its width rounded down from a fraction, the last word
    // would wrap and the height would grow.
    EXPECT_EQ(sentence.heightForWidth(sentence.sizeHint().width()), oneLine);
    EXPECT_EQ(sentence.accessibleName(), QStringLiteral("Drag a rectangle; press Space for a window."));
}

TEST(Sentence, AParenthesisBeforeTheCapsStaysWithThemWithNoGap) {
    KeySentence sentence(QStringLiteral("Your shortcuts ([[\u21E7\u23183]]) stay"), Deck::small(),
                         Deck::Token::muted);
    EXPECT_EQ(sentence.accessibleName(), QStringLiteral("Your shortcuts (Shift+Super+3) stay"));
    // One piece: the parenthesis, the 1-point gap, the caps and the closing parenthesis.
    const QFontMetricsF metrics(Deck::small());
    // The widget is not shown, so it gets its size by hand. Index 2 below is the caps piece, after
    // "Your" and "shortcuts".
    sentence.resize(sentence.sizeHint());
    const QRectF caps = sentence.pieceRects().at(2);
    EXPECT_DOUBLE_EQ(caps.width(), metrics.horizontalAdvance("(") + 1 +
                                       KeyCaps::measure(QStringLiteral("\u21E7\u23183")).width() + 1 +
                                       metrics.horizontalAdvance(")"));
}

TEST(Sentence, LinksAreChildrenThatScreenReadersFind) {
    KeySentence sentence(QStringLiteral("See [the help](https://example.com/help), then [[\u2318,]]."),
                         Deck::small(), Deck::Token::muted);
    sentence.resize(sentence.sizeHint());
    // This asks for every descendant widget, so a count of one also shows that the words and the
    // caps are not widgets of their own.
    const auto links = sentence.findChildren<QWidget*>();
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links.first()->accessibleName(), QStringLiteral("the help"));
    // The link covers its title only, not the comma after it.
    const QRectF piece = sentence.pieceRects().at(1);
    EXPECT_EQ(links.first()->geometry().left(), qFloor(piece.left()));
    EXPECT_LT(links.first()->geometry().width(), piece.width());
    // The combo "⌘," splits into ⌘ and a comma, read as "Super+,", and the full stop is that
    // piece's trailing text. The link is read by its title, without the address.
    EXPECT_EQ(sentence.accessibleName(), QStringLiteral("See the help, then Super+,."));
}

} // namespace
