#pragma once

// Pictures of known text, drawn with QPainter, for the text-recognition tests and benchmarks.
// Needs a QGuiApplication (fonts). Header-only so that the benchmarks can use it too.

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace TextCorpus {

struct Sample {
    QString name;
    QImage image;
    QString text;     // what a perfect reading gives: rows top to bottom, pieces joined by two blanks
    int pixelSize = 0;
};

struct Theme {
    const char* name;
    QColor background;
    QColor foreground;
};

inline const std::vector<Theme>& themes() {
    static const std::vector<Theme> all{
        {"light", QColor(0xff, 0xff, 0xff), QColor(0x1d, 0x1d, 0x1f)},
        {"dark", QColor(0x1e, 0x1e, 0x1e), QColor(0xe6, 0xe6, 0xe6)},
    };
    return all;
}

inline const QStringList& sentences() {
    static const QStringList all{
        "The quick brown fox jumps over the lazy dog.",
        "Invoice 4127 is due on March 18, 2026.",
        "Please send the final report to the design team.",
        "Battery level: 83% with 2 hours remaining",
        "Meeting moved to Thursday at 10:30 in room B.",
        "Save your changes before closing the window.",
        "Download complete: 12 files, 348 MB in total.",
        "Every screenshot lands on a card first.",
        "Check the settings to choose a default folder.",
        "Version 3.2 fixes seven bugs and adds dark mode.",
        "Open the menu and pick Export as PDF.",
        "Temperature outside is 21 degrees and sunny.",
    };
    return all;
}

inline QFont font(int pixelSize) {
    QFont f("DejaVu Sans");
    f.setPixelSize(pixelSize);
    f.setHintingPreference(QFont::PreferDefaultHinting);
    return f;
}

// Collapses runs of white space to one blank, for comparisons that ignore spacing.
inline QString squeezed(const QString& s) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return QString(s).replace(space, QStringLiteral(" ")).trimmed();
}

inline int editDistance(const QString& a, const QString& b) {
    std::vector<int> row(size_t(b.size()) + 1);
    for (int j = 0; j <= b.size(); ++j) row[size_t(j)] = j;
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[size_t(j)];
            row[size_t(j)] = std::min({above + 1, row[size_t(j - 1)] + 1,
                                       diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[size_t(b.size())];
}

// Character error rate of a reading against the truth, white space squeezed on both sides.
inline double errorRate(const QString& truth, const QString& reading) {
    const QString t = squeezed(truth), r = squeezed(reading);
    if (t.isEmpty()) return r.isEmpty() ? 0.0 : 1.0;
    return double(editDistance(t, r)) / double(t.size());
}

// A few sentences, one per line, at one size and theme.
inline Sample paragraph(int pixelSize, const Theme& theme, int first = 0, int count = 3) {
    const QFont f = font(pixelSize);
    const QFontMetrics metrics(f);
    QStringList lines;
    for (int i = 0; i < count; ++i) lines << sentences()[(first + i) % sentences().size()];
    int width = 0;
    for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
    const int margin = std::max(12, pixelSize);
    const int step = metrics.height() + pixelSize / 2;
    QImage image(width + 2 * margin, margin * 2 + step * int(lines.size()), QImage::Format_RGB32);
    image.fill(theme.background);
    QPainter painter(&image);
    painter.setFont(f);
    painter.setPen(theme.foreground);
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(margin, margin + i * step + metrics.ascent(), lines[i]);
    painter.end();
    return {QStringLiteral("%1px-%2").arg(pixelSize).arg(theme.name), image, lines.join('\n'), pixelSize};
}

// A 1920x1080 screen full of text: a sidebar and two columns of body text, rows aligned across
// the columns as on a busy web page or editor.
inline Sample denseScreen(const Theme& theme = themes()[0]) {
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(theme.background);
    QPainter painter(&image);
    painter.setPen(theme.foreground);
    const int pixelSize = 14;
    const QFont f = font(pixelSize);
    const QFontMetrics metrics(f);
    painter.setFont(f);
    const int step = metrics.height() + 8;
    const int columns[] = {24, 400, 1160};
    const int rows = (1080 - 48) / step;
    QStringList truth;
    const QStringList& s = sentences();
    for (int r = 0; r < rows; ++r) {
        const int y = 24 + r * step + metrics.ascent();
        const QString side = QStringLiteral("Item %1 of the list").arg(r + 1);
        const QString a = s[r % s.size()];
        const QString b = s[(r + 5) % s.size()];
        painter.drawText(columns[0], y, side);
        painter.drawText(columns[1], y, a);
        painter.drawText(columns[2], y, b);
        truth << side + "  " + a + "  " + b;
    }
    painter.end();
    return {QStringLiteral("dense-%1").arg(theme.name), image, truth.join('\n'), pixelSize};
}

// A 1920x1080 screen with little text: a title, a button label and one sentence.
inline Sample sparseScreen(const Theme& theme = themes()[0]) {
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(theme.background);
    QPainter painter(&image);
    painter.setPen(theme.foreground);
    struct Piece { int x, y, size; QString text; };
    const std::vector<Piece> pieces{
        {80, 90, 24, "Quarterly Summary"},
        {600, 520, 16, "Every screenshot lands on a card first."},
        {1600, 980, 18, "Continue"},
    };
    QStringList truth;
    for (const Piece& p : pieces) {
        painter.setFont(font(p.size));
        painter.drawText(p.x, p.y, p.text);
        truth << p.text;
    }
    painter.end();
    return {QStringLiteral("sparse-%1").arg(theme.name), image, truth.join('\n'), 16};
}

// The whole corpus: sentences at 9 to 24 px in both themes, and the two screens in both themes.
inline std::vector<Sample> all() {
    std::vector<Sample> samples;
    int first = 0;
    for (const Theme& theme : themes()) {
        for (int size : {9, 11, 13, 16, 20, 24}) {
            samples.push_back(paragraph(size, theme, first, 3));
            first += 3;
        }
        samples.push_back(denseScreen(theme));
        samples.push_back(sparseScreen(theme));
    }
    return samples;
}

} // namespace TextCorpus
