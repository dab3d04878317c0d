#include "deck/Card.h"
#include "deck/DeckButton.h"
#include "deck/DeckField.h"
#include "deck/DeckLabel.h"
#include "deck/DeckSegmented.h"
#include "deck/DeckSwitch.h"
#include "deck/Hairline.h"
#include "deck/KeySentence.h"
#include "deck/Kicker.h"
#include "deck/MenuRows.h"
#include "deck/Row.h"
#include "deck/SecretField.h"
#include "deck/Stack.h"

#include <QAbstractButton>
#include <QAction>
#include <QImage>
#include <QPainterPath>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QAccessibleInterface* spoken(QObject* o) {
    return QAccessible::queryAccessibleInterface(o);
}

TEST(Switch, ALabelClickFlipsItAndTheKnobSlides) {
    DeckSwitch control(QStringLiteral("Play sounds"));
    control.resize(control.sizeHint());
    control.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
    EXPECT_EQ(control.knob(), 0.0);
    // A click on the label, left of the track.
    QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(5, control.height() / 2));
    EXPECT_TRUE(control.isChecked());
    EXPECT_TRUE(QTest::qWaitFor([&] { return control.knob() == 1.0; }));
    QTest::mouseClick(&control, Qt::LeftButton, {}, control.trackRect().center().toPoint());
    EXPECT_FALSE(control.isChecked());
    EXPECT_TRUE(QTest::qWaitFor([&] { return control.knob() == 0.0; }));
}

TEST(Switch, TellsItsNameAndOnOrOff) {
    DeckSwitch* control = deckSwitch(QStringLiteral("Launch at login"));
    QAccessibleInterface* a = spoken(control);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::CheckBox);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Launch at login"));
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("Off"));
    EXPECT_FALSE(a->state().checked);
    a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(control->isChecked());
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("On"));
    EXPECT_TRUE(a->state().checked);
    const int room = int(2 * DeckSwitch::ringRoom);
    EXPECT_EQ(control->sizeHint(), QSize(36 + room, 20 + room)) << "no label shown; room for the focus ring";
    delete control;
}

TEST(Segmented, DividersShowOnlyBetweenTwoUnselectedSegments) {
    // Three options, the middle selected: both dividers hidden.
    EXPECT_FALSE(DeckSegmented::dividerShown(1, 1));
    EXPECT_FALSE(DeckSegmented::dividerShown(2, 1));
    // The first selected: only the divider between the second and third shows.
    EXPECT_FALSE(DeckSegmented::dividerShown(1, 0));
    EXPECT_TRUE(DeckSegmented::dividerShown(2, 0));
    // Nothing selected: all show.
    EXPECT_TRUE(DeckSegmented::dividerShown(1, -1));
}

TEST(Segmented, ChoosingWritesTheValueEvenWhenAlreadySelected) {
    DeckSegmented control(QStringLiteral("Clipboard form"), {{"Picture", "image"}, {"Path", "path"}},
                          "image");
    control.resize(control.sizeHint());
    control.show();
    QSignalSpy chosen(&control, &DeckSegmented::chosen);
    EXPECT_EQ(control.width(), 230);
    auto* first = qobject_cast<QAbstractButton*>(control.segments().at(0));
    auto* second = qobject_cast<QAbstractButton*>(control.segments().at(1));
    first->click();
    second->click();
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen.at(0).at(0), QVariant("image"));
    EXPECT_EQ(control.selection(), QVariant("path"));
    QAccessibleInterface* group = spoken(&control);
    EXPECT_EQ(group->text(QAccessible::Name), QStringLiteral("Clipboard form"));
    EXPECT_EQ(group->text(QAccessible::Value), QStringLiteral("Path"));
    EXPECT_TRUE(spoken(second)->state().selected);
    EXPECT_FALSE(spoken(first)->state().selected);
    // The segments share the track equally.
    EXPECT_NEAR(first->width(), second->width(), 1);
}

TEST(Segmented, NoOptionsIsAnEmptyTrack) {
    DeckSegmented control(QStringLiteral("Empty"), {}, QVariant());
    EXPECT_EQ(control.sizeHint().width(), 230);
    EXPECT_TRUE(control.segments().isEmpty());
}

