/*
 * Checks a drop-down select at two levels. Static helpers for list height, key steps, popup
 * position, title and start row are called with plain values in tables, with no window. The
 * OpenSelect fixture then shows a real window holding a DeckSelect and a second widget, and drives
 * it with mouse and keyboard events. Opening creates a SquarePopup whose focus widget receives the
 * keys; the tests read the outcome back from the select through showing(), highlighted(),
 * selection() and title(). Rows count from 0 while the option values count from 1, so value 7 sits
 * on row 6.
 */
#include "deck/Deck.h"
#include "deck/DeckSelect.h"
#include "deck/SquarePopup.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Ten options still fit at 10 × 28 = 280. Eleven would need 308, so the height stops at 300 and
// the rest has to be scrolled to.
TEST(SelectList, HeightIs28PerOptionUpTo300) {
    for (const auto& [count, height] :
         QList<QPair<int, int>>{{0, 0}, {1, 28}, {10, 280}, {11, 300}, {20, 300}})
        EXPECT_EQ(DeckSelect::listHeight(count), height) << count;
}

// One key press with the row highlighted before it and the number of rows. The expected step
// lists, in order, whether the key was handled, the row highlighted afterwards, whether to choose
// that row, and whether to close without choosing.
struct KeyCase {
    int key, highlighted, count;
    DeckSelect::KeyStep step;
};

class SelectKeys : public ::testing::TestWithParam<KeyCase> {};

// The step is worked out from the three inputs alone, so no widget is needed; the comparison
// relies on KeyStep having an equality operator.
TEST_P(SelectKeys, MoveChooseOrClose) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(DeckSelect::key(c.key, c.highlighted, c.count), c.step);
}

// The highlight stops at both ends and does not wrap: Up on row 0 stays on 0 and Down on row 4 of
// 5 stays on 4, yet both still count as handled. Keys without a meaning here, Home among them,
// come back unhandled with the highlight unchanged.
INSTANTIATE_TEST_SUITE_P(Keys, SelectKeys,
                         ::testing::Values(KeyCase{Qt::Key_Up, 0, 5, {true, 0, false, false}},
                                           KeyCase{Qt::Key_Up, 3, 5, {true, 2, false, false}},
                                           KeyCase{Qt::Key_Down, 4, 5, {true, 4, false, false}},
                                           KeyCase{Qt::Key_Down, 1, 5, {true, 2, false, false}},
                                           KeyCase{Qt::Key_Return, 2, 5, {true, 2, true, false}},
                                           KeyCase{Qt::Key_Enter, 2, 5, {true, 2, true, false}},
                                           KeyCase{Qt::Key_Escape, 2, 5, {true, 2, false, true}},
                                           KeyCase{Qt::Key_A, 2, 5, {false, 2, false, false}},
                                           KeyCase{Qt::Key_Home, 2, 5, {false, 2, false, false}}));

// The name serves twice: as the message when a case fails and, after cleaning, as part of the
// test's name. Keep names distinct after cleaning, since GoogleTest refuses duplicates.
struct PlaceCase {
    const char* name;
    QRect anchor;
    QPoint at;
};

class Placement : public ::testing::TestWithParam<PlaceCase> {};

// A visible area from (0, 30) to (1000, 800) and a panel of 238 × 120.
TEST_P(Placement, KeepsThePanelOnScreen) {
    const PlaceCase& c = GetParam();
    EXPECT_EQ(SquarePopup::place(c.anchor, QRect(0, 30, 1000, 770), QSize(238, 120)), c.at) << c.name;
}

