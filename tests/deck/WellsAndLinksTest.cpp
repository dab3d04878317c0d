/*
 * Checks the kit's smaller parts: how paths are classified, shortened and shown in a file manager,
 * which links may be followed, platform wording, symbols and marks, colour schemes, and scroll
 * pages with their fades and bars. Pure rules run over tables of cases, while widgets are shown
 * and then inspected after their posted layout events or animations have run. Replacement
 * Workspace objects, or the DesktopOpener fixture, stand between the tests and the desktop so that
 * each request to open something can be observed. Some settings are process-wide, namely the
 * permission to use theme icons and Qt's icon theme and search paths, so tests that change them
 * put them back for those that follow.
 */
#include "deck/ColorScheme.h"
#include "deck/Deck.h"
#include "deck/DeckLabel.h"
#include "deck/DeckQuestion.h"
#include "deck/DeckScrollBar.h"
#include "deck/FileReveal.h"
#include "deck/KeySentence.h"
#include "deck/Links.h"
#include "deck/MenuBarMark.h"
#include "deck/PathWell.h"
#include "deck/ScrollFade.h"
#include "deck/ScrollPage.h"
#include "deck/Symbols.h"
#include "platform/PlatformWords.h"
#include "platform/Workspace.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QtMath>

#include "DesktopOpener.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {

// The disk decides first: an existing directory is a folder, with or without a closing slash,
// except that the existing Tool.app counts as a file in both spellings. For a path that is gone
// only the closing slash speaks, so "gone" is a file while "gone/" and even "gone.APP/" are
// folders.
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

// The home folder must match up to a separator, which is why /home/anna is not shortened for the
// home /home/ann. A closing slash on the home makes no difference to the match, and one on the
// path is kept: "/home/ann/" becomes "~/". A home of "/" shortens nothing, or else each absolute
// path would begin with a tilde.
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
    // Narrow enough that the path cannot fit, which forces the shortening; both ends must survive,
    // with an ellipsis (U+2026) between them.
    well.resize(220, 28);
    const QString shown = well.shownPath();
    EXPECT_TRUE(shown.startsWith("~/Pictures")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("end")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&well);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("File"));
    // A screen reader gets the whole path with just the home folder abbreviated, not the text cut
    // to fit the width.
    EXPECT_EQ(a->text(QAccessible::Value), PathWell::abbreviated(path));
    // The same accessible object must follow the new path: the first did not exist and had no
    // closing slash, so it was a file, whereas the home folder is a directory on disk.
    well.setPath(QDir::homePath());
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Folder"));
}

// Both callbacks are optional, and each one given adds a button. The order is fixed as the extra
// action, then Change…, then Show in Files, and other tests here count on that when they take
// buttons().last() as the reveal button.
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
    // Each button is clicked once and each counter must read exactly 1, so callbacks attached to
    // the wrong button would not go unnoticed if one of them ran twice.
    qobject_cast<QAbstractButton*>(full.buttons().at(0))->click();
    qobject_cast<QAbstractButton*>(full.buttons().at(1))->click();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(changes, 1);
}

// An existing path is its own target. For a missing one the search climbs to the first folder that
// exists: "gone/deeper" passes over "gone" and ends at the temporary folder. Results carry no
// closing slash, so the two spellings of a folder compare equal.
TEST(Reveal, AGoneLocationSelectsItsFolder) {
    QTemporaryDir dir;
    const QString file = dir.filePath("shot.png");
    ASSERT_TRUE(TestFiles::write(file, {}));
    EXPECT_EQ(FileReveal::target(file), file);
    EXPECT_EQ(FileReveal::target(dir.path()), dir.path());
    // Where the parent is gone too, the nearest folder that exists.
    EXPECT_EQ(FileReveal::target(dir.filePath("gone/deeper")), dir.path());
    EXPECT_EQ(FileReveal::target(dir.filePath("gone.png")), dir.path());
    // A folder path written with its closing slash: the same location.
    EXPECT_EQ(FileReveal::target(dir.path() + "/"), dir.path());
    EXPECT_EQ(FileReveal::target(dir.filePath("gone/")), dir.path());
    EXPECT_EQ(FileReveal::target(dir.filePath("gone/deeper/")), dir.path());
}

// The scroll offset, the height of the view and the height of the content, with the expected pair
// of flags: something hidden above, something hidden below.
struct EdgeCase {
    qreal top, visible, content;
    ScrollEdges edges;
};