TEST(Buttons, WidthsFollowTheColumnAndWidth) {
    const QString label = QStringLiteral("Go");
    const int labelWidth =
        qCeil(QFontMetricsF(Deck::systemFont(12, QFont::DemiBold)).horizontalAdvance(label));
    EXPECT_EQ(DeckButton(label, PrimaryButtonStyle{true, std::nullopt}).sizeHint(), QSize(160, 28));
    EXPECT_EQ(DeckButton(label, PrimaryButtonStyle{true, 200.0}).sizeHint().width(), 224);
    EXPECT_EQ(DeckButton(label, PrimaryButtonStyle{false, 200.0}).sizeHint().width(), 224);
    EXPECT_EQ(DeckButton(label, PrimaryButtonStyle{}).sizeHint().width(), labelWidth + 24);
    EXPECT_EQ(DeckButton(label, OutlineButtonStyle{true, std::nullopt}).sizeHint().width(), 160);
    // A long label is never cut.
    const QString longLabel = QStringLiteral("A very long button label that is wider than any column");
    EXPECT_GE(DeckButton(longLabel, PrimaryButtonStyle{true, std::nullopt}).sizeHint().width(),
              qCeil(QFontMetricsF(Deck::systemFont(12, QFont::DemiBold)).horizontalAdvance(longLabel)) + 24);
}

TEST(Buttons, TheLinkStyleEndsWithTheArrowForOutsideAddresses) {
    DeckButton inside(QStringLiteral("Privacy"), LinkButtonStyle{false});
    DeckButton outside(QStringLiteral("Privacy"), LinkButtonStyle{true});
    EXPECT_GT(outside.sizeHint().width(), inside.sizeHint().width());
    EXPECT_EQ(spoken(&outside)->role(), QAccessible::Link);
    EXPECT_EQ(spoken(&outside)->text(QAccessible::Name), QStringLiteral("Privacy"));
    QSignalSpy clicked(&inside, &QAbstractButton::clicked);
    spoken(&inside)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicked.size(), 1);
}

TEST(Fields, NarrowStays230AndWideGrows) {
    QWidget box;
    auto* layout = new QHBoxLayout(&box);
    auto* narrow = new DeckField(QStringLiteral("Bucket"));
    auto* wide = new DeckField(QStringLiteral("Endpoint"), true);
    layout->addWidget(narrow);
    layout->addWidget(wide);
    box.resize(900, 60);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_EQ(narrow->size(), QSize(230, 28));
    EXPECT_GT(wide->width(), 500);
    EXPECT_EQ(wide->height(), 28);
    EXPECT_EQ(spoken(narrow)->text(QAccessible::Name), QStringLiteral("Bucket"));
}

TEST(Fields, TheInsideTakesTheInkOfTheWindowsLook) {
    QWidget dark;
    Deck::setLook(&dark, Deck::Look::dark);
    auto* field = new DeckField(QStringLiteral("x"), false, &dark);
    dark.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dark));
    EXPECT_TRUE(field->styleSheet().contains(Deck::color(Deck::Token::ink, Deck::Look::dark).name()));
    Deck::setLook(&dark, Deck::Look::light);
    EXPECT_TRUE(field->styleSheet().contains(Deck::color(Deck::Token::ink, Deck::Look::light).name()));
}

