// Reading the update feed and choosing the best item: versions, the system requirements, feed
// order for equal versions, and documents that are not feeds.
#include "updates/UpdateFeed.h"

#include "TestEnv.h"
#include "UpdateTestSupport.h"

#include <QTimeZone>

namespace {

// Feeds hand-written XML to UpdateFeed::parse and hand-built items to UpdateFeed::best, and checks
// what comes back. The parse tests look at the two halves of the result, the error text and the
// list of items, since a readable feed can still lose single items. The choice tests skip XML:
// item() and twin() build the list, a table row adds the running build and the system version, and
// the chosen item is recognised by its archive address. This helper supplies the envelope that
// binds the prefix v, so a caller writes nothing but items.
QByteArray feed(const QByteArray& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" "
           "xmlns:v=\"https://vantrel.orvane.com/xml/update\"><channel><title>Vantrel</title>" +
           items + "</channel></rss>";
}

// The last element of the item is one the parser has no field for, so the test also shows that
// such an element neither sets the error nor costs the item.
TEST(UpdateFeed, ReadsEveryFieldOfAnItem) {
    const UpdateFeed::Parsed parsed = UpdateFeed::parse(feed(R"(
      <item>
        <title>Vantrel 1.4</title>
        <pubDate>Tue, 03 Mar 2026 10:00:00 +0000</pubDate>
        <v:version>142</v:version>
        <v:shortVersionString>1.4</v:shortVersionString>
        <v:minimumSystemVersion>12</v:minimumSystemVersion>
        <v:maximumSystemVersion>13.1</v:maximumSystemVersion>
        <v:releaseNotesLink>https://vantrel.orvane.com/release-notes/Vantrel-1.4.html</v:releaseNotesLink>
        <v:fullReleaseNotesLink>https://vantrel.orvane.com/history.html</v:fullReleaseNotesLink>
        <description><![CDATA[<h2>New</h2><ul><li>Faster</li></ul>]]></description>
        <enclosure url="https://vantrel.orvane.com/downloads/Vantrel-1.4.tar.xz" length="123456"
                   type="application/x-xz" v:edSignature="c2lnbmF0dXJl"/>
        <unknown>ignored</unknown>
      </item>)"));
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    // An ASSERT, because first() on an empty list is undefined and could end the whole test
    // program instead of failing this one test.
    ASSERT_EQ(parsed.items.size(), 1);
    const UpdateItem& item = parsed.items.first();
    EXPECT_EQ(item.title, "Vantrel 1.4");
    EXPECT_EQ(item.date, QDateTime(QDate(2026, 3, 3), QTime(10, 0), QTimeZone::utc()));
    EXPECT_EQ(item.version, "142");
    EXPECT_EQ(item.displayVersion, "1.4");
    EXPECT_EQ(item.minimumSystemVersion, "12");
    EXPECT_EQ(item.maximumSystemVersion, "13.1");
    EXPECT_EQ(item.releaseNotesURL, QUrl("https://vantrel.orvane.com/release-notes/Vantrel-1.4.html"));
    EXPECT_EQ(item.fullReleaseNotesURL, QUrl("https://vantrel.orvane.com/history.html"));
    // The CDATA section makes the markup plain character data, so the tags arrive as text and not
    // as child elements of the description.
    EXPECT_EQ(item.description, "<h2>New</h2><ul><li>Faster</li></ul>");
    EXPECT_EQ(item.archiveURL, QUrl("https://vantrel.orvane.com/downloads/Vantrel-1.4.tar.xz"));
    EXPECT_EQ(item.archiveLength, 123456);
    EXPECT_EQ(item.signature, "c2lnbmF0dXJl");
}

// An item needs little to be kept, and what it lacks shows in different ways: the date and the
// system limits are empty optionals, the length is -1, the signature is an empty text. A date that
// cannot be read counts as a missing one and does not drop the item.
TEST(UpdateFeed, DisplayVersionFallsBackToTheVersionAndMissingPartsStayEmpty) {
    const UpdateFeed::Parsed parsed = UpdateFeed::parse(feed(R"(
      <item><v:version>7</v:version><pubDate>not a date</pubDate><enclosure url="https://h/a.tar.xz"/></item>)"));
    ASSERT_EQ(parsed.items.size(), 1);
    const UpdateItem& item = parsed.items.first();
    EXPECT_EQ(item.displayVersion, "7");
    EXPECT_FALSE(item.date);
    EXPECT_FALSE(item.minimumSystemVersion);
    EXPECT_EQ(item.archiveLength, -1);
    EXPECT_TRUE(item.signature.isEmpty());
}

// The document is written out in full because feed() binds no second namespace. Names are matched
// by namespace as well as by local name, for elements (o:version against v:version) and for
// attributes (o:edSignature) alike.
TEST(UpdateFeed, ElementsOfAnotherNamespaceAreNotOurs) {
    const UpdateFeed::Parsed parsed = UpdateFeed::parse(
        "<rss version=\"2.0\" xmlns:o=\"https://elsewhere.example/ns\" "
        "xmlns:v=\"https://vantrel.orvane.com/xml/update\">"
        "<channel><item><o:version>999</o:version><v:version>5</v:version>"
        "<enclosure url=\"https://h/a\" length=\"1\" o:edSignature=\"theirs\"/></item></channel></rss>");
    ASSERT_EQ(parsed.items.size(), 1);
    EXPECT_EQ(parsed.items.first().version, "5");
    EXPECT_TRUE(parsed.items.first().signature.isEmpty());
}

// The first item lacks an enclosure and the second a version; the third has both and is kept. One
// bad item must not spoil the rest, so the list holds version 2 alone.
TEST(UpdateFeed, ItemsWithoutVersionOrEnclosureAreLeftOut) {
    const UpdateFeed::Parsed parsed = UpdateFeed::parse(feed(R"(
      <item><v:version>1</v:version></item>
      <item><enclosure url="https://h/a"/></item>
      <item><v:version>2</v:version><enclosure url="https://h/b"/></item>)"));
    ASSERT_EQ(parsed.items.size(), 1);
    EXPECT_EQ(parsed.items.first().version, "2");
}

TEST(UpdateFeed, DocumentsThatAreNotFeedsGiveAnError) {
    // The inputs fail for different reasons: broken XML, another root element, an end in the
    // middle of an item, a document type with an entity of its own, and a size one byte over the
    // limit.
    for (const QByteArray& bad : {QByteArray("not xml at all <"), QByteArray("<html><body/></html>"),
                                  QByteArray("<rss><channel><item>"), QByteArray(""),
                                  QByteArray("<!DOCTYPE rss [<!ENTITY a \"aaaa\">]><rss><channel/></rss>"),
                                  QByteArray(UpdateFeed::maxBytes + 1, ' ')}) {
        const UpdateFeed::Parsed parsed = UpdateFeed::parse(bad);
        // The message shows at most 60 bytes, because the oversized input would otherwise be
        // printed whole.
        EXPECT_FALSE(parsed.error.isEmpty()) << bad.left(60).toStdString();
        EXPECT_TRUE(parsed.items.isEmpty());
    }
}

UpdateItem item(const char* version, const char* display = nullptr,
                std::optional<QString> minimum = std::nullopt,
                std::optional<QString> maximum = std::nullopt) {
    UpdateItem i;
    i.version = version;
    i.displayVersion = display ? display : version;
    i.minimumSystemVersion = minimum;
    i.maximumSystemVersion = maximum;
    i.archiveURL = QUrl("https://h/" + QString(version));
    return i;
}

struct Choice {
    // Goes through rowName into the name of the test. Names must stay different after that step,
    // which turns characters other than letters and digits into "_"; googletest refuses
    // duplicates.
    const char* name;
    QList<UpdateItem> items;
    QString running;
    QString system;
    std::optional<QString> chosenURL; // the archive address of the chosen item
};

class BestItemTable : public ::testing::TestWithParam<Choice> {};

TEST_P(BestItemTable, Chooses) {
    const Choice& c = GetParam();
    const std::optional<UpdateItem> best = UpdateFeed::best(c.items, c.running, c.system);
    // A row without an address expects no choice at all, and must return here because the
    // comparison below reads both optionals.
    if (!c.chosenURL) {
        EXPECT_FALSE(best) << c.name;
        return;
    }
    ASSERT_TRUE(best) << c.name;
    EXPECT_EQ(best->archiveURL.toString(), *c.chosenURL) << c.name;
}

// Two items of equal version would get the same address from item(), and the row about feed order
// could not tell them apart.
UpdateItem twin(const char* version, const char* url) {
    UpdateItem i = item(version);
    i.archiveURL = QUrl(url);
    return i;
}

// In the first row the newest item stands in the middle, so taking the first or the last would
// fail. System limits filter before the newest is taken: on system 12, item 105 with minimum 13
// gives way to 104. Both limits include their own value, so 12 to 12 accepts system 12. The last
// two rows are about comparing builds: 101 beats 100 although its display version is 1.0, and
// 2.0b1 counts as older than 2.0.
INSTANTIATE_TEST_SUITE_P(
    Feeds, BestItemTable,
    ::testing::Values(
        Choice{"newest of several", {item("101"), item("103"), item("102")}, "100", "12", "https://h/103"},
        Choice{"nothing newer", {item("99"), item("100")}, "100", "12", std::nullopt},
        Choice{"empty feed", {}, "100", "12", std::nullopt},
        Choice{"equal versions: the earlier item",
               {twin("101", "https://h/first"), twin("101", "https://h/second")},
               "100",
               "12",
               "https://h/first"},
        Choice{"minimum above the system",
               {item("105", nullptr, "13"), item("104", nullptr, "12")},
               "100",
               "12",
               "https://h/104"},
        Choice{"maximum below the system",
               {item("105", nullptr, std::nullopt, "11"), item("104")},
               "100",
               "12",
               "https://h/104"},
        Choice{"requirements on the system's own version hold",
               {item("105", nullptr, "12", "12")},
               "100",
               "12",
               "https://h/105"},
        Choice{"every item needs another system",
               {item("105", nullptr, "13"), item("104", nullptr, std::nullopt, "11")},
               "100",
               "12",
               std::nullopt},
        Choice{"unknown system meets no requirement",
               {item("105", nullptr, "1"), item("104")},
               "100",
               "",
               "https://h/104"},
        Choice{"no running build: every item above 0", {item("1")}, "0", "12", "https://h/1"},
        Choice{
            "the build decides, not the display version", {item("101", "1.0")}, "100", "12", "https://h/101"},
        Choice{"pre-release build after its release is older", {item("2.0b1")}, "2.0", "12", std::nullopt}),
    rowName<Choice>);

} // namespace
