// Copy Text with the real readers: the fast read in this process and the careful read by the
// vantrel-ocr tool next to the test program (as next to the application).
#include "ModelHarness.h"
#include "TextCorpus.h"

#include <QFile>

namespace {

class CopyTextRead : public ModelHarness {};

TEST_F(CopyTextRead, ReadsAKeptPictureAndCopiesItsText) {
    ASSERT_TRUE(QFile::exists(AppModel::ocrHelper())) << AppModel::ocrHelper().toStdString();
    AppServices s = services();
    QStringList copied;
    s.later.copyText = [&copied](const QString& text) { copied << text; };
    model = std::make_unique<AppModel>(s);
    AppModel& m = *model;

    const TextCorpus::Sample sample = TextCorpus::paragraph(28, TextCorpus::themes()[0], 0, 1);
    QDir().mkpath(Paths::recent());
    ASSERT_TRUE(sample.image.save(Paths::recent() + "/words.png"));
    ShotEntry entry;
    entry.id = QStringLiteral("T1");
    entry.capturedAt = entry.routedAt = time.now();
    entry.recentName = QStringLiteral("words.png");
    log->append(entry);

    m.copyText(entry);
    ASSERT_TRUE(until([&] { return m.busy() == 0; }, 120000));
    ASSERT_FALSE(copied.isEmpty());
    EXPECT_LT(TextCorpus::errorRate(sample.text, copied.last()), 0.1) << copied.last().toStdString();
    const QList<QJsonObject> copyText = events("copy-text");
    ASSERT_EQ(copyText.size(), 1);
    EXPECT_NE(copyText[0]["words"].toString(), "0");
    EXPECT_FALSE(events("copy-text-careful").isEmpty());
    EXPECT_EQ(log->entries(30, time.now()).first().textCopied, true);
}

} // namespace