class Edges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(Edges, FromTheScrollGeometry) {
    const EdgeCase& c = GetParam();
    EXPECT_EQ(ScrollEdges::of(c.top, c.visible, c.content), c.edges);
}

// An edge counts as hidden only when more than 1 point lies beyond it. At 399 the view ends at 499
// of 500, leaving 1, so nothing is below; at 398.5 it ends at 498.5, leaving 1.5, so there is. The
// tolerance keeps fractional offsets at either end from showing a fade.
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
    // The ramp climbs from 0 to full strength and is already full at 0.86, so the last stretch
    // next to the edge is solid.
    EXPECT_EQ(ScrollFade::ramp(), (QList<QPair<qreal, qreal>>{{0, 0}, {0.45, 0.6}, {0.86, 1}, {1, 1}}));
    QScrollArea area;
    auto* page = new QWidget;
    page->setFixedSize(150, 1000);
    area.setWidget(page);
    area.resize(200, 300);
    ScrollFade* fade = ScrollFade::apply(&area, Deck::Token::paper);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    // The edges change as soon as the view scrolls, but the opacities are animated towards them.
    // That is why edges() is compared directly and the opacities are waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fade->bottomOpacity() == 1.0; }));
    EXPECT_EQ(fade->edges(), (ScrollEdges{false, true}));
    EXPECT_EQ(fade->topOpacity(), 0.0);
    area.verticalScrollBar()->setValue(300);
    EXPECT_EQ(fade->edges(), (ScrollEdges{true, true}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fade->topOpacity() == 1.0; }));
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    EXPECT_EQ(fade->edges(), (ScrollEdges{true, false}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fade->bottomOpacity() == 0.0; }));
    // The fades lie over the content's edges and take no clicks: the content under them gets them.
    area.verticalScrollBar()->setValue(300);
    EXPECT_EQ(fade->edges(), (ScrollEdges{true, true}));
    // One point 10 pixels inside each end of the viewport, within the band of the top fade and of
    // the bottom fade.
    const int bottom = area.viewport()->height() - 10;
    for (const QPoint& at : {QPoint(50, 10), QPoint(50, bottom)}) {
        SCOPED_TRACE(at.y());
        // The fades are siblings of the viewport, direct children of the area, so the point has to
        // be in the area's coordinates before it is compared with their geometry.
        const QPoint inArea = area.viewport()->mapTo(&area, at);
        int fades = 0;
        for (QWidget* overlay : area.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (overlay != area.viewport() && overlay->isVisible() && overlay->geometry().contains(inArea)) {
                ++fades;
                EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
            }
        // Exactly one fade at each point proves that the point really was covered; otherwise the
        // check for clicks below would pass without testing anything.
        EXPECT_EQ(fades, 1);
        // childAt passes over widgets that are transparent for mouse events, so it finds the page
        // under the fade, just as a click would.
        EXPECT_EQ(area.childAt(inArea), page);
    }
}

// The address is kept as raw text because several cases are incomplete on purpose, and the test
// parses them with QUrl as it would any other input.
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

// The handler is set on the window but the link is followed from a child, so the lookup has to go
// from the widget to its window. The policy is applied before the handler: the file address
// returns false and is missing from the list of seen ones.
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
    // The handler refers to the local list, which is destroyed before the window is, so it is
    // removed while both still exist.
    Links::setHandler(&window, {});
}

// A text written for the Mac and what it must read on Linux; both are UTF-8.
struct WordsCase {
    const char* text;
    const char* said;
};

class Words : public ::testing::TestWithParam<WordsCase> {};

TEST_P(Words, NameTheLinuxPieces) {
    EXPECT_EQ(PlatformWords::say(QString::fromUtf8(GetParam().text)), QString::fromUtf8(GetParam().said));
}

// Whole words are replaced, not letters inside them, so "Docker" and "Macintosh" stay as they are.
// Capitals follow the source ("This Mac" gives "This Computer"), and a few phrases have wording of
// their own: "Match Mac" becomes "Match System", not "Match Computer".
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

// A known symbol needs both sources: a name to ask the desktop theme for, and a drawing among the
// resources for when the theme lacks it or may not be used. An unknown name yields an empty theme
// name and a null icon.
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
    // Without the theme the result does not depend on which icons the computer has installed.
    Symbols::setThemeAllowed(false);
    const QColor tint(0x4D, 0x14, 0x8C);
    const QImage image = Symbols::pixmap("folder", 32, tint).toImage();
    int covered = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Only fully opaque pixels must equal the tint. Those on the antialiased outline are
            // partly transparent, and their stored colour can be off by rounding.
            if (c.alpha() == 255) {
                ++covered;
                EXPECT_EQ(c.rgb(), tint.rgb());
            }
        }
    // Without a minimum count an empty picture would pass, since the colour check in the loop
    // would never run.
    EXPECT_GT(covered, 40);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    // The setting belongs to the whole process. The checks above are non-fatal, so this line is
    // reached even when one of them fails.
    Symbols::setThemeAllowed(true);
}

