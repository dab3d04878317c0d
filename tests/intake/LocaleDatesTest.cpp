// The locale's words for today and yesterday, and its full date style.
#include "TestEnv.h"

#include "intake/LocaleDates.h"

namespace {

TEST(LocaleDatesTest, TodayAndYesterdayInTheLocalesOwnWords) {
    struct Case {
        const char* locale;
        int days;
        // An empty word stands for a day the locale has no name for: nine days back gives no text
        // instead of a made-up phrase.
        QString word;
    };
    for (const Case& c :
         {Case{"en_US", 0, QStringLiteral("Today")}, Case{"en_US", -1, QStringLiteral("Yesterday")},
          Case{"de_DE", 0, QStringLiteral("Heute")}, Case{"de_DE", -1, QStringLiteral("Gestern")},
          Case{"fr_FR", 0, QStringLiteral("Aujourd\u2019hui")}, Case{"en_US", -9, QString()}})
        EXPECT_EQ(LocaleDates::relativeDay(c.days, QLocale(QString::fromLatin1(c.locale))), c.word)
            << c.locale << c.days;
}

TEST(LocaleDatesTest, TheFullDateStyleNamesTheWeekday) {
    // The moment is built and formatted in the same zone, so the calendar day cannot shift between
    // the two. 26 February 2026 is a Thursday, and Style::none for the time keeps the hour out of
    // both texts.
    const QTimeZone zone("Europe/Berlin");
    const QDateTime noon(QDate(2026, 2, 26), QTime(12, 0), zone);
    EXPECT_EQ(
        LocaleDates::styled(noon, LocaleDates::Style::full, LocaleDates::Style::none, QLocale("en_US"), zone),
        QStringLiteral("Thursday, February 26, 2026"));
    EXPECT_EQ(
        LocaleDates::styled(noon, LocaleDates::Style::full, LocaleDates::Style::none, QLocale("de_DE"), zone),
        QStringLiteral("Donnerstag, 26. Februar 2026"));
}

} // namespace
