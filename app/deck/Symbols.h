#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// Symbols named as the application's texts name them ("folder", "eye.slash", "chevron.down"...),
// drawn from the desktop's icon theme by their freedesktop names, else from the kit's own small
// set, and tinted with a kit colour.
namespace Symbols {

// The freedesktop icon name of a symbol; empty for a name the kit does not know.
QString themeName(const QString& symbol);
// The resource of the kit's own drawing of a symbol; empty for a name the kit does not know.
QString ownResource(const QString& symbol);

// The symbol as an icon: the theme's when it has one (and the theme is allowed), else the kit's.
// A null icon for a name the kit does not know.
QIcon icon(const QString& symbol);
// Whether the icon of a symbol comes from the desktop's theme.
bool fromTheme(const QString& symbol);

// The symbol drawn `size` points square for a device pixel ratio, every pixel in `tint` with the
// symbol's own opacity.
QPixmap pixmap(const QString& symbol, int size, const QColor& tint, qreal devicePixelRatio = 1.0);

// Whether the desktop's theme is asked at all (the gallery turns it off so that its pictures do not
// depend on the machine's icons).
void setThemeAllowed(bool allowed);

} // namespace Symbols