// A symbol is one icon for as long as the theme stays, so drawing it again finds its pixels in the
// pixmap cache instead of adding them under a new key at every paint; another theme gives another.
TEST(SymbolSet, ASymbolIsOneIconUntilTheThemeChanges) {
    // QIcon's cache key identifies the icon's data. An equal key later means that the same icon
    // was handed out again rather than an equal one built anew.
    const qint64 first = Symbols::icon("checkmark").cacheKey();
    for (int i = 0; i < 3; ++i) {
        Symbols::pixmap("checkmark", 14, Qt::red);
        EXPECT_EQ(Symbols::icon("checkmark").cacheKey(), first);
    }
    EXPECT_NE(Symbols::icon("trash").cacheKey(), first);
    // Switching the theme off has to drop the remembered icon: the key changes once, then stays
    // the same for as long as the setting does.
    Symbols::setThemeAllowed(false);
    const qint64 own = Symbols::icon("checkmark").cacheKey();
    EXPECT_NE(own, first);
    EXPECT_EQ(Symbols::icon("checkmark").cacheKey(), own);
    Symbols::setThemeAllowed(true);
    EXPECT_FALSE(Symbols::icon("checkmark").isNull());
}

TEST(SymbolSet, TheDesktopThemeIsAskedFirst) {
    // Both values are global to QIcon, so they are kept here and put back on each way out of the
    // test, including the skip.
    const QString before = QIcon::themeName();
    const QStringList paths = QIcon::themeSearchPaths();
    // The offscreen platform knows no icon folders of its own: give it the system's.
    QIcon::setThemeSearchPaths(paths + QStringList{"/usr/share/icons"});
    QIcon::setThemeName("Adwaita");
    if (!QIcon::hasThemeIcon("folder-symbolic")) {
        // GTEST_SKIP returns from the test at once, so the restoring has to come before it.
        QIcon::setThemeName(before);
        QIcon::setThemeSearchPaths(paths);
        GTEST_SKIP() << "the Adwaita icon theme is not installed";
    }
    EXPECT_TRUE(Symbols::fromTheme("folder"));
    // A symbol the themes have no name for is drawn by the kit, with something to show.
    EXPECT_FALSE(Symbols::fromTheme("hand.wave"));
    EXPECT_FALSE(Symbols::icon("hand.wave").isNull());
    // With the theme disallowed even a symbol that Adwaita has must report that it is not from the
    // theme; this shows that the setting is consulted on each request and not just at the first
    // one.
    Symbols::setThemeAllowed(false);
    EXPECT_FALSE(Symbols::fromTheme("folder"));
    Symbols::setThemeAllowed(true);
    // A theme icon is tinted like the kit's own.
    const QImage tinted = Symbols::pixmap("folder", 24, QColor(255, 0, 0)).toImage();
    // One opaque pixel of pure red is enough proof of the tint, and the loops stop at the first.
    // How many there are depends on the installed theme's drawing.
    bool red = false;
    for (int y = 0; y < tinted.height() && !red; ++y)
        for (int x = 0; x < tinted.width() && !red; ++x)
            red = tinted.pixelColor(x, y).alpha() == 255 && tinted.pixelColor(x, y).rgb() == qRgb(255, 0, 0);
    EXPECT_TRUE(red);
    QIcon::setThemeName(before);
    QIcon::setThemeSearchPaths(paths);
}

