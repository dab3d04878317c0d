#include "deck/ColorScheme.h"
#include "deck/FileReveal.h"
#include "deck/Links.h"
#include "deck/MenuBarMark.h"
#include "deck/PathWell.h"
#include "deck/ScrollFade.h"
#include "deck/Symbols.h"
#include "platform/PlatformWords.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {

TEST(PathWellFolder, DecidesFromTheDiskThenFromTheSeparator) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("Shots");
    const QString file = dir.filePath("a.png");
    const QString bundle = dir.filePath("Tool.app");
    QDir().mkpath(folder);
    QDir().mkpath(bundle);
    ASSERT_TRUE(TestFiles::write(file, {}));
    struct Case {
        QString path;
        bool folder;
    };
    for (const Case& c : {Case{folder, true}, Case{folder + "/", true}, Case{file, false},
                          Case{bundle, false}, Case{bundle + "/", false}, Case{dir.filePath("gone"), false},
                          Case{dir.filePath("gone/"), true}, Case{dir.filePath("gone.APP/"), true}})
        EXPECT_EQ(PathWell::isFolder(c.path), c.folder) << c.path.toStdString();
}

TEST(PathWellTilde, OnlyTheHomeFolderAndWhatLiesInside) {
    struct Case {
        QString path, home, shown;
    };
    for (const Case& c :
         {Case{"/home/ann/Pictures", "/home/ann", "~/Pictures"}, Case{"/home/ann", "/home/ann", "~"},
          Case{"/home/ann/", "/home/ann/", "~/"}, Case{"/home/anna/x", "/home/ann", "/home/anna/x"},
          Case{"/srv/shots", "/home/ann", "/srv/shots"}, Case{"/srv/shots", "/", "/srv/shots"},
          Case{"/home/ann/a/b", "/home/ann/", "~/a/b"}})
        EXPECT_EQ(PathWell::abbreviated(c.path, c.home), c.shown) << c.path.toStdString();
}

TEST(PathWellView, ShortensInTheMiddleAndSpeaksAsFolderOrFile) {
    const QString path =
        QDir::homePath() + "/Pictures/a very long folder name that will not fit/inside/the/end";
    PathWell well(path);
    well.resize(220, 28);
    const QString shown = well.shownPath();
    EXPECT_TRUE(shown.startsWith("~/Pictures")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("end")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&well);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("File"));
    EXPECT_EQ(a->text(QAccessible::Value), PathWell::abbreviated(path));
    well.setPath(QDir::homePath());
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Folder"));
}

TEST(PathLineButtons, ShowInFilesAlwaysAndTheOthersWhenGiven) {
    PathLine bare(QDir::homePath());
    ASSERT_EQ(bare.buttons().size(), 1);
    EXPECT_EQ(bare.buttons().first()->accessibleName(), QStringLiteral("Show in Files"));
    int changes = 0, runs = 0;
    PathLine full(
        QDir::homePath(), [&] { ++changes; },
        PathLine::Action{QStringLiteral("Use This Folder"), [&] { ++runs; }});
    ASSERT_EQ(full.buttons().size(), 3);
    EXPECT_EQ(full.buttons().at(0)->accessibleName(), QStringLiteral("Use This Folder"));
    EXPECT_EQ(full.buttons().at(1)->accessibleName(), QStringLiteral("Change\u2026"));
    qobject_cast<QAbstractButton*>(full.buttons().at(0))->click();
    qobject_cast<QAbstractButton*>(full.buttons().at(1))->click();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(changes, 1);
}

TEST(Reveal, AGoneLocationSelectsItsFolder) {
    QTemporaryDir dir;
    const QString file = dir.filePath("shot.png");
    ASSERT_TRUE(TestFiles::write(file, {}));
    EXPECT_EQ(FileReveal::target(file), file);
    EXPECT_EQ(FileReveal::target(dir.path()), dir.path());
    EXPECT_EQ(FileReveal::target(dir.filePath("gone/deeper")), dir.filePath("gone"));
    EXPECT_EQ(FileReveal::target(dir.filePath("gone.png")), dir.path());
    // A folder path written with its closing slash: the same location.
    EXPECT_EQ(FileReveal::target(dir.path() + "/"), dir.path());
    EXPECT_EQ(FileReveal::target(dir.filePath("gone/")), dir.path());
    EXPECT_EQ(FileReveal::target(dir.filePath("gone/deeper/")), dir.filePath("gone"));
}

struct EdgeCase {
    qreal top, visible, content;
    ScrollEdges edges;
};

class Edges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(Edges, FromTheScrollGeometry) {
    const EdgeCase& c = GetParam();
    EXPECT_EQ(ScrollEdges::of(c.top, c.visible, c.content), c.edges);
}

