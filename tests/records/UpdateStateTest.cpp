/*
 * Checks the words and rules of the update values with plain calls and fixed inputs. The two
 * wording checks are tables: each row goes through one parameterized test, so a new case needs
 * only a new row. The other tests look at default state, equality and the way one automation
 * switch depends on another. Time, locale and zone are passed in for the last-check line, so its
 * result does not hang on the computer's own clock or settings.
 */
#include "TestEnv.h"

#include "records/UpdateState.h"

namespace {

using A = UpdateAvailability;

struct LineCase {
    A availability;
    bool checking;
    bool failed;
    // UTF-8 text, as some rows hold an ellipsis; the test decodes it with fromUtf8 before
    // comparing.
    const char* line;
};

class StatusLine : public ::testing::TestWithParam<LineCase> {};

} // namespace

TEST_P(StatusLine, WordsTheState) {
    const LineCase c = GetParam();
    EXPECT_EQ(c.availability.statusLine(c.checking, c.failed), QString::fromUtf8(c.line));
}

// The rows fix an order of precedence. A running check hides everything else, then a known answer
// hides a failure, and only the unknown state reports one: available("1.4") with failed set still
// reads "v1.4 is available."
INSTANTIATE_TEST_SUITE_P(Cases, StatusLine, ::testing::Values(
    LineCase {A::available("1.4"), true, false, "Checking…"},
    LineCase {A::upToDate(), true, true, "Checking…"},
    LineCase {A::unknown(), true, true, "Checking…"},
    LineCase {A::available("1.4"), false, true, "v1.4 is available."},
    LineCase {A::upToDate(), false, true, "You're up to date."},
    LineCase {A::unknown(), false, false, "Not checked yet."},
    LineCase {A::unknown(), false, true, "The update server could not be reached."}));

TEST(UpdateAvailability, OfferedMenuRowAndSymbol) {
    const A available = A::available("2.0.1");
    EXPECT_EQ(available.offered(), QString("2.0.1"));
    // Fatal on purpose: the next lines dereference the optional, which must not happen when it is
    // empty.
    ASSERT_TRUE(available.menuRow().has_value());
    EXPECT_EQ(available.menuRow()->title, "v2.0.1 Available");
    EXPECT_EQ(available.menuRow()->subtitle, QString::fromUtf8("Click to learn more\u2026"));
    EXPECT_TRUE(available.menuRow()->subtitle.endsWith(QChar(0x2026)));   // one character, not three dots
    for (const A& other : {A::upToDate(), A::unknown()}) {
        EXPECT_FALSE(other.offered().has_value());
        EXPECT_FALSE(other.menuRow().has_value());
    }
    EXPECT_EQ(available.symbol(), "arrow.down.circle");
    EXPECT_EQ(A::upToDate().symbol(), "checkmark.circle");
    EXPECT_EQ(A::unknown().symbol(), "arrow.triangle.2.circlepath");
    EXPECT_EQ(A::available("1"), A::available("1"));
    EXPECT_NE(A::available("1"), A::available("2"));
    EXPECT_NE(A::unknown(), A::upToDate());
}

TEST(UpdateStatus, StartsUnknownIdleAndUnableToUpdate) {
    const UpdateStatus status;
    EXPECT_EQ(status.availability, A::unknown());
    EXPECT_FALSE(status.checking);
    EXPECT_FALSE(status.failed);
    EXPECT_FALSE(status.lastChecked.has_value());
    EXPECT_FALSE(status.canUpdate);
    // A time of zero seconds still counts as a check, so it must differ from no time at all.
    // Resetting it makes the copy equal again, which shows that no other field changed.
    UpdateStatus changed = status;
    changed.lastChecked = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    EXPECT_NE(changed, status);
    changed.lastChecked.reset();
    EXPECT_EQ(changed, status);
}

