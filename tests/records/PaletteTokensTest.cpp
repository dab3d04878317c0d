/*
 * Checks how colour texts become numbers and how those numbers are used. rgb turns a text into
 * channels from 0 to 1, luminance and over work on such channels, and ratio takes two colour
 * texts. The last test pins the light and dark texts of the named tones, so a colour changed on
 * purpose has to be changed in its table too.
 */
#include "TestEnv.h"

#include "records/PaletteTokens.h"

#include <QRegularExpression>

#include <cmath>

using namespace PaletteTokens;

namespace {

struct RgbCase {
    const char* text;
    RGB expected;
};

// GoogleTest finds this through the namespace of RgbCase and prints the text of a failing case
// instead of its raw bytes.
void PrintTo(const RgbCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ReadColour : public ::testing::TestWithParam<RgbCase> {};

} // namespace

TEST_P(ReadColour, GivesChannels) {
    const RGB c = rgb(QString::fromUtf8(GetParam().text));
    EXPECT_DOUBLE_EQ(c.r, GetParam().expected.r);
    EXPECT_DOUBLE_EQ(c.g, GetParam().expected.g);
    EXPECT_DOUBLE_EQ(c.b, GetParam().expected.b);
}

// Hex digits are read up to the first other character, and the number fills the channels from the
// right: "#FF66zz" reads as 0x00FF66, so red is 0, green 1 and blue 0x66 / 255. Text that starts
// with no digit gives black.
INSTANTIATE_TEST_SUITE_P(Texts, ReadColour, ::testing::Values(
    RgbCase {"#FFFFFF", {1, 1, 1}},
    RgbCase {"#000000", {0, 0, 0}},
    RgbCase {"not a colour", {0, 0, 0}},
    RgbCase {"", {0, 0, 0}},
    RgbCase {"#4D148C", {0x4D / 255.0, 0x14 / 255.0, 0x8C / 255.0}},
    RgbCase {"ff6600", {1, 0x66 / 255.0, 0}},
    RgbCase {"##FF#6600", {1, 0x66 / 255.0, 0}},          // every "#" removed
    RgbCase {"#FF66zz", {0, 1, 0x66 / 255.0}},             // reads FF66 only
    RgbCase {"#12", {0, 0, 0x12 / 255.0}},
    RgbCase {"#AB123456", {0x12 / 255.0, 0x34 / 255.0, 0x56 / 255.0}},   // low 24 bits
    RgbCase {" #0x00FF00", {0, 1, 0}},
    RgbCase {"#FFFFFFFFFFFFFFFFFFFF", {1, 1, 1}}));        // too large: the largest number

TEST(PaletteTokens, LuminanceAndContrast) {
    // White against black is (1 + 0.05) / (0 + 0.05) = 21, and swapping the two colours changes
    // nothing.
    EXPECT_DOUBLE_EQ(ratio("#FFFFFF", "#000000"), 21);
    EXPECT_DOUBLE_EQ(ratio("#000000", "#FFFFFF"), 21);
    for (const char* c : {"#4D148C", "#FF6600", "#777777", "#000000"}) EXPECT_DOUBLE_EQ(ratio(c, c), 1);
    EXPECT_DOUBLE_EQ(luminance({1, 1, 1}), 1);
    EXPECT_DOUBLE_EQ(luminance({0, 0, 0}), 0);
    // The boundary value itself takes the linear branch.
    EXPECT_DOUBLE_EQ(luminance({0.03928, 0, 0}), 0.2126 * 0.03928 / 12.92);
    EXPECT_DOUBLE_EQ(luminance({0, 0.5, 0}), 0.7152 * std::pow((0.5 + 0.055) / 1.055, 2.4));
    // Published WCAG figures: #777777 on white is 4.48:1.
    EXPECT_NEAR(ratio("#777777", "#FFFFFF"), 4.478, 0.001);
}

TEST(PaletteTokens, Over) {
    const RGB fg {1, 0.5, 0}, bg {0, 0.25, 1};
    EXPECT_EQ(over(fg, 1, bg), fg);
    EXPECT_EQ(over(fg, 0, bg), bg);
    const RGB half = over(fg, 0.5, bg);
    EXPECT_DOUBLE_EQ(half.r, 0.5);
    // Foreground and background green mix as 0.5 * 0.5 + 0.25 * 0.5 = 0.375.
    EXPECT_DOUBLE_EQ(half.g, 0.375);
    EXPECT_DOUBLE_EQ(half.b, 0.5);
    EXPECT_DOUBLE_EQ(onBoardMutedAlpha, 0.66);
}

TEST(PaletteTokens, TokensHoldTheirValues) {
    const struct {
        const Tone& tone;
        const char* light;
        const char* dark;
    } table[] = {
        {board, "#4D148C", "#4D148C"},      {boardDeep, "#3A0F6A", "#3A0F6A"},  {onBoard, "#FFFFFF", "#FFFFFF"},
        {orange, "#FF6600", "#FF6600"},     {orangeText, "#C24E00", "#FF8A3D"}, {paper, "#F4F3F8", "#15121F"},
        {card, "#FFFFFF", "#1E1A2B"},       {well, "#EEEDF4", "#17141F"},       {ink, "#1E1533", "#ECE8F4"},
        {muted, "#5F5876", "#A9A3BA"},      {hairline, "#DEDCE6", "#2E2940"},   {cardBorder, "#D4D1DF", "#35304A"},
        {control, "#7E7A90", "#8E89A0"},    {accent, "#4D148C", "#7E4BD8"},     {accentDeep, "#3A0F6A", "#6A3BC0"},
        {accentText, "#4D148C", "#B48CF0"}, {onAccent, "#FFFFFF", "#FFFFFF"},   {warn, "#C24E00", "#FF8A3D"},
        {good, "#4D148C", "#B48CF0"},       {warnMenu, "#D85A00", "#D85A00"},
    };
    // The form is checked apart from the values, so a lower-case or short text is caught even when
    // the table repeats it.
    const QRegularExpression form("^#[0-9A-F]{6}$");
    for (const auto& row : table) {
        EXPECT_EQ(row.tone, Tone(row.light, row.dark));
        EXPECT_TRUE(form.match(row.tone.light).hasMatch() && form.match(row.tone.dark).hasMatch());
    }
    EXPECT_EQ(warn, orangeText);
    EXPECT_EQ(good, accentText);
    EXPECT_EQ(onAccent, onBoard);
    EXPECT_EQ(Tone("#123456"), Tone("#123456", "#123456"));
}