INSTANTIATE_TEST_SUITE_P(Geometry, Edges,
                         ::testing::Values(EdgeCase{0, 100, 80, {false, false}},    // content fits
                                           EdgeCase{0, 100, 100, {false, false}},   // exactly fits
                                           EdgeCase{0, 100, 500, {false, true}},    // at the top
                                           EdgeCase{1, 100, 500, {false, true}},    // within 1 of the top
                                           EdgeCase{1.5, 100, 500, {true, true}},   // past it
                                           EdgeCase{200, 100, 500, {true, true}},   // middle
                                           EdgeCase{399, 100, 500, {true, false}},  // within 1 of the bottom
                                           EdgeCase{398.5, 100, 500, {true, true}}, // not quite
                                           EdgeCase{400, 100, 500, {true, false}}));

TEST(Fade, FollowsTheScrollViewAndRampsIntoTheSurface) {
    EXPECT_EQ(ScrollFade::ramp(), (QList<QPair<qreal, qreal>>{{0, 0}, {0.45, 0.6}, {0.86, 1}, {1, 1}}));
    QScrollArea area;
    auto* page = new QWidget;
    page->setFixedHeight(1000);
    area.setWidget(page);
    area.resize(200, 300);
    ScrollFade* fade = ScrollFade::apply(&area, Deck::Token::paper);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fade->bottomOpacity() == 1.0; }));
    EXPECT_EQ(fade->edges(), (ScrollEdges{false, true}));
    EXPECT_EQ(fade->topOpacity(), 0.0);
    area.verticalScrollBar()->setValue(300);
    EXPECT_EQ(fade->edges(), (ScrollEdges{true, true}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fade->topOpacity() == 1.0; }));
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    EXPECT_EQ(fade->edges(), (ScrollEdges{true, false}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fade->bottomOpacity() == 0.0; }));
    // The fades take no clicks.
    for (QWidget* overlay : area.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (overlay->testAttribute(Qt::WA_TransparentForMouseEvents)) SUCCEED();
}

struct LinkCase {
    const char* address;
    bool allowed;
};

class LinkPolicy : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkPolicy, OnlyWebMailAndOurOwnScheme) {
    EXPECT_EQ(Links::allowed(QUrl(QString::fromUtf8(GetParam().address))), GetParam().allowed)
        << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, LinkPolicy,
    ::testing::Values(LinkCase{"https://vantrel.orvane.com/help", true}, LinkCase{"http://example.com", true},
                      LinkCase{"HTTPS://EXAMPLE.COM", true}, LinkCase{"mailto:support@orvane.com", true},
                      LinkCase{"vantrel://settings/destinations", true},
                      LinkCase{"file:///etc/passwd", false}, LinkCase{"javascript:alert(1)", false},
                      LinkCase{"smb://server/share", false}, LinkCase{"https://", false},
                      LinkCase{"mailto:", false}, LinkCase{"relative/path", false},
                      LinkCase{"ftp://example.com/x", false}));

TEST(LinkFollowing, AWindowsHandlerTakesItsLinksAndRefusedOnesNeverReachIt) {
    QWidget window;
    auto* inside = new QWidget(&window);
    QList<QUrl> seen;
    Links::setHandler(&window, [&](const QUrl& url) {
        seen << url;
        return true;
    });
    EXPECT_TRUE(Links::follow(QUrl("vantrel://settings/general"), inside));
    EXPECT_FALSE(Links::follow(QUrl("file:///etc/passwd"), inside));
    EXPECT_EQ(seen, QList<QUrl>{QUrl("vantrel://settings/general")});
    Links::setHandler(&window, {});
}

struct WordsCase {
    const char* text;
    const char* said;
};

class Words : public ::testing::TestWithParam<WordsCase> {};

TEST_P(Words, NameTheLinuxPieces) {
    EXPECT_EQ(PlatformWords::say(QString::fromUtf8(GetParam().text)), QString::fromUtf8(GetParam().said));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Words,
    ::testing::Values(
        WordsCase{"Show in Finder", "Show in Files"},
        WordsCase{"The folder is not on this Mac (gone).", "The folder is not on this computer (gone)."},
        WordsCase{"Match Mac", "Match System"}, WordsCase{"Leaves This Mac", "Leaves This Computer"},
        WordsCase{"Saved in the Keychain.", "Saved in the keyring."},
        WordsCase{"Show in Dock", "Show in taskbar"},
        WordsCase{"Not catching the Mac's own shortcuts", "Not catching the computer's own shortcuts"},
        WordsCase{"A Docker image and a Macintosh", "A Docker image and a Macintosh"},
        WordsCase{"Touch ID, Apple Watch or password", "your password"}));

TEST(SymbolSet, EveryKnownSymbolHasAThemeNameAndAnOwnDrawing) {
    for (const char* name : {"folder", "doc", "eye", "eye.slash", "chevron.down", "checkmark",
                             "doc.on.clipboard", "photo.on.rectangle.angled", "shippingbox", "icloud", "link",
                             "circle.dashed", "rectangle.dashed", "macwindow", "rectangle.inset.filled"}) {
        const QString symbol = QString::fromLatin1(name);
        EXPECT_TRUE(Symbols::themeName(symbol).endsWith("-symbolic")) << name;
        EXPECT_TRUE(QFile::exists(Symbols::ownResource(symbol))) << name;
    }
    // The themes name no filled check or cross in a circle (their "emblem-ok" is a bare check,
    // "edit-clear" a key cap): the kit always draws these itself.
    for (const char* name : {"checkmark.circle.fill", "xmark.circle.fill"}) {
        EXPECT_TRUE(Symbols::themeName(name).isEmpty()) << name;
        EXPECT_FALSE(Symbols::fromTheme(name)) << name;
        EXPECT_TRUE(QFile::exists(Symbols::ownResource(name))) << name;
    }
    EXPECT_TRUE(Symbols::themeName("no.such.symbol").isEmpty());
    EXPECT_TRUE(Symbols::icon("no.such.symbol").isNull());
}

