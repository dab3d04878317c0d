// Object names, public addresses, and the wording of refusals and failures.
#include "delivery/PhotosDestination.h"
#include "delivery/Router.h"
#include "delivery/S3Uploader.h"
#include "records/CoreError.h"

#include "TestEnv.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

// One answer of a bucket and the whole sentence it must become. The body may be XML, a web page,
// plain text or nothing.
struct RefusalCase {
    int status;
    const char* body;
    const char* sentence;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// The whole sentence is compared, so anything extra that slips in from the body fails as well.
TEST_P(Refusals, AreWordedInOneSentence) {
    EXPECT_EQ(S3Uploader::refusal(GetParam().status, QString::fromUtf8(GetParam().body)),
              QString::fromUtf8(GetParam().sentence));
}

// The code in the body picks the advice, not the status: 403 appears with three different
// sentences. A known code hides the bucket's own message, while an unknown one is shown with it,
// trimmed, as "Code: Message". The tag must be exactly <Code>; in lower case or with an attribute
// it does not count. Markup without a usable code leaves just the status, and plain text gives its
// first line that is not blank.
INSTANTIATE_TEST_SUITE_P(
    S3Wording, Refusals,
    ::testing::Values(
        RefusalCase{403, "<Error><Code>AccessDenied</Code></Error>",
                    "The bucket answered 403. The key is not allowed to write to this bucket."},
        RefusalCase{403, "<Error><Code>SignatureDoesNotMatch</Code><Message>x</Message></Error>",
                    "The bucket answered 403. The Access key or Secret key is wrong, or the Region does not match the bucket."},
        RefusalCase{403, "<Code>InvalidAccessKeyId</Code>",
                    "The bucket answered 403. The Access key or Secret key is wrong, or the Region does not match the bucket."},
        RefusalCase{403, "<Code>RequestTimeTooSkewed</Code>",
                    "The bucket answered 403. This computer's clock is off. Set the date and time automatically in the desktop's settings."},
        RefusalCase{404, "<Code>NoSuchBucket</Code>", "The bucket answered 404. There is no bucket by that name at this Endpoint."},
        RefusalCase{301, "<Code>PermanentRedirect</Code>",
                    "The bucket answered 301. The bucket lives in another region or at another Endpoint."},
        RefusalCase{400, "<Code>EntityTooLarge</Code>",
                    "The bucket answered 400. The file is larger than the bucket accepts in one upload."},
        RefusalCase{503, "<Code>SlowDown</Code>", "The bucket answered 503. The bucket asked for a pause. Try again in a moment."},
        RefusalCase{400, "<Error><Code>InvalidBucketName</Code><Message> The bucket is not valid </Message></Error>",
                    "The bucket answered 400. InvalidBucketName: The bucket is not valid"},
        RefusalCase{400, "<Code>Weird</Code>", "The bucket answered 400. Weird"},
        RefusalCase{400, "<code>accessdenied</code>", "The bucket answered 400."},
        RefusalCase{400, "<Code>   \n </Code>rest", "The bucket answered 400."},
        RefusalCase{400, "<Code id=\"1\">AccessDenied</Code>", "The bucket answered 400."},
        RefusalCase{502, "<html><body>Bad gateway</body></html>", "The bucket answered 502."},
        RefusalCase{500, "\n\n  \tInternal trouble here\t \nsecond line", "The bucket answered 500. Internal trouble here"},
        RefusalCase{500, "", "The bucket answered 500."}));

// A bucket's text reaches the card and the Shot Log through the refusal's sentence: control
// characters and the marks that turn the direction of the text never come with it.
TEST(S3Wording, RefusalsDropControlAndDirectionCharacters) {
    // The bodies are QStrings, unlike the char pointers in the tables, because some hold a NUL,
    // which would end a C string early.
    struct Case {
        QString body, sentence;
    };
    // Made from a QChar, since a literal turned into a QString stops at its first NUL.
    const QString nul(QChar(0));
    // What is removed leaves no gap, so "Weird" and "Code" join up, while a tab between words
    // becomes a space. Where a literal is split after \x1b, the next character is a hex digit,
    // which the compiler would otherwise read as part of the escape.
    const QList<Case> cases{
        {"<Code>Weird" + nul + "Code</Code><Message>Bell\aand\x1b[31mescape</Message>",
         "The bucket answered 400. WeirdCode: Bellandescape"},
        // Terminal sequences go whole, not only their ESC: colours, a window title, a link, a
        // character set and a saved cursor.
        {"\x1b[31mRED\x1b[0m and \x1b[1;4mbold\x1b[m", "The bucket answered 400. RED and bold"},
        {"\x1b]0;owned\x07Title\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "The bucket answered 400. Titlelink"},
        {"Red\x1b[0m \x1b(Bcharset \x1b" "7saved", "The bucket answered 400. Red charset saved"},
        // A string sequence without its end takes the rest of the text with it, as a terminal does.
        {"Before\x1bP+q544e", "The bucket answered 400. Before"},
        {QString::fromUtf8("<Code>Odd</Code><Message>\u202Egnp.exe\u202C and \u2067left\u2069 "
                           "\u200Fmarks\u200E\u061C</Message>"),
         "The bucket answered 400. Odd: gnp.exe and left marks"},
        {nul + "\x7F\x01Plain\u0081 text\tafter a tab\u202D",
         "The bucket answered 400. Plain text after a tab"},
        // The C1 forms of the same sequences go whole as well: CSI (U+009B), OSC (U+009D) up to its
        // terminator (U+009C) or BEL, DCS (U+0090), and a string left open to the end.
        {"\u009B31mRED\u009B0m and \u009B1;4mbold\u009Bm", "The bucket answered 400. RED and bold"},
        {"\u009D0;owned\u009CTitle \u009D8;;http://x\x07link \u0090+q54\x1b\\end",
         "The bucket answered 400. Title link end"},
        {"Before\u009Ftaken to the end", "The bucket answered 400. Before"},
        // Zero-width and other invisible characters, tag characters outside the first plane included.
        {QString::fromUtf8("<Code>Zero\u200Bwidth</Code><Message>join\u200C\u200Ders\u2060\u2061\u2062\u2063"
                           "\u2064 and\uFEFF marks\u00AD\U000E0041\U000E007F</Message>"),
         "The bucket answered 400. Zerowidth: joiners and marks"},
        // Only controls: nothing of the bucket's own is left to show.
        {nul + "\a\x1b\u202E", "The bucket answered 400."},
        {"<Code>" + nul + "\u202E</Code>", "The bucket answered 400."},
    };
    for (const Case& c : cases) {
        const QString sentence = S3Uploader::refusal(400, c.body);
        EXPECT_EQ(sentence, c.sentence) << c.body.toStdString();
        // And what a delivery shows of it.
        const QString shown = Router::words(CoreError(sentence, CoreError::Domain::Bucket, 1), DestinationKind::link);
        // Checked by code point, because a character such as U+E0041 is two surrogates in a
        // QString. Looking at each QChar would see only the surrogates' category and miss it. A
        // newline is a control character too, so this also requires the shown text to be one line.
        for (const char32_t point : shown.toUcs4()) {
            EXPECT_NE(QChar::category(point), QChar::Other_Control) << shown.toStdString();
            EXPECT_NE(QChar::category(point), QChar::Other_Format) << shown.toStdString();
        }
    }
}

// The limit counts characters, not bytes: "é" takes two bytes in UTF-8, so a cut at 120 bytes
// would leave only 60 of them. Nothing marks the cut, and no full stop is added at this stage.
TEST(S3Wording, LongPlainRefusalIsCutAt120Characters) {
    const QString line = QString(130, u'é');
    EXPECT_EQ(S3Uploader::refusal(500, line), "The bucket answered 500. " + QString(120, u'é'));
}

// A raw text and the sentence that oneLine() must make of it.
struct OneLineCase {
    const char* text;
    const char* line;
};

class OneLine : public ::testing::TestWithParam<OneLineCase> {};

TEST_P(OneLine, GivesOneShortSentence) {
    EXPECT_EQ(S3Uploader::oneLine(QString::fromUtf8(GetParam().text)), QString::fromUtf8(GetParam().line));
}

// The first line with something on it is used, up to the first "<", and gets a full stop unless it
// already ends in "!" or "?". If nothing is left, as with blank text or text that starts with a
// tag, a fixed sentence takes its place. The bytes E2 80 A8 are U+2028 in UTF-8, which counts as a
// line break, so the text after it is the first line.
INSTANTIATE_TEST_SUITE_P(S3Wording, OneLine,
                         ::testing::Values(OneLineCase{"", "The upload did not work."},
                                           OneLineCase{"   \t ", "The upload did not work."},
                                           OneLineCase{"<Error>x</Error>", "The upload did not work."},
                                           OneLineCase{"\n\r\n", "The upload did not work."},
                                           OneLineCase{"Stop!", "Stop!"},
                                           OneLineCase{"Really?", "Really?"},
                                           OneLineCase{"It broke", "It broke."},
                                           OneLineCase{"  first line \nsecond", "first line."},
                                           OneLineCase{"Before <b>bold</b>", "Before."},
                                           OneLineCase{"\xE2\x80\xA8 after a line separator", "after a line separator."}));

TEST(S3Wording, OneLineCutsLongTextWithAnEllipsisAndAFullStop) {
    // 200 characters are cut to 157, and the ellipsis and the full stop bring the result to 159.
    const QString out = S3Uploader::oneLine(QString(200, u'a'));
    EXPECT_EQ(out, QString(157, u'a') + QChar(0x2026) + ".");
    // Text of exactly 160 characters is not cut. The full stop comes on top, so the result may be
    // 161 long: the limit applies to the text before the stop is added.
    EXPECT_EQ(S3Uploader::oneLine(QString(160, u'a')), QString(160, u'a') + ".");
}

TEST(S3Wording, ObjectKeyHasPrefixLocalDateAndSixteenHexDigits) {
    // The key carries the local date and time, unlike the UTC stamp used for signing. Building the
    // moment in local time keeps the expected text the same in whatever time zone the test runs.
    const QDateTime when = QDateTime(QDate(2026, 3, 1), QTime(9, 15, 2), Qt::LocalTime);
    // Anchored at both ends, so a longer or shorter number, capital digits or anything after the
    // extension fails.
    const QRegularExpression hex16(QStringLiteral("^([0-9a-f]{16})\\.png$"));
    struct Case {
        QString prefix, start;
    };
    // Slashes around the prefix are evened out: none in front, one behind. A prefix of nothing but
    // slashes counts as no prefix, so the key never starts with "/".
    for (const Case& c : {Case{"", ""}, Case{"///", ""}, Case{"/a/b/", "a/b/"}, Case{"shots/", "shots/"}}) {
        const QString key = S3Uploader::objectKey(c.prefix, when, "png");
        const QString start = c.start + "2026-03-01-091502-";
        // Stops the test here if the start is wrong, because the next line cuts the key at that
        // length and would compare the wrong part.
        ASSERT_TRUE(key.startsWith(start)) << key.toStdString();
        EXPECT_TRUE(hex16.match(key.mid(start.size())).hasMatch()) << key.toStdString();
    }
    // Both keys have the same second and prefix, so only the hex digits can tell them apart.
    // Without that, two shots taken within one second would overwrite each other in the bucket.
    EXPECT_NE(S3Uploader::objectKey("", when, "png"), S3Uploader::objectKey("", when, "png"));
}

// Whitespace around the base and its closing slash go before the key is added, so no "//" appears.
// The slash inside the key still separates folders, while the space and "é" are encoded.
TEST(S3Wording, PublicUrlTrimsBaseAndEncodesKey) {
    const auto url = S3Uploader::publicURL("  https://cdn.example.com/shots/ \n", "a b/é.png");
    ASSERT_TRUE(url.has_value());
    // FullyEncoded is needed because toString() by default shows some escapes decoded, which would
    // hide whether the key was encoded.
    EXPECT_EQ(url->toString(QUrl::FullyEncoded), "https://cdn.example.com/shots/a%20b/%C3%A9.png");
    // A space inside the host cannot be trimmed away, so there is no address at all rather than a
    // broken one.
    EXPECT_FALSE(S3Uploader::publicURL("http://exa mple.com", "k").has_value());
}

// An error, the destination it happened at, and the sentence and code expected for it. The
// destination matters because the same kind of error can be worded around the place that failed.
struct WordsCase {
    CoreError error;
    DestinationKind kind;
    const char* sentence;
    const char* code;
};

class Words : public ::testing::TestWithParam<WordsCase> {};

// The two results are independent: the sentence may replace the error's own text, while the code
// still names its domain and number.
TEST_P(Words, AreTheDeliverySentenceAndCode) {
    EXPECT_EQ(Router::words(GetParam().error, GetParam().kind), QString::fromUtf8(GetParam().sentence));
    EXPECT_EQ(Router::code(GetParam().error), QString::fromUtf8(GetParam().code));
}

using D = CoreError::Domain;
// For the curl and errno codes that have a wording of their own, the error's text ("x", "gone",
// "full") must not appear. The cancelled request and EIO keep their text, the latter gaining a
// full stop, as does the bucket's "Internal trouble". The Photos sentence passes through
// unchanged, without one. The numbers in the codes are libcurl's result codes and the system's
// errno values, so CURLE_OPERATION_TIMEDOUT reads "curl 28" and ENOSPC "posix 28".
INSTANTIATE_TEST_SUITE_P(
    RouterWords, Words,
    ::testing::Values(
        WordsCase{S3Uploader::failure("The bucket answered 403. The key is not allowed to write to this bucket."),
                  DestinationKind::link, "The bucket answered 403. The key is not allowed to write to this bucket.",
                  "VantrelCore.S3Uploader.Failure 1"},
        WordsCase{S3Uploader::failure("The bucket answered 500. Internal trouble"), DestinationKind::link,
                  "The bucket answered 500. Internal trouble.", "VantrelCore.S3Uploader.Failure 1"},
        WordsCase{CoreError("x", D::Transport, CURLE_OPERATION_TIMEDOUT), DestinationKind::link,
                  "The bucket did not answer in time.", "curl 28"},
        WordsCase{CoreError("x", D::Transport, CURLE_COULDNT_RESOLVE_HOST), DestinationKind::link,
                  "The Endpoint's address was not found. Check it in Settings → Destinations.", "curl 6"},
        WordsCase{CoreError("x", D::Transport, CURLE_COULDNT_CONNECT), DestinationKind::link,
                  "The bucket could not be reached.", "curl 7"},
        WordsCase{CoreError("x", D::Transport, CURLE_PEER_FAILED_VERIFICATION), DestinationKind::link,
                  "The bucket's secure connection failed.", "curl 60"},
        WordsCase{CoreError("The request was cancelled.", D::Transport, CURLE_ABORTED_BY_CALLBACK), DestinationKind::link,
                  "The request was cancelled.", "curl 42"},
        WordsCase{CoreError("gone", D::Posix, ENOENT), DestinationKind::link, "The shot's file was not found.", "posix 2"},
        WordsCase{CoreError("no", D::Posix, EACCES), DestinationKind::icloud,
                  "iCloud Drive's folder cannot be written to. Check its permissions in Files.", "posix 13"},
        WordsCase{CoreError("ro", D::Posix, EROFS), DestinationKind::icloud, "iCloud Drive's folder is on a read-only disk.",
                  "posix 30"},
        WordsCase{CoreError("full", D::Posix, ENOSPC), DestinationKind::folder, "The disk is full.", "posix 28"},
        WordsCase{CoreError("Input/output error", D::Posix, EIO), DestinationKind::folder, "Input/output error.", "posix 5"},
        WordsCase{PhotosDestination::failure("Photos has no album by that name"), DestinationKind::photos,
                  "Photos has no album by that name", "VantrelCore.PhotosDestination.Failure 1"}));

// An exception that is not a CoreError has no domain or number, so its code is a fixed text. Its
// message is treated like other loose text: the first line is kept and closed with a full stop.
TEST(RouterWords, AnyOtherErrorIsItsTextInOneLine) {
    const std::runtime_error error("something odd\nwith details");
    EXPECT_EQ(Router::words(error, DestinationKind::link), "something odd.");
    EXPECT_EQ(Router::code(error), "std::exception 0");
}