TEST(Secret, TheEyeShowsAndHidesWithoutTouchingTheText) {
    SecretField field(QStringLiteral("Secret access key"));
    EXPECT_EQ(field.entry()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field.eye()->accessibleName(), QStringLiteral("Show password"));
    field.show();
    QTest::keyClicks(field.entry(), QStringLiteral("abc"));
    field.eye()->click();
    EXPECT_TRUE(field.shown());
    EXPECT_EQ(field.entry()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(field.eye()->accessibleName(), QStringLiteral("Hide password"));
    EXPECT_EQ(field.text(), QStringLiteral("abc"));
    field.eye()->click();
    EXPECT_EQ(field.entry()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field.text(), QStringLiteral("abc"));
    EXPECT_EQ(field.size(), QSize(230, 28));
    EXPECT_TRUE(field.entry()->inputMethodHints() & Qt::ImhSensitiveData);
}

QWidget* plainRow(const QString& title) {
    return new Row(title, std::nullopt, false, deckSwitch(title));
}

TEST(CardRows, HairlinesStandOnlyBetweenShownRows) {
    Card one(QStringLiteral("General"));
    one.addRow(plainRow("a"));
    EXPECT_TRUE(one.shownHairlines().isEmpty());

    Card three(QStringLiteral("General"));
    for (const char* t : {"a", "b", "c"})
        three.addRow(plainRow(t));
    three.resize(400, 300);
    three.show();
    ASSERT_EQ(three.shownHairlines().size(), 2);
    for (Hairline* line : three.shownHairlines())
        EXPECT_EQ(line->inset(), 16);
    // A row left out takes its hairline with it; no two hairlines meet.
    three.rows().at(1)->hide();
    EXPECT_EQ(three.shownHairlines().size(), 1);
    three.rows().at(0)->hide();
    EXPECT_EQ(three.shownHairlines().size(), 0);
    three.rows().at(1)->show();
    EXPECT_EQ(three.shownHairlines().size(), 1);
}

TEST(CardRows, NoHeaderMeansTheFirstRowStartsAtTheTop) {
    Card card;
    auto* row = plainRow("a");
    card.addRow(row);
    card.resize(300, 100);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    EXPECT_EQ(card.header(), nullptr);
    EXPECT_EQ(row->y(), 0);
    Card noted(std::nullopt, QStringLiteral("Only a note"));
    ASSERT_NE(noted.header(), nullptr);
    EXPECT_EQ(noted.header()->layout()->contentsMargins(), QMargins(16, 14, 16, 8));
    // An empty card keeps 4 points above its bottom edge.
    Card empty;
    EXPECT_EQ(empty.sizeHint().height(), 4);
}

TEST(CardRows, ALongTitleWrapsAndTheControlStaysAtTheEnd) {
    auto* control = deckSwitch("x");
    Row row(QStringLiteral("A title long enough to wrap onto more than one line in a narrow row of a card"),
            QStringLiteral("detail"), false, control);
    row.resize(300, row.heightForWidth(300) > 0 ? row.heightForWidth(300) : 120);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    EXPECT_GT(row.titleLabel()->height(), QFontMetrics(Deck::body()).height());
    EXPECT_EQ(control->geometry().right(), row.width() - 16 - 1);
    EXPECT_GE(control->x() - row.titleLabel()->geometry().right() - 1, 12);
}

TEST(Kicker, IsUpperCaseAndNeverCut) {
    Kicker kicker(QStringLiteral("general settings"));
    EXPECT_EQ(kicker.text(), QStringLiteral("GENERAL SETTINGS"));
    EXPECT_EQ(kicker.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

TEST(StackBlock, TitleAboveContentNinePointsApart) {
    auto* content = new QWidget;
    content->setFixedHeight(20);
    Stack stack(QStringLiteral("Title"), std::nullopt, false, content);
    stack.resize(300, 100);
    stack.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stack));
    const QList<DeckLabel*> labels = stack.findChildren<DeckLabel*>();
    ASSERT_EQ(labels.size(), 1);
    const DeckLabel* title = labels.first();
    EXPECT_EQ(title->text(), QStringLiteral("Title"));
    EXPECT_EQ(title->geometry().topLeft(), QPoint(16, 12));
    EXPECT_GT(title->height(), 0);
    // The content starts 9 points below the title's last line and spans the width inside.
    EXPECT_EQ(content->y() - (title->geometry().bottom() + 1), 9);
    EXPECT_EQ(content->x(), 16);
    EXPECT_EQ(content->width(), 300 - 32);
}

} // namespace

namespace {

TEST(Label, AKeptNumberOfLinesEndsInAnEllipsisAtAWordsEnd) {
    DeckLabel label(QStringLiteral("Folder: The folder is gone and nothing here can write into it any more.\n"
                                   "Link: did not work."),
                    Deck::caption(), Deck::Token::warn, DeckLabel::Lines::wrap);
    const int width = 150;
    const QStringList all = label.shownLines(width);
    ASSERT_GT(all.size(), 2);
    EXPECT_EQ(all.last(), QStringLiteral("Link: did not work.")) << "a line break starts a new line";
    label.setMaximumLines(2);
    const QStringList shown = label.shownLines(width);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.first(), all.first());
    EXPECT_TRUE(shown.last().endsWith(QStringLiteral("\u2026"))) << shown.last().toStdString();
    // The cut falls between words: what stands before the ellipsis is whole words of the text.
    const QString kept = shown.last().chopped(1);
    EXPECT_TRUE(label.text().simplified().contains(kept + QLatin1Char(' '))) << kept.toStdString();
    EXPECT_LE(QFontMetricsF(Deck::caption()).horizontalAdvance(shown.last()), width);
    const QFontMetricsF metrics(Deck::caption());
    EXPECT_EQ(label.heightForWidth(width), qCeil(metrics.lineSpacing() + metrics.height()));
    // A text that fits keeps every line and no ellipsis.
    label.setText(QStringLiteral("Link: did not work."));
    EXPECT_EQ(label.shownLines(width), QStringList{"Link: did not work."});
}

