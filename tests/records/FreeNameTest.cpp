// Free names for files put in place: numbered after the name, and shortened where a file system
// takes no longer name, keeping the extension and whole characters.
#include "TestEnv.h"

#include "records/FreeName.h"
#include "records/Paths.h"
#include "records/RecentStore.h"

#include <QDir>
#include <QFile>

namespace {

struct CandidateCase {
    QString name;
    int n;
    int maxBytes;
    QString expected;
};

} // namespace

TEST(FreeName, CandidatesFitTheLongestNameAndKeepTheExtension) {
    const QString a251 = QString(251, u'a');
    const QString e = QString::fromUtf8("\xC3\xA9");     // é: two bytes
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // four bytes, a surrogate pair
    const QList<CandidateCase> cases{
        {"Shot.png", 0, 255, "Shot.png"},
        {"Shot.png", 2, 255, "Shot-2.png"},
        {"notes", 1, 255, "notes-1"},
        {".profile", 1, 255, ".profile-1"},
        // 255 bytes: the name itself fits, a numbered one gives up the end of the name.
        {a251 + ".png", 0, 255, a251 + ".png"},
        {a251 + ".png", 1, 255, QString(249, u'a') + "-1.png"},
        {a251 + ".png", 12, 255, QString(248, u'a') + "-12.png"},
        // Two-byte characters: never cut in the middle of one.
        {QString(125, u'x') + QString(63, e[0]) + ".jpeg", 1, 255,
         QString(125, u'x') + QString(61, e[0]) + "-1.jpeg"},
        // Four-byte characters: never split between the halves of their pair.
        {"s" + smile.repeated(63) + ".png", 1, 255, "s" + smile.repeated(62) + "-1.png"},
        // A smaller file system (eCryptfs takes 143 bytes): shortened at once.
        {a251 + ".png", 0, 143, QString(139, u'a') + ".png"},
        // An extension that cannot fit is cut with the rest.
        {"a." + QString(300, u'z'), 3, 64, "a." + QString(60, u'z') + "-3"},
    };
    for (const CandidateCase& c : cases) {
        const QString got = FreeName::candidate(c.name, c.n, c.maxBytes);
        EXPECT_EQ(got, c.expected) << c.name.left(20).toStdString() << " " << c.n;
        EXPECT_LE(got.toUtf8().size(), c.maxBytes);
        EXPECT_EQ(QString::fromUtf8(got.toUtf8()), got); // whole characters only
    }
}

namespace {

class LongNames : public TempFolders {};

} // namespace

// A name that takes all 255 bytes is kept once more beside an earlier copy of the same name, under
// a shortened numbered name; the inbox is left empty.
TEST_F(LongNames, KeepingALongestNameTwiceShortensTheSecond) {
    const QString name = QString(60, QChar(0x00E9)) + QString(131, u'n') + ".png"; // 120 + 131 + 4 bytes
    ASSERT_EQ(QFile::encodeName(name).size(), 255);
    QStringList kept;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(TestFiles::write(inbox() + "/" + name, QByteArray::number(i)));
        const std::optional<QString> k = RecentStore::keep(inbox() + "/" + name, 7);
        ASSERT_TRUE(k) << i;
        kept << *k;
        EXPECT_FALSE(QFile::exists(inbox() + "/" + name));
    }
    EXPECT_EQ(kept[0], name);
    EXPECT_EQ(kept[1], QString(60, QChar(0x00E9)) + QString(129, u'n') + "-1.png");
    EXPECT_EQ(TestFiles::read(Paths::recent() + "/" + kept[1]), "1");
}