TEST(UpdateAutomation, EffectiveValuesNeedChecksOn) {
    // Counts through all eight switch settings: 4 stands for checks, 2 for download, 1 for
    // install. With bits at 6, checks and download are on and install is off, so the install is
    // held at quit; with 3, checks are off and all three results are false.
    for (int bits = 0; bits < 8; ++bits) {
        const UpdateAutomation a {bool(bits & 4), bool(bits & 2), bool(bits & 1)};
        SCOPED_TRACE(bits);
        EXPECT_EQ(a.downloadEffective(), a.checks && a.download);
        EXPECT_EQ(a.installEffective(), a.checks && a.download && a.install);
        EXPECT_EQ(a.holdsInstallAtQuit(), a.checks && a.download && !a.install);
        if (!a.checks) {
            EXPECT_FALSE(a.downloadEffective() || a.installEffective() || a.holdsInstallAtQuit());
        }
    }
    // The extra parentheses are needed because the preprocessor would split the braced list at its
    // commas into several macro arguments.
    EXPECT_FALSE((UpdateAutomation {true, true, true}).holdsInstallAtQuit());
    EXPECT_TRUE((UpdateAutomation {true, true, false}).holdsInstallAtQuit());
}

// --- The last-check line, with a fixed locale and time zone ---------------------------------------

namespace {

struct CheckCase {
    const char* locale;
    const char* zone;
    const char* now;          // ISO 8601 in UTC
    const char* lastChecked;  // ISO 8601 in UTC, or null for none
    const char* line;
};

class LastCheckLine : public ::testing::TestWithParam<CheckCase> {};

// The trailing Z in the text makes the result a UTC time, so the computer's own zone plays no
// part.
QDateTime utc(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

} // namespace

TEST_P(LastCheckLine, WordsTheDay) {
    const CheckCase c = GetParam();
    const std::optional<QDateTime> last = c.lastChecked ? std::optional(utc(c.lastChecked)) : std::nullopt;
    const QString line = A::lastCheckLine(last, utc(c.now), QLocale(QString::fromLatin1(c.locale)),
                                          QTimeZone(QByteArray(c.zone)));
    // Some locale data put a narrow no-break space before AM/PM; compare with plain blanks.
    EXPECT_EQ(QString(line).replace(QChar(0x202F), ' '), QString::fromUtf8(c.line));
}

// Days are calendar days, not spans of 24 hours: 23:59 seen from 00:10, eleven minutes later, is
// already "Yesterday". Two days back, or a time on the following day, gives a date instead.
INSTANTIATE_TEST_SUITE_P(Cases, LastCheckLine, ::testing::Values(
    CheckCase {"en_US", "UTC", "2026-03-02T12:00:00Z", nullptr, "Never checked"},
    CheckCase {"en_US", "UTC", "2026-03-02T12:00:00Z", "2026-03-02T09:15:00Z", "Last check: Today, 9:15 AM"},
    CheckCase {"en_US", "UTC", "2026-03-02T00:10:00Z", "2026-03-01T23:59:00Z", "Last check: Yesterday, 11:59 PM"},
    CheckCase {"en_US", "UTC", "2026-03-03T12:00:00Z", "2026-03-01T09:15:00Z", "Last check: Mar 1, 9:15 AM"},
    CheckCase {"en_US", "UTC", "2026-03-03T12:00:00Z", "2026-03-04T09:15:00Z", "Last check: Mar 4, 9:15 AM"},
    // Days are those of the injected zone: 23:30 UTC on the 1st is the 2nd in Berlin.
    CheckCase {"en_US", "Europe/Berlin", "2026-03-02T12:00:00Z", "2026-03-01T23:30:00Z", "Last check: Today, 12:30 AM"},
    CheckCase {"en_US", "America/New_York", "2026-03-02T12:00:00Z", "2026-03-02T03:00:00Z", "Last check: Yesterday, 10:00 PM"},
    // Across the spring change of clocks in New York (8 March 2026).
    CheckCase {"en_US", "America/New_York", "2026-03-08T12:00:00Z", "2026-03-08T04:30:00Z", "Last check: Yesterday, 11:30 PM"},
    CheckCase {"de_DE", "Europe/Berlin", "2026-03-05T12:00:00Z", "2026-03-01T08:15:00Z", "Last check: 1. März, 09:15"},
    CheckCase {"en_GB", "UTC", "2026-03-05T12:00:00Z", "2026-03-01T21:05:00Z", "Last check: 1 Mar, 21:05"},
    CheckCase {"ja_JP", "Asia/Tokyo", "2026-03-05T12:00:00Z", "2026-03-01T00:15:00Z", "Last check: 3月1日, 9:15"},
    CheckCase {"C", "UTC", "2026-03-02T12:00:00Z", "2026-03-02T09:15:07Z", "Last check: Today, 09:15"}));