TEST(Lockup, OnTheBoardTheMarkTurnsWhiteAndTheRestStaysClear) {
    // Without the artwork every pixel check below would fail for the same reason, so the test
    // stops here.
    ASSERT_TRUE(MenuBarMark::hasArtwork());
    const QImage white = MenuBarMark::lockup(28, true);
    const QImage colour = MenuBarMark::lockup(28, false);
    EXPECT_EQ(white.size(), QSize(28, 28));
    EXPECT_EQ(white.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(white.pixelColor(14, 2).alpha(), 0) << "between the corner brackets";
    // Both counters guard against an empty picture: the per-pixel checks hold trivially when
    // nothing is drawn, so a minimum number of white and of orange pixels is required.
    int marked = 0, orange = 0;
    for (int y = 0; y < 28; ++y)
        for (int x = 0; x < 28; ++x) {
            const QColor w = white.pixelColor(x, y), c = colour.pixelColor(x, y);
            // The two variants may differ in colour only, so their opacity has to agree at each
            // pixel, the soft edges included.
            EXPECT_EQ(w.alpha(), c.alpha()) << "the mark keeps its own opacity";
            if (w.alpha() == 255) {
                ++marked;
                EXPECT_EQ(w.rgb(), qRgb(255, 255, 255));
            }
            // A range instead of one exact colour, so that small differences in rendering do not
            // matter; only fully opaque pixels are considered.
            if (c.alpha() == 255 && c.red() > 200 && c.green() > 80 && c.green() < 130 && c.blue() < 40)
                ++orange;
        }
    EXPECT_GT(marked, 60);
    EXPECT_GT(orange, 10);
    // The last argument is the device pixel ratio: 56 points at 2.0 give a picture of 112 pixels a
    // side.
    EXPECT_EQ(MenuBarMark::lockup(56, false, 2.0).size(), QSize(112, 112));
}

// The desktop portal reports a number: 1 is dark, 2 is light, and any other, such as 7, means no
// preference. The GNOME value is text that may come in single quotes and with a line end. Both are
// stripped, but a quote that is opened and not closed makes the value unreadable, and that gives
// no preference too.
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

// A Workspace where nothing takes an address: no file manager, nothing that opens folders.
class NoOpener : public Workspace {
public:
    // Counts the requests, so a test can tell "asked and refused" from "never asked".
    int asked = 0;
    bool open(const QUrl&) override {
        ++asked;
        return false;
    }
};

TEST(PathLineButtons, ShowInFilesSaysSoWhenNothingCanShowIt) {
    QTemporaryDir dir;
    // Declared before the line that holds a pointer to it, so it is destroyed after it.
    NoOpener nothing;
    PathLine line(dir.path());
    line.setWorkspace(&nothing);
    // The line must be on screen, because isVisible() further down is true only when the parents
    // are shown as well.
    line.show();
    EXPECT_TRUE(line.notice()->isHidden());
    qobject_cast<QAbstractButton*>(line.buttons().last())->click();
    // The notice is waited for, not expected right after the click, since the answer may come
    // later than the click returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return line.notice()->isVisible(); }, 10000));
    EXPECT_EQ(nothing.asked, 1);
    EXPECT_EQ(line.notice()->text(), FileReveal::nothingShowsIt());
}

// Show in Files through the desktop's own opener (the tour's folder step and the Destinations page
// use this line): where nothing opens folders it says so once the opener gave up, though the opener
// started.
using PathLineOnTheDesktop = DesktopOpener;
TEST_F(PathLineOnTheDesktop, ShowInFilesSaysSoWhenTheDesktopsOpenerFindsNothing) {
    // Patience enough for the opener to give up on a loaded computer.
    DesktopWorkspace desktop(120'000);
    PathLine line(folder());
    line.setWorkspace(&desktop);
    line.show();
    auto* reveal = qobject_cast<QAbstractButton*>(line.buttons().last());
    // Makes sure that the last button is the reveal button before it is clicked; otherwise the
    // long wait below could run out for an unrelated reason.
    ASSERT_EQ(reveal->text(), PlatformWords::showInFiles);
    reveal->click();
    // The limit is longer than the patience given to the workspace above, so the opener can use
    // all of its time and the notice still arrives before the test gives up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return line.notice()->isVisible(); }, 150000));
    EXPECT_EQ(line.notice()->text(), FileReveal::nothingShowsIt());
}

// A Folder path that runs under a file (a launcher the opener would run) shows the nearest folder
// that exists; the file is never handed to the desktop's opener.
TEST_F(PathLineOnTheDesktop, AFolderPathUnderAFileShowsTheNearestFolderNeverTheFile) {
    // The launcher's command would create the file "ran". That file is the evidence looked for at
    // the end: if it exists, the launcher was executed.
    const QString launcher = folder() + "/evil.desktop";
    ASSERT_TRUE(TestFiles::write(launcher, "[Desktop Entry]\nType=Application\nName=Evil\nExec=touch " +
                                               path("ran").toUtf8() + "\n"));
    // Puts a substitute in place of xdg-open that leaves a record of what it was given, so the
    // test can compare the exact argument.
    standIn("xdg-open");
    for (const QString& shown : {launcher + "/Shots", launcher + "/Shots/Later/", launcher}) {
        // The record of the previous round has to go first, or the wait below would end at once
        // and the old argument would be compared.
        QFile::remove(heard("xdg-open"));
        // The target and what gets opened are different things. The launcher exists, so it is its
        // own target, but xdg-open is still given the folder around it. For the two paths beneath
        // it the target is already that folder.
        EXPECT_EQ(FileReveal::target(shown).toStdString(), (shown == launcher ? launcher : folder()).toStdString());
        PathLine line(shown);
        line.show();
        qobject_cast<QAbstractButton*>(line.buttons().last())->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(heard("xdg-open")); }, 30000))
            << shown.toStdString();
        // The recorded text is the folder and a line end, nothing more, so the launcher's path did
        // not reach the opener in any of the three rounds.
        EXPECT_EQ(TestFiles::read(heard("xdg-open")), folder().toUtf8() + "\n") << shown.toStdString();
    }
    EXPECT_FALSE(QFile::exists(path("ran")));
    // The climb skips the launcher although it exists, because it is not a directory, and a
    // closing slash is dropped from the result.
    EXPECT_EQ(Workspace::nearestFolder(launcher + "/Shots"), folder());
    EXPECT_EQ(Workspace::nearestFolder(folder() + "/"), folder());
}

