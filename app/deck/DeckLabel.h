#pragma once

#include "deck/Deck.h"
#include "deck/DeckAccessible.h"

#include <QWidget>

// A text of the kit, painted in a kit colour: either wrapping onto as many lines as it needs
// (never cut, unless given a most number of lines: then its last line ends in "…") or kept on one
// line, then cut at the end or in the middle, or kept whole.
class DeckLabel : public QWidget, public DeckAccessibleControl {
    Q_OBJECT
public:
    enum class Lines { wrap, one, whole };

    DeckLabel(const QString& text, const QFont& font, Deck::Token token, Lines lines = Lines::wrap,
              QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void setToken(Deck::Token token);
    // How a one-line text is cut when too long (Qt::ElideRight unless said).
    void setElide(Qt::TextElideMode mode);
    // An extra gap between characters (kerning), in points.
    void setLetterSpacing(qreal points);
    void setOpacity(qreal opacity);
    // A wrapping text kept to at most `lines` lines (0: as many as it needs); the last one shown
    // ends in "…" when the text goes on, cut at a word's end where it can be.
    void setMaximumLines(int lines);
    int maximumLines() const { return m_maximumLines; }
    // A wrapping text whose every paragraph (a line break in the text) is kept to at most `lines`
    // lines (0: as many as it needs), each cut as above; the next paragraph still starts a line.
    void setParagraphLines(int lines);
    // The lines a wrapping text shows at a width, as drawn.
    QStringList shownLines(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_lines == Lines::wrap; }
    int heightForWidth(int width) const override;

    QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
    QFont m_font;
    Deck::Token m_token;
    Lines m_lines;
    Qt::TextElideMode m_elide = Qt::ElideRight;
    qreal m_opacity = 1.0;
    int m_maximumLines = 0;
    int m_paragraphLines = 0;
};