// Kept to a number of lines per paragraph, every paragraph still shows: each starts its own line and
// ends at a word with "…" where it goes on.
TEST(Label, EachParagraphKeptToItsLinesShowsEveryParagraph) {
    DeckLabel label(QStringLiteral("Folder: The folder is gone and nothing here can write into it any more.\n"
                                   "Dropbox: The folder is gone too and this sentence goes on for a while.\n"
                                   "Link: did not work."),
                    Deck::caption(), Deck::Token::warn, DeckLabel::Lines::wrap);
    const int width = 150;
    label.setParagraphLines(1);
    const QStringList shown = label.shownLines(width);
    ASSERT_EQ(shown.size(), 3);
    EXPECT_TRUE(shown.at(0).startsWith("Folder: ") && shown.at(0).endsWith(QStringLiteral("\u2026")));
    EXPECT_TRUE(shown.at(1).startsWith("Dropbox: ") && shown.at(1).endsWith(QStringLiteral("\u2026")));
    EXPECT_TRUE(label.text().contains(shown.at(1).chopped(1) + QLatin1Char(' '))) << shown.at(1).toStdString();
    EXPECT_EQ(shown.at(2), "Link: did not work.");
    const QFontMetricsF metrics(Deck::caption());
    EXPECT_EQ(label.heightForWidth(width), qCeil(metrics.lineSpacing() * 2 + metrics.height()));
    label.setParagraphLines(2);
    EXPECT_EQ(label.shownLines(width).size(), 5);
}

} // namespace

namespace {

// How many pixels of a control differ clearly (by more than 96 in the sum of the channels) between a
// picture with the keyboard focus and one without.
int focusPixels(DeckButton& button) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* other = new DeckButton(QStringLiteral("Other"), OutlineButtonStyle{false, std::nullopt}, &window);
    button.setParent(&window);
    layout->addWidget(other);
    layout->addWidget(&button);
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); }));
    const QImage without = button.grab().toImage();
    button.setFocus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return button.hasFocus(); }));
    const QImage with = button.grab().toImage();
    button.setParent(nullptr);
    int differing = 0;
    for (int y = 0; y < qMin(with.height(), without.height()); ++y)
        for (int x = 0; x < qMin(with.width(), without.width()); ++x) {
            const QColor a = with.pixelColor(x, y), b = without.pixelColor(x, y);
            if (qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) > 96)
                ++differing;
        }
    return differing;
}

} // namespace

// Every button style shows where the keyboard is: the filled button (its ring was the accent inside an
// accent fill), the outlined one and the link button (which had none), in both looks.
TEST(Buttons, TheKeyboardFocusShowsOnEveryStyle) {
    struct Case {
        const char* name;
        ButtonStyle style;
    };
    const QList<Case> cases = {
        {"filled", PrimaryButtonStyle{}},
        {"outlined", OutlineButtonStyle{false, std::nullopt}},
        {"link", LinkButtonStyle{false}},
    };
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        for (const Case& c : cases) {
            Deck::setAppearance(look);
            DeckButton button(QStringLiteral("Skip the Tour"), c.style);
            EXPECT_GE(focusPixels(button), 40) << c.name << (look == Appearance::dark ? " dark" : " light");
        }
    }
    Deck::setAppearance(Appearance::light);
}

namespace {

// The pictures of a control with the keyboard focus and without, in a window of the given look.
struct FocusPictures {
    QImage with;
    QImage without;
};

FocusPictures focusPictures(QWidget* control, QWidget* focusTaker, Appearance look) {
    Deck::setAppearance(look);
    // A window of the kit's card surface in that look, as a pane shows the control.
    QWidget window;
    QPalette surface = window.palette();
    surface.setColor(QPalette::Window, Deck::color(Deck::Token::card, &window));
    window.setPalette(surface);
    window.setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(&window);
    auto* other = new DeckButton(QStringLiteral("Other"), OutlineButtonStyle{false, std::nullopt}, &window);
    layout->addWidget(other);
    control->setParent(&window);
    layout->addWidget(control);
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); }));
    // Taken from the window, so the surface behind the control shows as it does on screen.
    FocusPictures out;
    out.without = window.grab(control->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
    focusTaker->setFocus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return focusTaker->hasFocus(); }));
    out.with = window.grab(control->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
    control->setParent(nullptr);
    return out;
}