// Below the field means 4 points under it: 100 + 28 + 4 = 132. A field at x = 900 would push the
// panel past 1000, so it moves left to 1000 − 238 = 762, and one at −40 is moved right to 0. Where
// there is no room below, the panel goes 4 points above the field: 653 − 4 − 120 = 529.
INSTANTIATE_TEST_SUITE_P(
    Anchors, Placement,
    ::testing::Values(PlaceCase{"below", QRect(100, 100, 230, 28), QPoint(100, 132)},
                      PlaceCase{"right edge", QRect(900, 100, 230, 28), QPoint(762, 132)},
                      PlaceCase{"left edge", QRect(-40, 100, 230, 28), QPoint(0, 132)},
                      PlaceCase{"exact fit below", QRect(100, 652, 230, 28), QPoint(100, 684)},
                      PlaceCase{"too low", QRect(100, 653, 230, 28), QPoint(100, 529)}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter's name, so "right
        // edge" becomes "right_edge". The cast matters because isalnum is undefined for negative
        // char values.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// The two limits conflict here: ending at the right edge needs x = 200 − 238 = −38, while starting
// at the left edge needs 0. The expected −38 fixes which limit is applied last.
TEST(Placement, TheRightEdgeWinsOverTheLeft) {
    // A visible area narrower than the panel: the panel ends at its right edge.
    EXPECT_EQ(SquarePopup::place(QRect(-40, 100, 230, 28), QRect(0, 0, 200, 800), QSize(238, 120)),
              QPoint(-38, 132));
}

// Two options share the value 2, and both lookups must agree on the earlier one, row 1. A value
// that no option has gives an empty title, but the start row falls back to 0 so that the highlight
// still has a place to begin.
TEST(SelectTitle, FirstEqualOptionGivesTitleAndStart) {
    const DeckSelect::Options options{{"One", 1}, {"Also two", 2}, {"Two", 2}, {"Three", 3}};
    EXPECT_EQ(DeckSelect::title(options, 2), QStringLiteral("Also two"));
    EXPECT_EQ(DeckSelect::startRow(options, 2), 1);
    EXPECT_EQ(DeckSelect::title(options, 9), QString());
    EXPECT_EQ(DeckSelect::startRow(options, 9), 0);
}

// A shown window with a select of twenty numbers.
class OpenSelect : public ::testing::Test {
protected:
    // The layout hands both widgets to the window as children, so the raw pointers stay valid
    // until TearDown resets the window. A fatal failure in here makes GoogleTest skip the test
    // body.
    void SetUp() override {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        DeckSelect::Options options;
        for (int i = 1; i <= 20; ++i)
            options.append({QString::number(i), i});
        select = new DeckSelect(options, 7);
        select->setAccessibleName(QStringLiteral("Seconds"));
        // A spot inside the window but off the select, for presses that should merely dismiss the
        // list.
        other = new QWidget;
        other->setFixedSize(100, 40);
        layout->addWidget(select);
        layout->addWidget(other);
        window->resize(400, 200);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        // Several tests end with the list still open, so the select is closed while it and its
        // window still exist; window.reset() then deletes it.
        select->close();
        window.reset();
    }

    std::unique_ptr<QWidget> window;
    DeckSelect* select = nullptr;
    QWidget* other = nullptr;
};

TEST_F(OpenSelect, OpensOnTheSelectionScrolledIntoView) {
    // The 18th of twenty rows lies past the list's first 300 points: it shows only when scrolled to.
    select->setSelection(18);
    // Guards the premise: 18 × 28 = 504 is more than 300, so the row cannot be visible without
    // scrolling. Should the row height or the limit change, this fails first.
    ASSERT_GT(18 * DeckSelect::rowHeight, DeckSelect::maxListHeight);
    QTest::mouseClick(select, Qt::LeftButton);
    ASSERT_TRUE(select->showing());
    EXPECT_EQ(select->highlighted(), 17);
    SquarePopup* popup = select->popup();
    ASSERT_NE(popup, nullptr);
    // The panel is the list plus its 4-point margin, and sits under the field.
    EXPECT_EQ(popup->size(), QSize(238, 308));
    EXPECT_GE(popup->mapToGlobal(QPoint(0, 0)).y(), select->mapToGlobal(QPoint(0, select->height())).y());
    // The keyboard goes to the list.
    EXPECT_TRUE(QTest::qWaitFor([&] { return popup->focusWidget() != nullptr; }));
    // The selected row is wholly inside the list's visible part.
    auto* scroll = popup->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Rows are found by accessible name, which is the option's label, so the test needs no access
    // to the row's class.
    QWidget* row = nullptr;
    for (QWidget* w : popup->findChildren<QWidget*>())
        if (w->accessibleName() == QStringLiteral("18")) row = w;
    ASSERT_NE(row, nullptr);
    // Translates the row's rectangle into the viewport's coordinates, which already include the
    // scroll offset; contains() then demands the whole row, not just a part of it.
    const auto shown = [&] {
        return scroll->viewport()->rect().contains(QRect(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size()));
    };
    EXPECT_TRUE(QTest::qWaitFor(shown, 1000));
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
}

// The highlight starts on row 6, the row of value 7. Down, Down, Up goes 7, 8, 7, and Return on
// row 7 chooses the value 8.
TEST_F(OpenSelect, KeysMoveAndReturnChooses) {
    QVariant chosen;
    QObject::connect(select, &DeckSelect::chosen, [&](const QVariant& v) { chosen = v; });
    select->toggle();
    ASSERT_TRUE(select->showing());
    QWidget* list = select->popup()->focusWidget();
    ASSERT_NE(list, nullptr);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(select->highlighted(), 7);
    QTest::keyClick(list, Qt::Key_A); // not handled: nothing moves
    EXPECT_EQ(select->highlighted(), 7);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(select->showing());
    EXPECT_EQ(chosen, QVariant(8));
    EXPECT_EQ(select->title(), QStringLiteral("8"));
}

// Follows the path of Return up to the last key, and the selection must still be the 7 that SetUp
// gave.
TEST_F(OpenSelect, EscapeClosesWithoutChoosing) {
    select->toggle();
    QTest::keyClick(select->popup()->focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(select->showing());
    EXPECT_EQ(select->selection(), QVariant(7));
}

// Valid rows are 0 to 19, so 20 is the first one past the end. A refused row also leaves the list
// open, unlike a real choice.
TEST_F(OpenSelect, ChoosingOutsideTheRangeChangesNothing) {
    select->toggle();
    select->choose(20);
    select->choose(-1);
    EXPECT_TRUE(select->showing());
    EXPECT_EQ(select->selection(), QVariant(7));
}

TEST_F(OpenSelect, APressOnTheFieldClosesWithoutOpeningAgain) {
    select->toggle();
    ASSERT_TRUE(select->showing());
    // The press arrives at the window under the pointer; the popup sees it first and closes.
    QWindow* windowHandle = window->windowHandle();
    // The presses go to the native window, not straight to the select, so the position has to be
    // in window coordinates and the open popup gets its chance to see the event.
    const QPoint onField = select->mapTo(window.get(), QPoint(10, 10));
    QTest::mousePress(windowHandle, Qt::LeftButton, {}, onField);
    QTest::mouseRelease(windowHandle, Qt::LeftButton, {}, onField);
    EXPECT_FALSE(select->showing());
    // Runs whatever the press left in the queue, so that a reopening that comes late would show up
    // in the next check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(select->showing());
    // The next press opens it again.
    QTest::mousePress(windowHandle, Qt::LeftButton, {}, onField);
    QTest::mouseRelease(windowHandle, Qt::LeftButton, {}, onField);
    EXPECT_TRUE(select->showing());
}

TEST_F(OpenSelect, APressElsewhereCloses) {
    select->toggle();
    ASSERT_TRUE(select->showing());
    const QPoint elsewhere = other->mapTo(window.get(), QPoint(5, 5));
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, elsewhere);
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, elsewhere);
    EXPECT_FALSE(select->showing());
}

// Reads the field and the rows through Qt's accessibility interfaces, as a screen reader does. The
// list must be open first, because the rows are looked up among the popup's children and the
// expanded state is expected to be set.
TEST_F(OpenSelect, RowsTellScreenReadersTheirLabelAndTheSelection) {
    select->toggle();
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(select);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->role(), QAccessible::ComboBox);
    EXPECT_EQ(field->text(QAccessible::Name), QStringLiteral("Seconds"));
    EXPECT_EQ(field->text(QAccessible::Value), QStringLiteral("7"));
    EXPECT_EQ(field->text(QAccessible::Description),
              QStringLiteral("Opens choices. Use arrow keys and Return to choose."));
    EXPECT_TRUE(field->state().expanded);
    int selected = 0;
    for (QWidget* w : select->popup()->findChildren<QWidget*>()) {
        QAccessibleInterface* row = QAccessible::queryAccessibleInterface(w);
        // The search returns the popup's helper widgets too, such as the scroll area, so whatever
        // does not present itself as a list item is passed over.
        if (!row || row->role() != QAccessible::ListItem) continue;
        if (row->state().selected) {
            ++selected;
            EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("7"));
        }
    }
    // The count catches two failures the loop alone would let through: no row marked as selected,
    // and more than one.
    EXPECT_EQ(selected, 1);
}

} // namespace
