/*
 * Resolves symbol names through one fixed table and turns them into icons or tinted pixmaps. A
 * lookup yields the table row, icon() picks the theme's icon or the kit's resource from it, and
 * pixmap() paints that icon into an image and recolours it. One process-wide switch decides
 * whether the theme is consulted; it is read at each call, so flipping it changes later results
 * but not icons or pixmaps already handed out.
 */
#include "deck/Symbols.h"

#include "deck/Deck.h"

#include <QPainter>

#include <array>

namespace Symbols {

namespace {

struct Entry {
    const char* symbol; // the name the texts use
    const char* theme;  // the freedesktop icon name
    const char* own;    // the kit's own drawing
};

// Symbols may share a theme icon or a drawing, as the two photo names do, but the first column
// must stay unique because the search stops at the first match. Keep the array size equal to the
// number of rows: a larger one would leave entries with null pointers at the end.
const std::array<Entry, 50> table{{
    {"folder", "folder-symbolic", "folder"},
    {"doc", "text-x-generic-symbolic", "doc"},
    {"eye", "view-reveal-symbolic", "eye"},
    {"eye.slash", "view-conceal-symbolic", "eye-slash"},
    {"chevron.down", "pan-down-symbolic", "chevron-down"},
    {"checkmark", "object-select-symbolic", "checkmark"},
    {"doc.on.clipboard", "edit-paste-symbolic", "clipboard"},
    {"photo.on.rectangle.angled", "image-x-generic-symbolic", "photo"},
    {"photo", "image-x-generic-symbolic", "photo"},
    {"shippingbox", "package-x-generic-symbolic", "shippingbox"},
    {"icloud", "weather-overcast-symbolic", "cloud"},
    {"link", "insert-link-symbolic", "link"},
    {"exclamationmark.triangle", "dialog-warning-symbolic", "warning"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic", "warning"},
    {"arrow.up.right", "send-to-symbolic", "arrow-up-right"},
    {"checkmark.circle", "emblem-ok-symbolic", "checkmark"},
    // The desktop's themes have no filled check or cross in a circle: the kit draws them.
    {"checkmark.circle.fill", "", "checkmark-circle-fill"},
    {"circle.dashed", "content-loading-symbolic", "circle-dashed"},
    {"rectangle.dashed", "selection-mode-symbolic", "rectangle-dashed"},
    {"macwindow", "focus-windows-symbolic", "window"},
    {"rectangle.inset.filled", "video-display-symbolic", "rectangle-inset-filled"},
    {"pause.circle", "media-playback-pause-symbolic", "pause-circle"},
    {"play.circle", "media-playback-start-symbolic", "play-circle"},
    {"tray.full", "mail-inbox-symbolic", "tray-full"},
    {"arrow.down", "go-down-symbolic", "arrow-down"},
    {"info.circle", "help-about-symbolic", "info-circle"},
    {"gearshape", "emblem-system-symbolic", "gear"},
    {"clock", "alarm-symbolic", "clock"},
    {"clock.arrow.circlepath", "document-open-recent-symbolic", "clock-arrow"},
    {"list.bullet.rectangle", "view-list-symbolic", "list"},
    {"hand.wave", "", "hand-wave"},
    {"exclamationmark.bubble", "", "bubble-exclamation"},
    {"safari", "web-browser-symbolic", "compass"},
    {"power", "system-shutdown-symbolic", "power"},
    {"arrow.clockwise.circle", "view-refresh-symbolic", "arrow-clockwise"},
    {"arrow.up.forward.square", "document-open-symbolic", "arrow-up-forward-square"},
    {"trash", "user-trash-symbolic", "trash"},
    {"chevron.right", "pan-end-symbolic", "chevron-right"},
    {"camera.viewfinder", "camera-photo-symbolic", "camera-viewfinder"},
    {"arrow.triangle.branch", "mail-forward-symbolic", "branch"},
    {"questionmark.circle.fill", "help-browser-symbolic", "question-circle-fill"},
    {"xmark.circle.fill", "", "xmark-circle-fill"},
    {"lock.fill", "system-lock-screen-symbolic", "lock-fill"},
    {"record.circle", "media-record-symbolic", "record-circle"},
    {"pencil.tip", "document-edit-symbolic", "pencil-tip"},
    {"text.viewfinder", "edit-select-all-symbolic", "text-viewfinder"},
    {"tray", "mail-inbox-symbolic", "tray"},
    {"minus.circle", "list-remove-symbolic", "minus-circle"},
    {"play.fill", "media-playback-start-symbolic", "play-fill"},
    {"pin.fill", "view-pin-symbolic", "pin-fill"},
}};

bool g_themeAllowed = true;

// Exact, case-sensitive search. The pointer leads into the static table, so it stays valid; null
// means an unknown name.
const Entry* find(const QString& symbol) {
    for (const Entry& e : table)
        if (symbol == QLatin1String(e.symbol)) return &e;
    return nullptr;
}

} // namespace

// Gives the table's value even when the theme lacks the icon or is switched off. It is also empty
// for symbols only the kit draws, such as "hand.wave", so an empty result does not prove the name
// unknown.
QString themeName(const QString& symbol) {
    const Entry* e = find(symbol);
    return e ? QString::fromLatin1(e->theme) : QString();
}

// For "eye.slash" this gives ":/deck/symbols/eye-slash.svg". The path is composed without checking
// that the resource exists.
QString ownResource(const QString& symbol) {
    const Entry* e = find(symbol);
    return e ? QStringLiteral(":/deck/symbols/%1.svg").arg(QLatin1String(e->own)) : QString();
}

bool fromTheme(const QString& symbol) {
    const Entry* e = find(symbol);
    // A symbol without a theme name is always the kit's own (an empty name can pass Qt's check).
    return e && g_themeAllowed && *e->theme != '\0' && QIcon::hasThemeIcon(QString::fromLatin1(e->theme));
}

QIcon icon(const QString& symbol) {
    Deck::initialize();
    const Entry* e = find(symbol);
    if (!e) return {};
    // The kit's drawing below is reached in three cases: the symbol has no theme name, the theme
    // lacks the icon, or the theme is switched off.
    if (fromTheme(symbol)) return QIcon::fromTheme(QString::fromLatin1(e->theme));
    return QIcon(ownResource(symbol));
}

QPixmap pixmap(const QString& symbol, int size, const QColor& tint, qreal devicePixelRatio) {
    const QIcon source = icon(symbol);
    // The image is measured in device pixels: size 15 at ratio 1.5 gives 22.5, rounded to 23. At
    // least one pixel is kept, since a painter cannot work on an empty image.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory. For an unknown name nothing is painted over it, so
    // this fill is what makes that result fully transparent.
    image.fill(Qt::transparent);
    if (!source.isNull()) {
        QPainter painter(&image);
        source.paint(&painter, QRect(0, 0, pixels, pixels));
        // Every drawn pixel takes the tint, keeping its own coverage.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), tint);
    }
    QPixmap out = QPixmap::fromImage(image);
    // Makes the pixmap count in points again when drawn: 23 pixels at ratio 1.5 cover about 15
    // points.
    out.setDevicePixelRatio(devicePixelRatio);
    return out;
}

void setThemeAllowed(bool allowed) {
    g_themeAllowed = allowed;
}

} // namespace Symbols
