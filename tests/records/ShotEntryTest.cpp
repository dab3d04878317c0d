/*
 * Checks how a log entry becomes one JSON line and is read back, and what is worked out from an
 * entry: the address of its kept copy, its failed destinations, whether it reached any, and its
 * caption. Many decoding cases start from one small valid line, which with() extends, without()
 * shortens or a replace spoils, so that a refusal can be traced to one change. Entries are
 * compared as whole values, and a failure prints them as JSON.
 */
#include "ShotEntryPrint.h"
#include "TestEnv.h"

#include "records/Delivery.h"
#include "records/Shot.h"
#include "records/ShotEntry.h"

#include <QJsonDocument>
#include <QTimeZone>

namespace {

// The text needs a Z or an offset. Without one, Qt reads it as local time and the result would
// depend on the machine.
QDateTime utc(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

Shot picture() {
    Shot s;
    s.id = "6F0C1F7E-3A52-4C1B-9C39-0A1B2C3D4E5F";
    s.url = "/tmp/Shot.png";
    s.capturedAt = utc("2025-03-14T09:26:50Z");
    // Fractions show that an entry cuts down and does not round: 1439.9 becomes 1439 and 899.6
    // becomes 899.
    s.pixelSize = QSizeF(1439.9, 899.6);
    s.bytes = 250'000;
    return s;
}

// The smallest line that decodes; cases below add or spoil one member.
const char* const minimal =
    R"({"id":"A","capturedAt":"2025-03-14T09:26:50Z","routedAt":"2025-03-14T09:26:53Z",)"
    R"("pixelWidth":10,"pixelHeight":20,"bytes":30,"deliveries":[],"dismissed":false})";

// Cuts off the closing brace and adds the text as it stands, so `member` is one or more complete
// "key":value pairs without a leading comma. Nothing checks it, which lets cases add values of the
// wrong type.
QByteArray with(const char* member) {
    QByteArray line(minimal);
    line.chop(1);
    return line + "," + member + "}";
}

// Cuts one member out of the minimal line by scanning from its key to the comma or brace that ends
// its value. The key must be in the line. Strings are not parsed and only square brackets are
// counted, which is enough because no text value in the minimal line holds a comma, brace or
// bracket.
QByteArray without(const char* key) {
    QByteArray line(minimal);
    const QByteArray needle = QByteArray("\"") + key + "\":";
    const qsizetype at = line.indexOf(needle);
    qsizetype end = at + needle.size();
    int depth = 0;
    // Inside a list a comma or brace does not end the value; the scan goes on until the bracket is
    // closed.
    while (depth > 0 || (line[end] != ',' && line[end] != '}')) {
        if (line[end] == '[') ++depth;
        if (line[end] == ']') --depth;
        ++end;
    }
    // One comma has to go with the member. For "id" the scan ends at the comma at index 9, so
    // indexes 1 to 9 go. For "dismissed", the last member, it ends at the brace, so the cut starts
    // one earlier and takes the comma before the key.
    line.remove(line[end] == ',' ? at : at - 1, end - at + 1);
    return line;
}

} // namespace

TEST(ShotEntryTest, PictureEntryWritesTableOrderWithoutRecordingMembers) {
    // The ninth argument is textCopied. The three empty optionals before it must leave no trace in
    // the JSON.
    ShotEntry e(picture(), utc("2025-03-14T09:26:53Z"), QString("Shot.png"),
                {Delivery(DestinationKind::folder, true, QString("ok")),
                 Delivery(DestinationKind::link, false, std::nullopt, QString("Could not reach https://x/y."),
                          QString("NSURLErrorDomain -1009"))},
                false, std::nullopt, std::nullopt, std::nullopt, true);
    EXPECT_EQ(e.pixelWidth, 1439);
    EXPECT_EQ(e.pixelHeight, 899);
    // A picture leaves isMovie empty instead of storing false, which keeps the member out of its
    // line.
    EXPECT_EQ(e.isMovie, std::nullopt);
    // Comparing all the bytes pins the order of the members, the slashes written as \/ and the
    // absence of empty optionals. The shot's url is not written at all.
    EXPECT_EQ(
        e.toJson(),
        QByteArray(R"({"id":"6F0C1F7E-3A52-4C1B-9C39-0A1B2C3D4E5F","capturedAt":"2025-03-14T09:26:50Z",)"
                   R"("routedAt":"2025-03-14T09:26:53Z","pixelWidth":1439,"pixelHeight":899,"bytes":250000,)"
                   R"("recentName":"Shot.png","deliveries":[{"kind":"folder","ok":true,"detail":"ok"},)"
                   R"({"kind":"link","ok":false,"error":"Could not reach https:\/\/x\/y.",)"
                   R"("code":"NSURLErrorDomain -1009"}],"dismissed":false,"textCopied":true})"));
}

TEST(ShotEntryTest, RecordingEntryCarriesIsMovieAndDuration) {
    Shot s = picture();
    s.isMovie = true;
    s.duration = 12.345678901234567;
    const ShotEntry e(s, utc("2025-03-14T09:26:53Z"), std::nullopt, {}, true);
    EXPECT_EQ(e.isMovie, true);
    const QByteArray json = *e.toJson();
    // The text ends with the closing brace, so duration must come last. All 17 digits are needed
    // for the entry read back below to equal this one exactly.
    EXPECT_TRUE(json.contains(R"("dismissed":true,"isMovie":true,"duration":12.345678901234567})"))
        << json.constData();
    EXPECT_EQ(ShotEntry::fromJson(json), e);

    // A recording of unknown length leaves the key out; it does not write null or zero.
    s.duration.reset();
    EXPECT_FALSE(
        ShotEntry(s, utc("2025-03-14T09:26:53Z"), std::nullopt, {}, false).toJson()->contains("duration"));
}

TEST(ShotEntryTest, EveryFieldSurvivesARoundTrip) {
    // The first name holds a slash, so it is written but dropped on reading, and the entry could
    // not compare equal. The second name keeps the quote, the backslash, a control character and a
    // letter outside ASCII, but no slash.
    ShotEntry e(picture(), utc("2025-03-14T09:26:53Z"), QString("Shot \"1\"/\\é\n.png"),
                {Delivery(DestinationKind::icloud, true, QString(""))}, false, utc("2025-03-15T00:00:00Z"),
                true, true, true, true);
    // 0.1 has no exact binary form, so the round trip holds only if enough digits are written to
    // give the same double again.
    e.duration = 0.1;
    EXPECT_EQ(ShotEntry::fromJson(*e.toJson())->recentName, std::nullopt)
        << "a name with a slash is no kept copy";
    e.recentName = QString("Shot \"1\" \\é\t.png");
    EXPECT_EQ(ShotEntry::fromJson(*e.toJson()), e);
}

TEST(ShotEntryTest, DurationThatIsNotFiniteCannotBeWritten) {
    ShotEntry e(picture(), utc("2025-03-14T09:26:53Z"), std::nullopt, {}, false);
    // JSON has no way to write infinity. The whole entry is refused; it is not written with the
    // duration left out.
    e.duration = std::numeric_limits<double>::infinity();
    EXPECT_EQ(e.toJson(), std::nullopt);
}

// The name becomes part of the test's name, so GoogleTest needs it to be unique and made of
// letters, digits or underscores.
struct DecodeCase {
    const char* name;
    QByteArray line;
    bool decodes;
};

class ShotEntryDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Looks only at whether the line decodes; the values read are checked in the tests around it.
TEST_P(ShotEntryDecodeTest, DecodesOnlyCompleteWellTypedLines) {
    EXPECT_EQ(ShotEntry::fromJson(GetParam().line).has_value(), GetParam().decodes)
        << GetParam().line.constData();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ShotEntryDecodeTest,
    ::testing::Values(
        DecodeCase{"minimal", minimal, true},
        DecodeCase{"extraMember", with(R"("fromLater":{"x":[1,2]})"), true},
        DecodeCase{"membersInAnyOrder",
                   R"({"dismissed":true,"deliveries":[],"bytes":1,"pixelHeight":2,"pixelWidth":3,)"
                   R"("routedAt":"2025-03-14T09:26:53Z","capturedAt":"2025-03-14T09:26:50Z","id":"B"})",
                   true},
        DecodeCase{
            "blanksAndOffset",
            R"( { "id" : "A", "capturedAt":"2025-03-14T10:26:50+01:00", "routedAt":"2025-03-14T09:26:53Z",)"
            R"( "pixelWidth":1.0e1, "pixelHeight":20, "bytes":30, "deliveries":[ ], "dismissed":false } )",
            true},
        DecodeCase{"nullOptionals", with(R"("recentName":null,"duration":null,"isMovie":null)"), true},
        DecodeCase{"flagsFalse", with(R"("isPrivate":false,"markedUp":false)"), true},
        DecodeCase{"noDismissed", without("dismissed"), false}, DecodeCase{"noId", without("id"), false},
        DecodeCase{"noDeliveries", without("deliveries"), false},
        DecodeCase{"noBytes", without("bytes"), false},
        DecodeCase{"fractionalSeconds", QByteArray(minimal).replace("09:26:53Z", "09:26:53.5Z"), false},
        DecodeCase{"dateWithoutZone", QByteArray(minimal).replace("09:26:53Z", "09:26:53"), false},
        DecodeCase{"widthNotWhole", QByteArray(minimal).replace("\"pixelWidth\":10", "\"pixelWidth\":6.5"),
                   false},
        DecodeCase{"bytesAsText", QByteArray(minimal).replace("\"bytes\":30", "\"bytes\":\"30\""), false},
        DecodeCase{"dismissedAsNumber", QByteArray(minimal).replace("\"dismissed\":false", "\"dismissed\":0"),
                   false},
        DecodeCase{"deliveriesNotArray", QByteArray(minimal).replace("[]", "{}"), false},
        DecodeCase{"knownKind", QByteArray(minimal).replace("[]", R"([{"kind":"link","ok":true}])"), true},
        DecodeCase{"unknownKind", QByteArray(minimal).replace("[]", R"([{"kind":"iCloud","ok":true}])"),
                   false},
        DecodeCase{"deliveryWithoutOk", QByteArray(minimal).replace("[]", R"([{"kind":"link"}])"), false},
        DecodeCase{"detailAsNumber",
                   QByteArray(minimal).replace("[]", R"([{"kind":"link","ok":true,"detail":1}])"), false},
        DecodeCase{"flagAsText", with(R"("isMovie":"true")"), false},
        DecodeCase{"durationAsText", with(R"("duration":"12")"), false},
        DecodeCase{"deletedAtNotADate", with(R"("deletedAt":"yesterday")"), false},
        DecodeCase{"torn", QByteArray(minimal).left(60), false},
        DecodeCase{"notUtf8", QByteArray(minimal).replace("\"A\"", "\"\xff\xfe\""), false},
        DecodeCase{"array", "[1,2]", false}, DecodeCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShotEntryTest, OptionalMembersReadBackAsWritten) {
    // An optional flag has three states: false in the line stays false, and a missing one stays
    // empty. The duration 3, written without a fraction, reads as 3.0.
    const ShotEntry e = *ShotEntry::fromJson(with(R"("isPrivate":false,"textCopied":true,"duration":3)"));
    EXPECT_EQ(e.isPrivate, false);
    EXPECT_EQ(e.textCopied, true);
    EXPECT_EQ(e.markedUp, std::nullopt);
    EXPECT_EQ(e.duration, 3.0);
    EXPECT_EQ(e.routedAt, utc("2025-03-14T09:26:53Z"));
}

// Each pair holds a JSON member and whether its name may stand for a kept copy.
class RecentNameTest : public TempFolders,
                       public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

// A bad recentName differs from other bad members: the line still decodes and only the name is
// dropped. The second half sets the same name directly on an entry, because recentURL() must
// refuse it without relying on the reader.
TEST_P(RecentNameTest, OnlyOnePlainFileNameIsAKeptCopy) {
    const auto [member, plain] = GetParam();
    const std::optional<ShotEntry> e = ShotEntry::fromJson(with(member));
    ASSERT_TRUE(e) << "a bad name still leaves a decodable entry";
    EXPECT_EQ(e->recentName.has_value(), plain);
    EXPECT_EQ(e->recentURL().has_value(), plain);

    // A name set in memory is checked too.
    ShotEntry copy = *e;
    copy.recentName =
        QJsonDocument::fromJson(QByteArray("{") + member + "}").object().value("recentName").toString();
    if (plain)
        EXPECT_EQ(copy.recentURL(), support() + "/Recent/" + *copy.recentName);
    else
        EXPECT_EQ(copy.recentURL(), std::nullopt);
}

// A name is refused when it is empty, is exactly "." or "..", or holds a slash or a null
// character. Two leading dots alone do no harm, so "..png" is kept.
INSTANTIATE_TEST_SUITE_P(Names, RecentNameTest,
                         ::testing::Values(std::pair{R"("recentName":"Shot 1.png")", true},
                                           std::pair{R"("recentName":"..png")", true},
                                           std::pair{R"("recentName":"..")", false},
                                           std::pair{R"("recentName":".")", false},
                                           std::pair{R"("recentName":"")", false},
                                           std::pair{R"("recentName":"..\/..\/.ssh\/id_rsa")", false},
                                           std::pair{R"("recentName":"\/etc\/passwd")", false},
                                           std::pair{R"("recentName":"a\u0000b")", false}));

TEST(ShotEntryTest, NoKeptCopyWithoutRecentName) {
    ShotEntry e(picture(), utc("2025-03-14T09:26:53Z"), std::nullopt, {}, false);
    EXPECT_EQ(e.recentURL(), std::nullopt);
}

// Deliveries are listed in the order they were made, and `failed` in the order the kinds are
// expected back.
struct FailedCase {
    std::vector<std::pair<DestinationKind, bool>> deliveries;
    QList<DestinationKind> failed;
};

class FailedKindsTest : public ::testing::TestWithParam<FailedCase> {};

TEST_P(FailedKindsTest, LatestDeliveryOfEachKindCounts) {
    ShotEntry e;
    for (const auto& [kind, ok] : GetParam().deliveries)
        e.deliveries.append(Delivery(kind, ok));
    EXPECT_EQ(e.failedKinds(), GetParam().failed);
}

using K = DestinationKind;
// A later success clears an earlier failure of the same kind, and a later failure undoes a
// success. Kinds come back in the order they first appear: in the last case Photos fails after the
// folder does, yet stands before it because its first delivery came earlier.
INSTANTIATE_TEST_SUITE_P(
    Walks, FailedKindsTest,
    ::testing::Values(FailedCase{{}, {}},
                      FailedCase{{{K::clipboard, true}, {K::link, false}, {K::link, true}}, {}},
                      FailedCase{{{K::link, true}, {K::link, false}}, {K::link}},
                      FailedCase{{{K::folder, false}, {K::photos, false}, {K::folder, true}}, {K::photos}},
                      FailedCase{
                          {{K::link, false}, {K::photos, true}, {K::folder, false}, {K::photos, false}},
                          {K::link, K::photos, K::folder}}));

TEST(ShotEntryTest, ReachedNoDestinationWhenNothingButTheClipboardTookIt) {
    struct Case {
        std::vector<std::pair<K, bool>> deliveries;
        bool none;
    };
    // The clipboard counts as a destination only when it was the only one tried. As soon as
    // another kind was tried as well, one of those has to have succeeded.
    const std::vector<Case> cases{
        {{}, true},                                         // sent nowhere (the backlog)
        {{{K::photos, false}, {K::link, false}}, true},     // every destination failed
        {{{K::clipboard, false}}, true},                    // the clipboard alone, and it failed
        {{{K::clipboard, true}, {K::photos, false}}, true}, // only the clipboard took it
        {{{K::clipboard, true}}, false},                    // the clipboard was all it was sent to
        {{{K::clipboard, true}, {K::photos, true}}, false}, // Photos keeps it
        {{{K::link, false}, {K::folder, true}}, false},     // the folder keeps it
        {{{K::photos, false}, {K::photos, true}}, false},   // a retry reached Photos
    };
    for (const Case& c : cases) {
        ShotEntry e;
        for (const auto& [kind, ok] : c.deliveries)
            e.deliveries.append(Delivery(kind, ok));
        EXPECT_EQ(e.reachedNoDestination(), c.none) << e.deliveries.size();
    }
}

TEST(ShotEntryTest, CaptionFollowsTheCardRule) {
    // The parts are duration, pixel size and file size, and a part that is not known is left out
    // with its separator. Sizes use steps of 1000: 3,400,000 bytes give 3.4 MB and 250,000 give
    // 250 KB.
    ShotEntry e;
    e.bytes = 3'400'000;
    e.pixelWidth = 1920;
    e.pixelHeight = 1080;
    e.duration = 12;
    EXPECT_EQ(e.caption(), QString::fromUtf8("0:12 · 1920 × 1080 · 3.4 MB"));
    e.duration.reset();
    e.bytes = 250'000;
    e.pixelWidth = 1440;
    e.pixelHeight = 900;
    EXPECT_EQ(e.caption(), QString::fromUtf8("1440 × 900 · 250 KB"));
    // The height is still 900, so one side of zero is enough to drop the pixel size.
    e.pixelWidth = 0;
    EXPECT_EQ(e.caption(), "250 KB");
    e.duration = 5;
    EXPECT_EQ(e.caption(), QString::fromUtf8("0:05 · 250 KB"));
}

TEST(DeliveryTest, WritesKindAndOkThenPresentTexts) {
    EXPECT_EQ(Delivery(DestinationKind::clipboard, true).toJson(),
              QByteArray(R"({"kind":"clipboard","ok":true})"));
    EXPECT_EQ(Delivery(DestinationKind::link, false, std::nullopt, QString("Timed out."), QString("timeout"))
                  .toJson(),
              QByteArray(R"({"kind":"link","ok":false,"error":"Timed out.","code":"timeout"})"));
    // Members may come in any order and x is ignored. The code has the same text as a kind, to
    // show that each value is taken by its key.
    const QJsonValue v =
        QJsonDocument::fromJson(R"({"code":"folder","ok":false,"kind":"folder","x":1})").object();
    EXPECT_EQ(Delivery::fromJson(v),
              Delivery(DestinationKind::folder, false, std::nullopt, std::nullopt, QString("folder")));
    // A bare string is no delivery, even when it spells a known kind.
    EXPECT_EQ(Delivery::fromJson(QJsonValue("folder")), std::nullopt);
}