bool differs(const QColor& a, const QColor& b) {
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) > 96;
}

// The pixels (in device pixels) where the two pictures differ clearly.
QList<QPoint> ringPixels(const FocusPictures& p) {
    QList<QPoint> out;
    for (int y = 0; y < qMin(p.with.height(), p.without.height()); ++y)
        for (int x = 0; x < qMin(p.with.width(), p.without.width()); ++x)
            if (differs(p.with.pixelColor(x, y), p.without.pixelColor(x, y))) out << QPoint(x, y);
    return out;
}

// The link button's ring goes round its text, never over it: every pixel of the ring lies outside the
// box of the text's ink.
TEST(FocusRings, ALinkButtonsRingLiesRoundItsText) {
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        auto* link = new DeckButton(QStringLiteral("How this page works"), LinkButtonStyle{false});
        const FocusPictures p = focusPictures(link, link, look);
        delete link;
        const QColor ground = p.without.pixelColor(0, 0);
        QRect ink;
        for (int y = 0; y < p.without.height(); ++y)
            for (int x = 0; x < p.without.width(); ++x)
                if (differs(p.without.pixelColor(x, y), ground)) ink |= QRect(x, y, 1, 1);
        ASSERT_FALSE(ink.isEmpty());
        const QList<QPoint> ring = ringPixels(p);
        EXPECT_GE(ring.size(), 40);
        for (const QPoint& pixel : ring)
            EXPECT_FALSE(ink.contains(pixel)) << pixel.x() << "," << pixel.y();
    }
    Deck::setAppearance(Appearance::light);
}

// An "on" switch's ring stands out from the surface round the track (not white inside the track,
// where it merged with the knob), and the secret field's eye button shows one too.
TEST(FocusRings, AnOnSwitchAndTheEyeButtonShowARingAgainstTheSurface) {
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        auto* control = new DeckSwitch;
        control->setChecked(true);
        const FocusPictures p = focusPictures(control, control, look);
        const QPainterPath track = Deck::rounded(control->trackRect(), 10);
        delete control;
        const QList<QPoint> ring = ringPixels(p);
        EXPECT_GE(ring.size(), 40) << (look == Appearance::dark ? "dark" : "light");
        const QColor accent = Deck::color(Deck::Token::accent, look == Appearance::dark ? Deck::Look::dark
                                                                                       : Deck::Look::light);
        int outside = 0, accented = 0;
        for (const QPoint& pixel : ring) {
            if (!track.contains(QPointF(pixel) + QPointF(0.5, 0.5))) ++outside;
            if (!differs(p.with.pixelColor(pixel), accent)) ++accented;
        }
        EXPECT_EQ(outside, ring.size()) << "the ring lies round the track";
        EXPECT_GE(accented, ring.size() * 2 / 3) << "the ring is the accent";

        auto* field = new SecretField(QString(), false);
        QWidget* eye = nullptr;
        for (QAbstractButton* button : field->findChildren<QAbstractButton*>())
            eye = button;
        ASSERT_NE(eye, nullptr);
        const FocusPictures e = focusPictures(field, eye, look);
        delete field;
        EXPECT_GE(ringPixels(e).size(), 30) << "the eye button's ring";
    }
    Deck::setAppearance(Appearance::light);
}

// A segment of a segmented control reached by the keyboard shows the ring inside it (Space then
// chooses it), on the selected segment's accent fill and on the plain track alike, in both looks.
TEST(FocusRings, ASegmentReachedByTheKeyboardShowsItsRing) {
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        for (const int index : {0, 1}) {
            auto* control = new DeckSegmented(QStringLiteral("Appearance"),
                                              {{QStringLiteral("Light"), 0}, {QStringLiteral("Dark"), 1},
                                               {QStringLiteral("Match System"), 2}},
                                              0);
            QWidget* segment = control->segments().at(index);
            const FocusPictures p = focusPictures(control, segment, look);
            const QRect within = segment->geometry();
            delete control;
            const QList<QPoint> ring = ringPixels(p);
            EXPECT_GE(ring.size(), 40) << (look == Appearance::dark ? "dark " : "light ")
                                       << (index == 0 ? "selected" : "unselected");
            for (const QPoint& pixel : ring)
                EXPECT_TRUE(within.contains(pixel)) << "the ring lies on its segment: " << pixel.x() << ","
                                                    << pixel.y();
        }
    }
    Deck::setAppearance(Appearance::light);
}

