#pragma once

#include "deck/Deck.h"

#include <QPointer>
#include <QScrollArea>

class ScrollFade;

// A page that scrolls vertically: its content is as wide as the view and exactly as tall as the
// content laid out at that width (at least as tall as the view, so a page can fill it), measured
// afresh whenever the content's layout changes, so scrolling ends where the content ends. The kit's
// scroll bar, and the fades with "More below" into the surface colour behind it.
class ScrollPage : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollPage(Deck::Token surface, QWidget* parent = nullptr);

    // Shows `content` (the page takes it; the one before is returned, as by takeWidget()).
    void setContent(QWidget* content);
    QWidget* content() const { return widget(); }

    // The height the content takes at a width: its layout's height for that width.
    static int contentHeight(const QWidget* content, int width);

    void scrollToTop();
    // Scrolls so that `section` (inside the content) starts at the top of the view, just below the
    // top fade, as far as the content allows, and keeps it there while the page settles, until the
    // person scrolls.
    void reveal(const QWidget* section);
    // Scrolls as little as brings `control` (inside the content) wholly into view clear of both
    // fades, as far as the content allows; the keyboard's focus moving by Tab does this.
    void showWhole(const QWidget* control);
    // As showWhole(), and again as the page settles (a control that grows, such as a box whose
    // sentence wraps), until the person scrolls or the page is scrolled elsewhere.
    void keepWhole(const QWidget* control);
    // Ends keepWhole() for `control`, when it still holds.
    void letGo(const QWidget* control);
    // Whether `control` (inside the content) is shown and lies wholly inside the view now.
    bool shows(const QWidget* control) const;

    ScrollFade* fade() const { return m_fade; }

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    int sectionTop() const;

    ScrollFade* m_fade;
    QPointer<const QWidget> m_section;
    QPointer<const QWidget> m_whole; // kept wholly in view (keepWhole)
};