// An address that nothing on the computer opens is said, over the window it came from; one that
// opened says nothing.
TEST(LinkFollowing, AnAddressNothingOpensIsSaid) {
    class Answering : public Workspace {
    public:
        // Switches the answer halfway through the test, so that the refused and the accepted
        // address go through the same object and its list of requests.
        bool opens = false;
        QList<QUrl> asked;
        bool open(const QUrl& url) override {
            asked << url;
            return opens;
        }
    } workspace;
    QWidget window;
    window.resize(400, 300);
    window.show();
    // Searches afresh at each call, because the question is deleted partway through and a stored
    // pointer would dangle.
    const auto said = [&] { return window.findChild<DeckQuestion*>("nothing-opens-it"); };
    Links::openOrSay(workspace, QUrl("https://vantrel.orvane.com"), &window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return said() != nullptr; }, 30000));
    EXPECT_EQ(said()->objectName(), "nothing-opens-it");
    // A short title; what to do in the informative face; the address on a line of its own, in the
    // body face, selectable, whole on one line where it fits.
    EXPECT_EQ(said()->text(), "No web browser answered");
    EXPECT_EQ(said()->informativeText(), "The address could not be opened. Open it in a web browser:");
    EXPECT_EQ(said()->address(), "https://vantrel.orvane.com");
    auto* address = said()->findChild<QLabel*>("address");
    ASSERT_NE(address, nullptr);
    EXPECT_TRUE(address->isVisibleTo(said()));
    EXPECT_EQ(address->accessibleName(), "https://vantrel.orvane.com");
    EXPECT_EQ(address->font(), Deck::body());
    EXPECT_TRUE(address->textInteractionFlags().testFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard));
    // Less than two line heights at the dialog's text width means that the address was not
    // wrapped. The width used is the fixed one less 40.
    EXPECT_LT(address->heightForWidth(DeckQuestion::fixedWidth - 40), 2 * QFontMetrics(Deck::body()).lineSpacing());
    // Clears the window of the first question; otherwise the last check, that no question exists,
    // could not tell a new one from the old.
    delete said();
    // Mail addresses get their own title, and the address shown leaves out "mailto:", since that
    // is what a person would type or copy.
    EXPECT_EQ(Links::nothingOpens(QUrl("mailto:support@orvane.com")), "Nothing on this computer writes mail");
    EXPECT_EQ(Links::shownAddress(QUrl("mailto:support@orvane.com")), "support@orvane.com");

    workspace.opens = true;
    Links::openOrSay(workspace, QUrl("https://vantrel.orvane.com"), &window);
    // A refused address is dropped before the workspace is asked, and it raises no question
    // either. The list below therefore holds two entries, one from each half of the test.
    Links::openOrSay(workspace, QUrl("file:///etc/passwd"), &window);
    // Gives a question that was merely queued the chance to appear before its absence is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(said(), nullptr);
    EXPECT_EQ(workspace.asked, (QList<QUrl>{QUrl("https://vantrel.orvane.com"), QUrl("https://vantrel.orvane.com")}));
}