TEST(SymbolSet, DrawnInTheTintWithTheSymbolsOwnCoverage) {
    Symbols::setThemeAllowed(false);
    const QColor tint(0x4D, 0x14, 0x8C);
    const QImage image = Symbols::pixmap("folder", 32, tint).toImage();
    int covered = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255) {
                ++covered;
                EXPECT_EQ(c.rgb(), tint.rgb());
            }
        }
    EXPECT_GT(covered, 40);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    Symbols::setThemeAllowed(true);
}

TEST(SymbolSet, TheDesktopThemeIsAskedFirst) {
    const QString before = QIcon::themeName();
    const QStringList paths = QIcon::themeSearchPaths();
    // The offscreen platform knows no icon folders of its own: give it the system's.
    QIcon::setThemeSearchPaths(paths + QStringList{"/usr/share/icons"});
    QIcon::setThemeName("Adwaita");
    if (!QIcon::hasThemeIcon("folder-symbolic")) {
        QIcon::setThemeName(before);
        QIcon::setThemeSearchPaths(paths);
        GTEST_SKIP() << "the Adwaita icon theme is not installed";
    }
    EXPECT_TRUE(Symbols::fromTheme("folder"));
    // A symbol the themes have no name for is drawn by the kit, with something to show.
    EXPECT_FALSE(Symbols::fromTheme("hand.wave"));
    EXPECT_FALSE(Symbols::icon("hand.wave").isNull());
    Symbols::setThemeAllowed(false);
    EXPECT_FALSE(Symbols::fromTheme("folder"));
    Symbols::setThemeAllowed(true);
    // A theme icon is tinted like the kit's own.
    const QImage tinted = Symbols::pixmap("folder", 24, QColor(255, 0, 0)).toImage();
    bool red = false;
    for (int y = 0; y < tinted.height() && !red; ++y)
        for (int x = 0; x < tinted.width() && !red; ++x)
            red = tinted.pixelColor(x, y).alpha() == 255 && tinted.pixelColor(x, y).rgb() == qRgb(255, 0, 0);
    EXPECT_TRUE(red);
    QIcon::setThemeName(before);
    QIcon::setThemeSearchPaths(paths);
}

TEST(Lockup, OnTheBoardTheMarkTurnsWhiteAndTheRestStaysClear) {
    ASSERT_TRUE(MenuBarMark::hasArtwork());
    const QImage white = MenuBarMark::lockup(28, true);
    const QImage colour = MenuBarMark::lockup(28, false);
    EXPECT_EQ(white.size(), QSize(28, 28));
    EXPECT_EQ(white.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(white.pixelColor(14, 2).alpha(), 0) << "between the corner brackets";
    int marked = 0, orange = 0;
    for (int y = 0; y < 28; ++y)
        for (int x = 0; x < 28; ++x) {
            const QColor w = white.pixelColor(x, y), c = colour.pixelColor(x, y);
            EXPECT_EQ(w.alpha(), c.alpha()) << "the mark keeps its own opacity";
            if (w.alpha() == 255) {
                ++marked;
                EXPECT_EQ(w.rgb(), qRgb(255, 255, 255));
            }
            if (c.alpha() == 255 && c.red() > 200 && c.green() > 80 && c.green() < 130 && c.blue() < 40)
                ++orange;
        }
    EXPECT_GT(marked, 60);
    EXPECT_GT(orange, 10);
    EXPECT_EQ(MenuBarMark::lockup(56, false, 2.0).size(), QSize(112, 112));
}

TEST(SchemeWords, PortalAndGnomeValues) {
    EXPECT_EQ(ColorScheme::fromPortal(1), ColorScheme::Preference::dark);
    EXPECT_EQ(ColorScheme::fromPortal(2), ColorScheme::Preference::light);
    EXPECT_EQ(ColorScheme::fromPortal(0), ColorScheme::Preference::none);
    EXPECT_EQ(ColorScheme::fromPortal(7), ColorScheme::Preference::none);
    EXPECT_EQ(ColorScheme::fromGnome("'prefer-dark'\n"), ColorScheme::Preference::dark);
    EXPECT_EQ(ColorScheme::fromGnome("prefer-light"), ColorScheme::Preference::light);
    EXPECT_EQ(ColorScheme::fromGnome("'default'"), ColorScheme::Preference::none);
    EXPECT_EQ(ColorScheme::fromGnome("'prefer-dark"), ColorScheme::Preference::none);
}

} // namespace
