/*
 * Gives a scroll bar its own geometry, hit testing and painting by setting a proxy style on that
 * one bar. subControlRect() is the single source of layout: painting and hit testing both ask it
 * where the handle lies, so what is drawn and what reacts to the pointer agree. Requests about
 * other controls, metrics and hints go on to QProxyStyle.
 */
#include "deck/DeckScrollBar.h"

#include "deck/Deck.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>

void DeckScrollBar::dress(QAbstractScrollArea* area) {
    dress(area->verticalScrollBar());
    dress(area->horizontalScrollBar());
}

void DeckScrollBar::dress(QScrollBar* bar) {
    // A bar that already wears this style is left alone, so dressing it twice does not pile up a
    // second style object.
    if (qobject_cast<DeckScrollBar*>(bar->style())) return;
    auto* style = new DeckScrollBar;
    // QWidget::setStyle() does not take ownership, so the bar is made the parent and the style is
    // deleted with it.
    style->setParent(bar);
    bar->setStyle(style);
    // Hover makes the bar repaint when the pointer enters or leaves, which the darker handle
    // colour depends on.
    bar->setAttribute(Qt::WA_Hover);
    bar->setAutoFillBackground(false);
}

int DeckScrollBar::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    case PM_ScrollBarExtent:
        return extent;
    case PM_ScrollBarSliderMin:
        return handleMinimum;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int DeckScrollBar::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                             QStyleHintReturn* returnData) const {
    switch (hint) {
    case SH_ScrollBar_MiddleClickAbsolutePosition:
    case SH_ScrollBar_LeftClickAbsolutePosition:
        return 0; // a click beside the handle moves a page, as elsewhere
    case SH_ScrollBar_ContextMenu:
        return 0;
    case SH_ScrollBar_Transient:
        // Not transient: the bar does not fade out over the content when scrolling stops, even
        // where the base style would have it so.
        return 0;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

QRect DeckScrollBar::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                    const QWidget* widget) const {
    if (control != CC_ScrollBar) return QProxyStyle::subControlRect(control, option, sub, widget);
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (!bar) return {};
    const bool vertical = bar->orientation == Qt::Vertical;
    const QRect whole = bar->rect;
    const int length = vertical ? whole.height() : whole.width();
    // No arrow buttons: the groove is the whole bar.
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    // With an empty range the handle fills the whole bar. The range is held in 64 bits because
    // maximum minus minimum can exceed an int.
    int handle = length;
    if (range > 0)
        handle = int(qMax<qint64>(handleMinimum, qint64(length) * bar->pageStep / (range + bar->pageStep)));
    // The handle takes the share pageStep / (range + pageStep). Length 200, range 300 and page 100
    // give 200 * 100 / 400 = 50; a range of 9900 would give 2 and is raised to 28. This line then
    // keeps the handle inside a bar shorter than that minimum.
    handle = qMin(handle, length);
    // The handle travels over length - handle. In the example above, position 150 of 0 to 300
    // gives start 75, so the parts are 0 to 75, 75 to 125 and 125 to 200, without gap or overlap.
    const int start = range > 0 ? sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                          length - handle, bar->upsideDown)
                                : 0;
    const auto along = [&](int from, int size) {
        return vertical ? QRect(whole.left(), whole.top() + from, whole.width(), size)
                        : QRect(whole.left() + from, whole.top(), size, whole.height());
    };
    QRect out;
    switch (sub) {
    case SC_ScrollBarSubLine:
    case SC_ScrollBarAddLine:
        out = along(0, 0);
        break;
    case SC_ScrollBarSubPage:
        out = along(0, start);
        break;
    case SC_ScrollBarAddPage:
        out = along(start + handle, length - start - handle);
        break;
    case SC_ScrollBarSlider:
        out = along(start, handle);
        break;
    case SC_ScrollBarGroove:
        out = whole;
        break;
    default:
        break;
    }
    // Mirrors the part for right-to-left layouts; vertical parts span the full width, so they stay
    // where they are.
    return visualRect(bar->direction, whole, out);
}

QStyle::SubControl DeckScrollBar::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                                        const QPoint& position, const QWidget* widget) const {
    if (control != CC_ScrollBar) return QProxyStyle::hitTestComplexControl(control, option, position, widget);
    // The groove is not tried, since it covers the whole bar and would match every point in it.
    for (SubControl sub : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage})
        if (subControlRect(control, option, sub, widget).contains(position)) return sub;
    return SC_None;
}

void DeckScrollBar::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                       QPainter* painter, const QWidget* widget) const {
    if (control != CC_ScrollBar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (!bar || bar->maximum <= bar->minimum) return; // nothing to scroll: nothing drawn
    const bool vertical = bar->orientation == Qt::Vertical;
    const bool active = (bar->activeSubControls & SC_ScrollBarSlider) &&
                        (bar->state & (State_MouseOver | State_Sunken));
    QRectF handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
    // (10 - 6) / 2 = 2 is taken off each long side, which leaves the handle 6 thick and centred.
    const qreal inset = (extent - handleWidth) / 2.0;
    handle = vertical ? handle.adjusted(inset, 2, -inset, -2) : handle.adjusted(2, inset, -2, -inset);
    QColor fill = Deck::color(active ? Deck::Token::muted : Deck::Token::control, widget);
    fill.setAlphaF(active ? 0.9f : 0.6f);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(handle, handleWidth / 2.0, handleWidth / 2.0);
    painter->restore();
}
