#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

// A floating panel placed on the screen next to an anchor widget: under it when it fits above the
// bottom of the visible area, else over it, 4 points away, kept inside the visible area from the
// left and then (winning) from the right. A click anywhere outside closes it; a click on the anchor
// that closes it is not passed on to the anchor, so the anchor does not open it again.
class SquarePopup : public QWidget {
    Q_OBJECT
public:
    // The panel's top-left corner for an anchor rectangle and the visible area (screen coordinates,
    // y growing downwards) and the panel's size.
    static QPoint place(const QRect& anchor, const QRect& visible, const QSize& size);

    // A panel showing `content` (taken) of `size` for `anchor`; shown at once. `margin` is the
    // transparent border around the content that carries its shadow.
    SquarePopup(QWidget* anchor, QWidget* content, const QSize& size);

    QWidget* anchor() const { return m_anchor; }
    QWidget* content() const { return m_content; }
    // Whether the panel draws its shadow in a transparent margin (only with a compositor).
    bool hasMargin() const { return m_margin > 0; }

    // Whether a press in the anchor just closed a panel of it (the anchor ignores that press).
    static bool closedByPressOn(const QWidget* anchor);

    static constexpr int margin = 4;

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<QWidget> m_anchor;
    QWidget* m_content;
    int m_margin;
};