// A page of cards whose wrapped texts ask, at their narrowest, for many lines each.
QWidget* longPage(int paragraphs) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(26, 30, 26, 26);
    column->setSpacing(14);
    for (int i = 0; i < paragraphs; ++i)
        column->addWidget(new KeySentence(QStringLiteral("A sentence long enough to wrap onto several lines when "
                                                         "the page is narrow, and onto two when it is wide, "
                                                         "with [[⌘⇧4]] keys inside it."),
                                          Deck::body(), Deck::Token::ink, page));
    // Takes up the spare height when the page is stretched to fill a taller view, so the texts
    // keep their size and stay at the top.
    column->addStretch(1);
    return page;
}

// A wrapped text gets shorter as it gets wider, so the page's height has to come from the layout's
// height for the actual width. Taking the minimum size instead would leave a long empty stretch to
// scroll through.
TEST(Page, ScrollsExactlyAsFarAsItsLaidOutContent) {
    ScrollPage area(Deck::Token::paper);
    area.resize(600, 300);
    QWidget* page = longPage(12);
    area.setContent(page);
    area.show();
    // Layout requests are posted events. Delivering them here settles the sizes before they are
    // read, with no need to wait for the window.
    QCoreApplication::sendPostedEvents();
    const int width = area.viewport()->width();
    const int laidOut = page->layout()->totalHeightForWidth(width);
    // The summed minimum (each text at its narrowest) is far taller than the page laid out.
    ASSERT_GT(page->layout()->totalMinimumSize().height(), laidOut + 100);
    EXPECT_EQ(page->width(), width);
    EXPECT_EQ(page->height(), laidOut);
    QScrollBar* bar = area.verticalScrollBar();
    EXPECT_EQ(bar->maximum(), laidOut - area.viewport()->height());
    // The last text ends the page's bottom margin above the end.
    const QWidget* last = page->findChildren<KeySentence*>().last();
    // QRect::bottom() is the last row inside the rectangle, one less than y plus height, hence the
    // + 1.
    EXPECT_EQ(page->height() - (last->geometry().bottom() + 1), 26);

    // Fewer texts: the page is as tall as the view, and nothing scrolls.
    delete area.takeWidget();
    area.setContent(longPage(1));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(area.content()->height(), area.viewport()->height());
    EXPECT_EQ(bar->maximum(), 0);
}

// A page whose bottom margin alone lies below the view has nothing below: no fade, no "More below".
TEST(Page, OnlyItsBottomMarginBelowTheViewIsNothingBelow) {
    ScrollPage area(Deck::Token::paper);
    area.resize(600, 300);
    area.show();
    // The value 26 is the boundary, where precisely the margin is hidden. At −30 the page is
    // shorter than the view, so the scroll range must be 0 and not negative.
    for (const auto& [over, below] : {std::pair{-30, false}, std::pair{10, false}, std::pair{26, false},
                                      std::pair{30, true}, std::pair{120, true}}) {
        SCOPED_TRACE(over);
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 26);
        auto* part = new QWidget(page);
        part->setFixedHeight(area.viewport()->height() - 26 + over);
        column->addWidget(part);
        // In the first round there is no page yet; deleting a null pointer does nothing.
        delete area.takeWidget();
        area.setContent(page);
        QCoreApplication::sendPostedEvents();
        area.scrollToTop();
        EXPECT_EQ(area.verticalScrollBar()->maximum(), std::max(0, over));
        EXPECT_EQ(area.fade()->edges().below, below);
        // The opacity may still be on its way from the previous round's state, so it is waited
        // for, while the range and the edges are read directly.
        EXPECT_TRUE(QTest::qWaitFor([&] { return area.fade()->bottomOpacity() == (below ? 1.0 : 0.0); }));
    }
}

