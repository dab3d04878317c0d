/*
 * Checks how ReleaseNotes turns an HTML page into headed lists of Markdown items. A table of small
 * pages fixes the rules one by one, and further tests cover the inner text alone and pages of
 * several megabytes. The last test builds random pages and compares parse with a plain version
 * written here. Both versions use ReleaseNotes::markdown, so that comparison covers finding,
 * grouping and escaping, while the inner text rests on the other tests.
 */
#include "TestEnv.h"

#include "records/ReleaseNotes.h"

namespace ReleaseNotes {
// Lets GoogleTest print a section readably in a failure. It has to be in the namespace of Section,
// because that is where the lookup by argument type searches.
inline void PrintTo(const Section& s, std::ostream* os) {
    *os << "{\"" << s.heading.toStdString() << "\": " << s.items.join(" | ").toStdString() << "}";
}
// Found through the element type: the namespace of a template argument is searched too.
inline void PrintTo(const QList<Section>& list, std::ostream* os) {
    for (const Section& s : list) PrintTo(s, os);
}
} // namespace ReleaseNotes

using Section = ReleaseNotes::Section;

namespace {

struct PageCase {
    const char* what;
    const char* html;
    QList<Section> sections;
};

// Shows a failing case by its description.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.what; }

class ReleaseNotesParse : public ::testing::TestWithParam<PageCase> {};

} // namespace

TEST_P(ReleaseNotesParse, GivesHeadedLists) {
    EXPECT_EQ(ReleaseNotes::parse(QString::fromUtf8(GetParam().html)), GetParam().sections);
}

// In "nearest closing tag", the first <li> ends at the first </Li>: the inner <LI> is removed as a
// tag and c falls outside, giving "ab". An unclosed item likewise swallows a heading up to the
// next </li>. In "***" the first two asterisks are a bold marker and the third is escaped. In the
// last page the literal is split after \x01 because b is a hex digit and would be read as part of
// the escape.
INSTANTIATE_TEST_SUITE_P(Pages, ReleaseNotesParse, ::testing::Values(
    PageCase {"no body: whole page", "<h2>New</h2><ul><li>One</li></ul>", {{"New", {"One"}}}},
    PageCase {"head ignored",
              "<html><head><title><li>Not me</li></title></head><BODY class=x><h2>New</h2><li>One</li></body>",
              {{"New", {"One"}}}},
    PageCase {"upper-case li with strong", "<UL><LI class=\"a\">Faster <strong>uploads</strong></LI></UL>",
              {{"", {"Faster **uploads**"}}}},
    PageCase {"markdown characters escaped", "<li>snake_case [link] a*b `c` ~d \\e</li>",
              {{"", {"snake\\_case \\[link\\] a\\*b \\`c\\` \\~d \\\\e"}}}},
    PageCase {"bold heading is plain", "<h2>What's <b>new</b></h2><li>x</li>", {{"What's new", {"x"}}}},
    PageCase {"entities for < and >", "<li>a &lt;tag&gt; &amp;lt; here</li>", {{"", {"a \\<tag> \\< here"}}}},
    PageCase {"empty and tag-only items", "<h2>H</h2><li></li><li> <img src=x> </li><li>kept</li>", {{"H", {"kept"}}}},
    PageCase {"items before the first heading",
              "<li>a</li><li>b</li><li>c</li><h2>New</h2><li>d</li><li>e</li>",
              {{"", {"a", "b", "c"}}, {"New", {"d", "e"}}}},
    PageCase {"heading without items", "<h2>One</h2><h2>Two</h2><li>x</li>", {{"One", {}}, {"Two", {"x"}}}},
    PageCase {"empty heading skipped", "<h2>A</h2><li>x</li><h2> </h2><li>y</li>", {{"A", {"x", "y"}}}},
    PageCase {"nothing", "<p>Just a paragraph</p><h3>Other</h3>", {}},
    PageCase {"empty page", "", {}},
    PageCase {"other tags removed, links kept as text",
              "<li>See <a href=\"https://x\">the <em>guide</em></a>&hellip; &ldquo;q&rdquo; &rsquo;s&#39;</li>",
              {{"", {"See the guide\u2026 \u201Cq\u201D \u2019s'"}}}},
    PageCase {"white space collapsed", "<li>\n  two\t\n words&nbsp;here\n</li>", {{"", {"two words here"}}}},
    PageCase {"link element is not li", "<link rel=x><li>y</li><lix>z</lix>", {{"", {"y"}}}},
    PageCase {"nearest closing tag, mixed case", "<li>a<LI>b</Li>c</li>", {{"", {"ab"}}}},
    PageCase {"item spans lines", "<li>first\nsecond</li>", {{"", {"first second"}}}},
    PageCase {"unclosed item then closed", "<li>open <h2>Head</h2><li>x</li>", {{"", {"open Headx"}}}},
    PageCase {"closing bold with blanks", "<li>< b >bold< / b ></li>", {{"", {"**bold**"}}}},
    PageCase {"bold tag must end its name", "<li><br>line<bdi>x</bdi></li>", {{"", {"linex"}}}},
    PageCase {"double asterisks stay bold markers", "<li>2**3 and *one* ***</li>", {{"", {"2**3 and \\*one\\* **\\*"}}}},
    PageCase {"U+0001 reads as a bold marker", "<li>a\x01" "b</li>", {{"", {"a**b"}}}}));

