// The panel's mark while paused: its pause sign stays two solid bars apart at panel sizes.
#include "deck/MenuBarMark.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

// The runs of fully covered pixels along a row, from `from` to the right edge, as [start, end).
QList<std::pair<int, int>> solidRuns(const QImage& image, int y, int from, int* partial) {
    QList<std::pair<int, int>> runs;
    *partial = 0;
    for (int x = from; x < image.width(); ++x) {
        const int alpha = image.pixelColor(x, y).alpha();
        if (alpha > 0 && alpha < 255) ++*partial;
        if (alpha == 255) {
            if (!runs.isEmpty() && runs.last().second == x)
                runs.last().second = x + 1;
            else
                runs.append({x, x + 1});
        }
    }
    return runs;
}

TEST(PanelMark, ThePauseSignIsTwoSolidBarsApartAtEveryPanelSize) {
    const QColor ink(0x1d, 0x1d, 0x1f);
    for (const int pixels : {16, 17, 18, 22, 24, 32, 44}) {
        const QImage image = MenuBarMark::image(pixels, true, ink).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.width(), pixels);
        // Rows across the cleared corner (about 7 of 18 parts at the top right).
        int tall = 0;
        for (int y = 0; y < pixels / 2; ++y) {
            int partial = 0;
            const QList<std::pair<int, int>> runs = solidRuns(image, y, pixels - pixels * 7 / 18, &partial);
            if (runs.size() != 2) continue;
            ++tall;
            EXPECT_EQ(partial, 0) << pixels << " px, row " << y;
            EXPECT_GE(runs[0].second - runs[0].first, 2) << pixels << " px, row " << y;
            EXPECT_GE(runs[1].second - runs[1].first, 2) << pixels << " px, row " << y;
            EXPECT_GE(runs[1].first - runs[0].second, 1) << pixels << " px, row " << y;
            EXPECT_EQ(image.pixelColor(runs[0].first, y).rgb(), ink.rgb());
        }
        EXPECT_GE(tall, 5) << pixels << " px";
    }
}

TEST(PanelMark, RunningHasNoPauseSign) {
    const QImage running = MenuBarMark::image(18, false, Qt::black).convertToFormat(QImage::Format_ARGB32);
    const QImage paused = MenuBarMark::image(18, true, Qt::black).convertToFormat(QImage::Format_ARGB32);
    EXPECT_NE(running, paused);
}

} // namespace
