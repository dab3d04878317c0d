#pragma once

#include "deck/DeckButton.h"
#include "deck/Spinner.h"
#include "records/PaletteTokens.h"

#include <QColor>
#include <QPointer>

// The report kit's accent button: the label at 13 points semibold in `ink` on a rounded fill
// (radius 6) of `fill`, 14 × 6 around the label; the fill at 80 % while pressed and the whole button
// at 45 % while disabled. While busy a small spinner turns before the label. It is a kit button (the
// same accessibility and keys) with its own colours.
class AccentButton final : public DeckButton {
    Q_OBJECT
public:
    AccentButton(const QString& title, Tone fill, Tone ink, QWidget* parent = nullptr);

    // The fill and the ink in the look the button is drawn in now.
    QColor fill() const;
    QColor ink() const;

    // The label; the accessible name follows it.
    void setTitle(const QString& title);
    // Shows or hides the spinner before the label.
    void setBusy(bool busy);
    bool busy() const { return m_spinner != nullptr; }

    QSize sizeHint() const override;

    static constexpr qreal pressedFill = 0.8;
    static constexpr qreal disabledOpacity = 0.45;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont font13() const;
    qreal contentWidth() const;
    void placeSpinner();

    Tone m_fill;
    Tone m_ink;
    QPointer<Spinner> m_spinner;
};
