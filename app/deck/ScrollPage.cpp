#include "deck/ScrollPage.h"

#include "deck/ScrollFade.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QScrollBar>
#include <QtMath>

ScrollPage::ScrollPage(Deck::Token surface, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // The content is sized here from its layout, not from its (summed, minimum) size hints.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The fades and the kit's scroll bar.
    m_fade = ScrollFade::apply(this, surface);
    // A person's scrolling (wheel, keys, the bar) ends the hold on a revealed section.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] {
        m_section = nullptr;
        m_whole = nullptr;
    });
}

void ScrollPage::setContent(QWidget* content) {
    m_section = nullptr;
    m_whole = nullptr;
    m_fade->restart();
    setWidget(content);
    content->setAutoFillBackground(false); // after setWidget(), which turns it on: the surface shows

    fit();
}

int ScrollPage::contentHeight(const QWidget* content, int width) {
    if (QLayout* layout = content->layout()) {
        layout->activate();
        if (layout->hasHeightForWidth()) return layout->totalHeightForWidth(width);
        return layout->totalSizeHint().height();
    }
    if (content->hasHeightForWidth()) return content->heightForWidth(width);
    return content->sizeHint().height();
}

void ScrollPage::fit() {
    QWidget* content = widget();
    if (!content) return;
    const QSize view = viewport()->size();
    const QSize size(view.width(), qMax(view.height(), contentHeight(content, view.width())));
    if (content->size() != size) content->resize(size);
    // The scroll area sets its range when the content's resize reaches it, which for a page not yet
    // on screen is only once it shows; the range (and so the fades) follow the new size at once.
    // The content's bottom margin is blank page: "More below" shows only for more than that.
    if (const QLayout* layout = content->layout()) m_fade->setBlankEnd(layout->contentsMargins().bottom());
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(view.height());
    bar->setRange(0, size.height() - view.height());
    if (m_section) bar->setValue(sectionTop());
    else if (m_whole) showWhole(m_whole);
}

void ScrollPage::scrollToTop() {
    m_section = nullptr;
    m_whole = nullptr;
    m_fade->restart();
    fit();
    verticalScrollBar()->setValue(verticalScrollBar()->minimum());
}

void ScrollPage::reveal(const QWidget* section) {
    QWidget* content = widget();
    if (!content || !section || !content->isAncestorOf(section)) {
        scrollToTop();
        return;
    }
    // The parts of a page just shown are placed as their layouts run, some of them later: the
    // section stays at the top through each new layout until the person scrolls.
    m_section = section;
    m_whole = nullptr;
    m_fade->restart();
    for (int round = 0; round < 3; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    fit();
}

int ScrollPage::sectionTop() const {
    // The section's heading stands just below the top fade (shown once anything lies above), not
    // under it.
    if (!m_section || !widget()) return 0;
    const int top = m_section->mapTo(widget(), QPoint(0, 0)).y();
    return top <= 0 ? 0 : qMax(0, top - qCeil(ScrollFade::topHeight));
}

void ScrollPage::showWhole(const QWidget* control) {
    QWidget* content = widget();
    if (!content || !control || !content->isAncestorOf(control)) return;
    QScrollBar* bar = verticalScrollBar();
    const int view = viewport()->height();
    const int top = control->mapTo(content, QPoint(0, 0)).y();
    const int bottom = top + control->height();
    // Clear of the fades: the top one while anything lies above, the bottom one (and its hint)
    // while anything lies below.
    const int above = qCeil(ScrollFade::topHeight);
    const int below = qCeil(ScrollFade::bottomHeight);
    int value = bar->value();
    if (bottom > value + view - below) value = bottom + below - view;
    if (top < value + above) value = top - above;
    bar->setValue(qBound(bar->minimum(), value, bar->maximum()));
}

void ScrollPage::keepWhole(const QWidget* control) {
    QWidget* content = widget();
    if (!content || !control || !content->isAncestorOf(control)) return;
    m_section = nullptr;
    m_whole = control;
    // The control's new size reaches the page through its layouts, some of them later: each new
    // measure of the page (fit()) brings it into view again.
    for (int round = 0; round < 3; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    fit();
}

void ScrollPage::letGo(const QWidget* control) {
    if (m_whole == control) m_whole = nullptr;
}

bool ScrollPage::shows(const QWidget* control) const {
    const QWidget* content = widget();
    if (!content || !control || !content->isAncestorOf(control) || !control->isVisibleTo(content)) return false;
    const QRect place(control->mapTo(viewport(), QPoint(0, 0)), control->size());
    return viewport()->rect().contains(place);
}

bool ScrollPage::focusNextPrevChild(bool next) {
    // Not QScrollArea's: it leaves the control in a fade's band, looking disabled.
    const bool moved = QWidget::focusNextPrevChild(next);
    if (moved) {
        m_section = nullptr;
        m_whole = nullptr;
        showWhole(focusWidget());
    }
    return moved;
}

bool ScrollPage::event(QEvent* event) {
    // The content's layout changed (a page shown or hidden, a text that wraps anew): measure again.
    if (event->type() == QEvent::LayoutRequest) fit();
    return QScrollArea::event(event);
}

bool ScrollPage::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) fit();
    return QScrollArea::viewportEvent(event);
}

void ScrollPage::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    fit();
}