TEST(ReleaseNotes, MarkdownOfInnerHtml) {
    // An entity is not decoded again by its own rule: &amp;amp; ends as &amp;. The next line
    // differs because &amp; is decoded before &lt;, so &amp;lt; goes on to become "<".
    EXPECT_EQ(ReleaseNotes::markdown("  <B>Bold</B> &amp;amp; <i>it</i>  "), "**Bold** &amp; it");
    EXPECT_EQ(ReleaseNotes::markdown("a &amp;lt; b"), "a < b");
    EXPECT_EQ(ReleaseNotes::markdown("x &#8212; &copy;"), "x &#8212; &copy;");
    EXPECT_EQ(ReleaseNotes::markdown("<strong class=\"y\">s</STRONG>"), "**s**");
    EXPECT_EQ(ReleaseNotes::markdown("1 < 2 and 3 > 2"), "1 2");   // "< 2 and 3 >" reads as a tag
    // Without a ">" there is no tag, so the text stays whole.
    EXPECT_EQ(ReleaseNotes::markdown("unclosed <b and more"), "unclosed <b and more");
}

// Pages of several megabytes, ordinary and malformed, are parsed whole: the malformed ones would take
// hours if every "<" made the expression scan the rest of the page.
TEST(ReleaseNotes, MultiMegabytePages) {
    QString big = "<body><h2>Big</h2>";
    for (int i = 0; i < 60000; ++i) big += QString("<li>Item <b>%1</b> with some text</li>\n").arg(i);
    const auto sections = ReleaseNotes::parse(big);
    ASSERT_EQ(sections.size(), 1);
    EXPECT_EQ(sections[0].items.size(), 60000);
    EXPECT_EQ(sections[0].items.last(), "Item **59999** with some text");

    // 1048576 repeats. Openings that are never closed give no items, and a </li> does not close an
    // <h2>.
    const int n = 1 << 20;
    EXPECT_TRUE(ReleaseNotes::parse(QString("<li>").repeated(n)).isEmpty());
    EXPECT_TRUE(ReleaseNotes::parse(QString("<li ").repeated(n)).isEmpty());
    EXPECT_TRUE(ReleaseNotes::parse(QString("<h2>x").repeated(n) + "</li>").isEmpty());
    const auto oneHugeItem = ReleaseNotes::parse("<li>" + QString("<<b ").repeated(n) + "end></li>");
    ASSERT_EQ(oneHugeItem.size(), 1);
    // The first "<" is followed by another "<", so it stays as text and is escaped. The second one
    // starts a <b tag that runs to the single ">" at the end, and that whole stretch becomes one
    // bold marker.
    EXPECT_EQ(oneHugeItem[0].items, QStringList {"\\<**"});
    const auto tagless = ReleaseNotes::parse("<li>" + QString("<").repeated(4 * n) + "</li>");
    ASSERT_EQ(tagless.size(), 1);
    EXPECT_EQ(tagless[0].items[0].size(), 8 * n);   // every "<" kept, escaped
    const auto longText = ReleaseNotes::parse("<li>" + QString("word ").repeated(n) + "</li><li>x</li>");
    ASSERT_EQ(longText.size(), 1);
    EXPECT_EQ(longText[0].items.size(), 2);
    EXPECT_TRUE(ReleaseNotes::parse(QString("<body").repeated(n)).isEmpty());
}

