// A Shot Log row whose tags do not fit its text column, on a virtual X display: a Photos album with a
// long name and failed deliveries after it. Every tag stays inside the column (the long one cut at a
// word, with an ellipsis), the row is as tall as its lines of tags, and the failed ones show.
#include "LogPaneFixture.h"

#include "deck/Deck.h"

#include <QImage>

namespace {

using Tag = LogListModel::Tag;

const QString album = QStringLiteral(
    "Screenshots of the quarterly planning review with the whole design team '26"); // 75 characters

class LogRowTagsTest : public LogPaneFixture {
protected:
    void SetUp() override {
        gateSettings.askToUnlock = false;
        LogPaneFixture::SetUp();
        ASSERT_EQ(album.size(), 75);
        const QDateTime now = time.now();
        for (int i = 5; i >= 0; --i) {
            QList<Delivery> deliveries{Delivery(DestinationKind::clipboard, true)};
            if (i == 2)
                deliveries = {Delivery(DestinationKind::clipboard, true),
                              Delivery(DestinationKind::photos, true, album),
                              Delivery(DestinationKind::link, false, std::nullopt, QStringLiteral("No bucket.")),
                              Delivery(DestinationKind::icloud, false, std::nullopt,
                                       QStringLiteral("No iCloud Drive."))};
            log->append(kept(shot(QStringLiteral("shot-%1").arg(i), now.addSecs(-qint64(i) * 60), deliveries)));
        }
    }
};

TEST_F(LogRowTagsTest, LongTagsEndAtAWordInsideTheRowAndTheRowIsAsTallAsItsTags) {
    for (const int width : {720, 900}) {
        SCOPED_TRACE(width);
        show(QSize(width, 640));
        window->resize(width, 640);
        ASSERT_TRUE(loaded());
        ShotList* list = page->rows();
        const QModelIndex at = page->list().index(page->list().rowOf(QStringLiteral("shot-2")));
        ASSERT_TRUE(at.isValid());
        list->scrollTo(at, QAbstractItemView::PositionAtCenter);
        // Drawn rows are measured and laid out again: wait until the row stays where it is.
        QRect last;
        ASSERT_TRUE(until([&] {
            pump();
            const QRect now = list->visualRect(at);
            return std::exchange(last, now) == now && list->viewport()->rect().contains(now);
        }));
        const QRect row = list->visualRect(at);
        const ShotRow::Layout parts = list->rows()->layout(row, at);
        const QList<Tag> tags = at.data(LogListModel::TagsRole).value<QList<Tag>>();
        ASSERT_EQ(tags.size(), 4);
        ASSERT_EQ(parts.tags.size(), 4);
        const qreal columnRight = parts.time.left() + ShotRow::textWidth(row.width());
        for (int i = 0; i < tags.size(); ++i) {
            SCOPED_TRACE(tags[i].text.toStdString());
            const QRectF tag = parts.tags[i];
            // Inside the text column, left of "Send To…", inside the row.
            EXPECT_LE(tag.right(), columnRight + 0.5);
            EXPECT_LT(tag.right(), parts.right.left());
            EXPECT_LE(tag.bottom(), row.bottom() + 1 - ShotRow::padV + 0.5);
            EXPECT_TRUE(QRectF(list->viewport()->rect()).contains(tag));
        }
        // The failed ones are there, in the warning colour.
        EXPECT_FALSE(tags[2].ok);
        EXPECT_FALSE(tags[3].ok);
        // The album's tag, where it does not fit (the narrower window), ends at a word with an
        // ellipsis; where it fits it is whole.
        const qreal column = ShotRow::textWidth(row.width());
        const QString shown = ShotRow::tagText(tags[1], column);
        if (width == 720) {
            ASSERT_LT(column, ShotRow::tagSize(tags[1], 10'000).width());
        }
        if (ShotRow::tagSize(tags[1], 10'000).width() <= column) {
            EXPECT_EQ(shown, tags[1].text);
        } else {
            ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            const QString kept = shown.chopped(1);
            EXPECT_TRUE(tags[1].text.startsWith(kept));
            EXPECT_EQ(tags[1].text.at(kept.size()), QLatin1Char(' ')) << shown.toStdString();
        }
        EXPECT_EQ(ShotRow::tagText(tags[0], ShotRow::textWidth(row.width())), "Clipboard");
        // The next row starts below the last line of tags.
        const QModelIndex next = at.siblingAtRow(at.row() + 1);
        ASSERT_TRUE(next.isValid());
        EXPECT_GE(list->visualRect(next).top(), int(parts.tags[3].bottom()));
        // On screen: the failed tags' warning colour is drawn where they stand.
        const QImage picture = list->viewport()->grab().toImage();
        const QColor warn = Deck::color(Deck::Token::warn, list);
        for (const int i : {2, 3}) {
            const QRect box = parts.tags[i].toAlignedRect().intersected(picture.rect());
            bool seen = false;
            for (int y = box.top(); y <= box.bottom() && !seen; ++y)
                for (int x = box.left(); x <= box.right() && !seen; ++x) {
                    const QColor c = picture.pixelColor(int(x * picture.devicePixelRatio()),
                                                            int(y * picture.devicePixelRatio()));
                    seen = std::abs(c.red() - warn.red()) < 40 && std::abs(c.green() - warn.green()) < 40 &&
                           std::abs(c.blue() - warn.blue()) < 40;
                }
            EXPECT_TRUE(seen) << tags[i].text.toStdString();
        }
    }
}

} // namespace