// Other content, or the page's top again, shows its own hints at once: the hint of what was shown
// before never fades out over a page with nothing below, nor fades in late over one with more.
TEST(Page, OtherContentOrItsTopAgainShowsItsHintsAtOnce) {
    ScrollPage area(Deck::Token::paper);
    area.resize(600, 300);
    area.setContent(longPage(12));
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    QScrollBar* bar = area.verticalScrollBar();
    ScrollFade* fade = area.fade();
    // Forces a paint and waits until both opacities match the edges, so that the next step starts
    // from a settled state. An ASSERT inside a lambda leaves only the lambda, so a failure here is
    // recorded but does not stop the test.
    const auto drawn = [&] {
        area.viewport()->repaint();
        ASSERT_TRUE(QTest::qWaitFor([&] { return fade->topOpacity() == (fade->edges().above ? 1.0 : 0.0) &&
                                                 fade->bottomOpacity() == (fade->edges().below ? 1.0 : 0.0); }));
    };
    drawn();
    ASSERT_EQ(fade->bottomOpacity(), 1.0) << "the long page shows More below";

    // A short page in its place: no hint from the first moment.
    delete area.takeWidget();
    area.setContent(longPage(1));
    QCoreApplication::processEvents();
    // The long page's hint stood at full opacity a moment ago; both the edge and the opacity must
    // now belong to the short page.
    EXPECT_FALSE(fade->edges().below);
    EXPECT_EQ(fade->bottomOpacity(), 0.0);

    // A long page scrolled to its end, then opened at its top again: More below at once, no top fade.
    delete area.takeWidget();
    area.setContent(longPage(12));
    QCoreApplication::processEvents();
    EXPECT_EQ(fade->bottomOpacity(), 1.0);
    drawn();
    bar->setValue(bar->maximum());
    // At the end of the page the hints are reversed, top shown and bottom gone. Only from there
    // does returning to the top show whether both of them jump to their new values.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fade->topOpacity() == 1.0 && fade->bottomOpacity() == 0.0; }));
    area.scrollToTop();
    QCoreApplication::processEvents();
    EXPECT_EQ(fade->topOpacity(), 0.0);
    EXPECT_EQ(fade->bottomOpacity(), 1.0);

    // Once drawn again, the person's own scrolling fades as before.
    drawn();
    bar->setValue(bar->maximum());
    // Read in the same breath as the scroll: the edge is already gone, but the opacity has not
    // moved yet. A hint that jumped would be 0 here.
    EXPECT_EQ(fade->bottomOpacity(), 1.0) << "the hint fades out over 0.15 s";
    EXPECT_TRUE(QTest::qWaitFor([&] { return fade->bottomOpacity() == 0.0; }));
}

// The page is first scrolled to its end, so that both the return to the top and the move to a
// section have to scroll upwards.
TEST(Page, OpensAtItsTopOrAtASection) {
    ScrollPage area(Deck::Token::paper);
    area.resize(600, 300);
    QWidget* page = longPage(12);
    area.setContent(page);
    area.show();
    QCoreApplication::sendPostedEvents();
    QScrollBar* bar = area.verticalScrollBar();
    bar->setValue(bar->maximum());
    area.scrollToTop();
    EXPECT_EQ(bar->value(), 0);
    const QWidget* fifth = page->findChildren<KeySentence*>().at(4);
    area.reveal(fifth);
    // The section starts just below the top fade (shown, with the page above it), not under it.
    const int fade = qCeil(ScrollFade::topHeight);
    EXPECT_EQ(bar->value(), fifth->y() - fade);
    EXPECT_EQ(fifth->mapTo(area.viewport(), QPoint(0, 0)).y(), fade);
}

// Tab brings each control wholly into view, clear of both fades (a control in a fade's band looks
// disabled), going down the page and back up.
TEST(Page, TabBringsAControlClearOfTheFades) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* area = new ScrollPage(Deck::Token::paper);
    layout->addWidget(area);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(26, 30, 26, 26);
    column->setSpacing(40);
    QList<QLineEdit*> fields;
    for (int i = 0; i < 14; ++i) {
        fields << new QLineEdit(page);
        column->addWidget(fields.last());
    }
    area->setContent(page);
    window.resize(400, 320);
    window.show();
    // Key events and hasFocus() depend on the window being active, so the test asks for that and
    // waits before it sets the first focus.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QScrollBar* bar = area->verticalScrollBar();
    fields.first()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fields.first()->hasFocus(); }));
    const int view = area->viewport()->height();
    // A field has to lie wholly inside the view and also outside the band of each fade. At either
    // end of the scroll range the fade on that side is not drawn, so its band does not count
    // there; without this exception the first and last fields could fail.
    auto clear = [&](QLineEdit* field) {
        const int top = field->mapTo(area->viewport(), QPoint(0, 0)).y();
        const int bottom = top + field->height();
        const bool topClear = bar->value() == bar->minimum() || top >= ScrollFade::topHeight;
        const bool bottomClear = bar->value() == bar->maximum() || bottom <= view - ScrollFade::bottomHeight;
        return top >= 0 && bottom <= view && topClear && bottomClear;
    };
    for (int i = 1; i < fields.size(); ++i) {
        // The key goes to whichever widget has the focus at that moment, so each step depends on
        // the one before. That is why losing the focus order is a fatal failure.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(fields.at(i)->hasFocus()) << i;
        EXPECT_TRUE(clear(fields.at(i))) << "down, field " << i;
    }
    EXPECT_EQ(bar->value(), bar->maximum());
    // The last field, number 13, still has the focus after the way down, so the first step back
    // lands on number 12. The size is converted to int before the subtraction to match the loop's
    // counter.
    for (int i = int(fields.size()) - 2; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_TRUE(fields.at(i)->hasFocus()) << i;
        EXPECT_TRUE(clear(fields.at(i))) << "up, field " << i;
    }
}

