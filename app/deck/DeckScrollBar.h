#pragma once

#include <QProxyStyle>

class QAbstractScrollArea;
class QScrollBar;

// The kit's scroll bar: a thin track without arrow buttons and a rounded handle in the control
// colour of the window's look (darker while pointed at or dragged); nothing is drawn while there is
// nothing to scroll. Mouse, wheel and keys work as on any scroll bar.
class DeckScrollBar final : public QProxyStyle {
    Q_OBJECT
public:
    // Dresses both scroll bars of a scroll area (the style lives as long as each bar).
    static void dress(QAbstractScrollArea* area);
    static void dress(QScrollBar* bar);

    static constexpr int extent = 10;      // the bar's thickness
    static constexpr int handleWidth = 6;  // the handle's thickness, centred in the bar
    static constexpr int handleMinimum = 28;

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     const QPoint& position, const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

private:
    DeckScrollBar() = default;
};