// A link inside a sentence reached by the keyboard shows the ring round its title, never over the
// title's ink; the words around it stay as they were.
TEST(FocusRings, ASentencesLinkShowsItsRingRoundItsTitle) {
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        auto* sentence = new KeySentence(QStringLiteral("Both are on until you say otherwise, here or in "
                                                        "[Destinations](vantrel://settings/destinations). "
                                                        "Photos keeps them."),
                                         Deck::body(), Deck::Token::muted);
        sentence->setFixedWidth(600);
        QAbstractButton* link = sentence->findChild<QAbstractButton*>();
        ASSERT_NE(link, nullptr);
        const FocusPictures p = focusPictures(sentence, link, look);
        const QRect title = link->geometry();
        // The link's piece: its title and the full stop after it.
        QRectF piece;
        for (const QRectF& r : sentence->pieceRects())
            if (r.intersects(QRectF(title))) piece = r;
        delete sentence;
        const QList<QPoint> ring = ringPixels(p);
        EXPECT_GE(ring.size(), 40) << (look == Appearance::dark ? "dark" : "light");
        for (const QPoint& pixel : ring) {
            EXPECT_FALSE(title.adjusted(1, 1, -1, -1).contains(pixel)) << "over the title: " << pixel.x() << ","
                                                                       << pixel.y();
            EXPECT_TRUE(piece.toAlignedRect().adjusted(-4, -3, 4, 3).contains(pixel))
                << "round the title: " << pixel.x() << "," << pixel.y();
        }
        // Every side of the ring is drawn: none is cut off by the sentence's edges.
        const auto side = [&ring](auto near) { return std::count_if(ring.begin(), ring.end(), near) >= 4; };
        EXPECT_TRUE(side([&](const QPoint& q) { return q.y() < piece.top(); })) << "top";
        EXPECT_TRUE(side([&](const QPoint& q) { return q.y() > piece.bottom(); })) << "bottom";
        EXPECT_TRUE(side([&](const QPoint& q) { return q.x() < piece.left(); })) << "left";
        EXPECT_TRUE(side([&](const QPoint& q) { return q.x() > piece.right(); })) << "right";
    }
    Deck::setAppearance(Appearance::light);
}

// A place the shot reached is marked in the title's ink, in the dark look too (it was the muted
// ink, dim on the dark menu); the destructive row is drawn alike in every menu: the warning colour
// at the plain weight.
TEST(MenuMarks, TheReachedMarkIsInTheTitlesInkAndDestructiveRowsAreAlike) {
    MenuRows::Row row;
    row.title = QStringLiteral("Clipboard");
    MenuRows::markReached(row);
    EXPECT_TRUE(row.trailing.strong);
    for (const Deck::Look look : {Deck::Look::light, Deck::Look::dark}) {
        MenuRows::RowMenu menu;
        Deck::setLook(&menu, look);
        QAction* action = menu.addAction(row.title);
        MenuRows::apply(row, action);
        menu.resize(menu.sizeHint());
        const QImage picture = menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor ink = Deck::color(Deck::Token::ink, look);
        const QColor muted = Deck::color(Deck::Token::muted, look);
        const auto distance = [](const QColor& a, const QColor& b) {
            return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
        };
        // In the right-hand column, where the mark stands: its strongest pixel (the one farthest from
        // the menu's ground) is the title's ink, not the muted one.
        const int right = picture.width() * 2 / 3;
        const QColor ground = picture.pixelColor(picture.width() - 2, 1);
        QColor strongest = ground;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = right; x < picture.width(); ++x)
                if (distance(picture.pixelColor(x, y), ground) > distance(strongest, ground))
                    strongest = picture.pixelColor(x, y);
        EXPECT_LT(distance(strongest, ink), distance(strongest, muted))
            << (look == Deck::Look::dark ? "dark" : "light");
    }
    MenuRows::Row remove;
    MenuRows::markDestructive(remove);
    EXPECT_TRUE(remove.destructive);
    EXPECT_FALSE(remove.bold);
    EXPECT_FALSE(remove.tint.has_value());
}

} // namespace