// The parser, written out directly with the page expression applied left to right, on short pages
// made of the fragments that matter; the real one, which skips hopeless places, must agree on every page.
TEST(ReleaseNotes, AgreesWithThePlainExpression) {
    // The \b keeps <lix> and <link> out, \1 makes an element close with its own name in either
    // case, and the lazy middle stops at the nearest such tag, across line breaks.
    static const QRegularExpression element(R"(<(h2|li)\b[^>]*>(.*?)</\1>)",
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::DotMatchesEverythingOption);
    const auto reference = [](const QString& html) {
        const qsizetype body = html.indexOf("<body", 0, Qt::CaseInsensitive);
        const QString page = body >= 0 ? html.mid(body) : html;
        QList<Section> sections;
        QString heading;
        QStringList items;
        for (auto it = element.globalMatch(page); it.hasNext();) {
            const auto match = it.next();
            const QString text = ReleaseNotes::markdown(match.captured(2));
            // Skips an empty heading as well as an empty item, so items after a blank <h2> still
            // go under the heading before it.
            if (text.isEmpty()) continue;
            if (match.captured(1).toLower() == "h2") {
                // A heading closes the section before it. The test keeps an empty, nameless
                // section from being added ahead of the first heading.
                if (!heading.isEmpty() || !items.isEmpty()) sections.append({heading, items});
                heading = QString(text).remove("**");
                items.clear();
            } else {
                // Bold markers hide behind U+0001 while single asterisks are escaped: "a**b*c"
                // becomes "a**b\*c". The backslash must be first in the list below, or it would
                // double the ones added for the other characters.
                QString item = QString(text).replace("**", QString(QChar(1)));
                for (const char* c : {"\\", "`", "*", "_", "[", "]", "<", "~"}) item.replace(c, QString("\\") + c);
                items.append(item.replace(QChar(1), "**"));
            }
        }
        if (!heading.isEmpty() || !items.isEmpty()) sections.append({heading, items});
        return sections;
    };
    const QStringList fragments = {"<li>", "</li>", "<LI class=a>", "</Li>", "<h2>", "</h2>", "<H2 >", "</H2>", "<lix>",
                                "<li", "<h2", ">", "<", "</", "x", " ", "\n", "<b>", "</b>", "**", "_", "<body>",
                                "&lt;", "&amp;"};
    quint32 seed = 54321;
    // The fixed seed makes a failing round repeat exactly. The product wraps at 32 bits, and the
    // low 8 bits are dropped because in such a generator they repeat after short cycles.
    const auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    for (int round = 0; round < 20000; ++round) {
        QString page;
        const int count = 1 + int(next() % 14);
        // Pages have 1 to 14 fragments, and loose pieces such as "<li" and ">" can join into tags
        // or leave broken ones.
        for (int i = 0; i < count; ++i) page += fragments.at(int(next() % fragments.size()));
        ASSERT_EQ(ReleaseNotes::parse(page), reference(page)) << "for " << page.toStdString();
    }
}
