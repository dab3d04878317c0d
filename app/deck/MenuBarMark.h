#pragma once

#include <QColor>
#include <QImage>

class QWidget;

// The product mark as pictures: the full-colour mark at a size (white on the board colour of the
// mastheads) and the panel's monochrome mark.
namespace MenuBarMark {

// The mark in a square picture of `size` points (for a device pixel ratio): the full-colour mark
// drawn over the whole square; with `onBoard`, every pixel the mark covers turned white with the
// mark's own opacity, the transparent parts left transparent. An empty (transparent) picture when
// the mark's artwork is missing.
QImage lockup(qreal size, bool onBoard, qreal devicePixelRatio = 1.0);

// The full-colour mark for a surface of the kit (a card, the paper) in the look of `surface`'s
// window: its frame of brackets in the accent's text colour, which stands out on the dark look's
// surfaces as the board purple does not.
QImage lockupOn(qreal size, const QWidget* surface);

// The panel's monochrome mark in a square picture of `size` points, every pixel in `ink` with the
// mark's own opacity. While paused, the top-right corner (about 7 of 18 parts) is cleared and holds
// a pause sign: two bars about 2 parts wide and 6 tall, 1.5 apart, on whole pixels (at least 2 wide,
// 5 tall and 1 apart). Only the pause sign when the artwork is missing.
QImage image(qreal size, bool paused, const QColor& ink, qreal devicePixelRatio = 1.0);

// Whether the artwork of the marks is there.
bool hasArtwork();

} // namespace MenuBarMark