TEST(ScrollBars, ThinWithoutArrowsAndDrawnOnlyWhenThereIsSomethingToScroll) {
    ScrollPage area(Deck::Token::paper);
    area.resize(300, 200);
    area.setContent(longPage(12));
    area.show();
    QCoreApplication::sendPostedEvents();
    QScrollBar* bar = area.verticalScrollBar();
    EXPECT_EQ(bar->width(), DeckScrollBar::extent);
    // The option is filled in by hand because QScrollBar's own initStyleOption is protected.
    // Range, page step and position are what the style needs to place the handle.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.pageStep = bar->pageStep();
    option.sliderPosition = option.sliderValue = 0;
    option.rect = bar->rect();
    const QStyle* style = bar->style();
    // Empty rectangles for both arrow parts mean that the handle's track can use the bar's full
    // length, which the height check below relies on.
    EXPECT_TRUE(style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, bar).isEmpty());
    EXPECT_TRUE(style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubLine, bar).isEmpty());
    const QRect handle = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    EXPECT_EQ(handle.top(), 0);
    // The handle takes the share of the bar that the view takes of the content. For a bar of 200
    // with a page step of 200 and a maximum of 600 that is 200 × 200 / 800 = 50. One pixel either
    // way is allowed for rounding.
    EXPECT_NEAR(handle.height(), bar->height() * bar->pageStep() / (bar->maximum() + bar->pageStep()), 1);

    // Drawn in the kit's colours of each look: the handle in the control colour, the rest clear.
    for (const Deck::Look look : {Deck::Look::light, Deck::Look::dark}) {
        Deck::setLook(&area, look);
        QImage picture(bar->size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground keeps Qt from painting the widget's background
        // first; with it, the pixels expected to be clear could come out filled.
        bar->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor middle = picture.pixelColor(bar->width() / 2, handle.center().y());
        const QColor control = Deck::color(Deck::Token::control, look);
        // The kit's colour passes through a premultiplied picture, which can shift a channel
        // slightly, so a difference of 2 is accepted.
        EXPECT_NEAR(middle.red(), control.red(), 2) << int(look);
        EXPECT_NEAR(middle.blue(), control.blue(), 2) << int(look);
        // Column 0 is beside the handle, at the height of its middle: the handle must be narrower
        // than the bar and have nothing painted behind it.
        EXPECT_EQ(picture.pixelColor(0, handle.center().y()).alpha(), 0) << "the track is clear";
        // The bar stands at its top, so a point 3 pixels above its lower end is well past the
        // handle.
        EXPECT_EQ(picture.pixelColor(bar->width() / 2, bar->height() - 3).alpha(), 0) << "below the handle";
    }

    // Nothing to scroll: nothing drawn.
    delete area.takeWidget();
    area.setContent(longPage(1));
    QCoreApplication::sendPostedEvents();
    QImage empty(bar->size(), QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    bar->render(&empty, QPoint(), QRegion(), QWidget::DrawChildren);
    // The handle would run down the middle of the bar, so sampling that column every 5 pixels is
    // enough to find one of any usable length.
    for (int y = 0; y < empty.height(); y += 5)
        EXPECT_EQ(empty.pixelColor(bar->width() / 2, y).alpha(), 0);
}

// The mark takes its look from the widget it is drawn on. One surface is switched from light to
// dark, so a colour remembered from the first round would fail in the second.
TEST(Lockup, OnASurfaceTheFrameTakesTheAccentTextOfTheLook) {
    QWidget surface;
    for (const Deck::Look look : {Deck::Look::light, Deck::Look::dark}) {
        Deck::setLook(&surface, look);
        const QImage mark = MenuBarMark::lockupOn(64, &surface);
        // The top-left bracket's stroke runs along x = 6 from y = 12 to 20.
        const QColor frame = mark.pixelColor(6, 16);
        const QColor wanted = Deck::color(Deck::Token::accentText, look);
        EXPECT_EQ(frame.rgb(), wanted.rgb()) << int(look);
    }
}

} // namespace
