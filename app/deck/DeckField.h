#pragma once

#include <QLineEdit>

// The kit's single-line text field: 28 high, 230 wide unless `wide` (then as wide as offered),
// text in the small size and the ink colour, a well-coloured fill and a control-coloured border.
// Only the inside of the field is styled with a style sheet; the fill and border are painted.
class DeckField : public QLineEdit {
    Q_OBJECT
public:
    explicit DeckField(const QString& placeholder = {}, bool wide = false, QWidget* parent = nullptr);

    bool wide() const { return m_wide; }

    // Styles the inside of a line edit of the kit (no frame, no background, the ink colour) in the
    // look of its window, and keeps it so when looks change.
    static void styleInside(QLineEdit* edit, const QFont& font);
    // Paints the field's fill and border.
    static void paintFrame(QWidget* widget);

    static constexpr int fieldHeight = 28;
    static constexpr int fieldWidth = 230;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_wide;
};
