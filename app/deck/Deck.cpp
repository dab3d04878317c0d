/*
 * Resolves colour tokens for a window's look, supplies the kit's fonts and draws its shared
 * shapes. A widget's colour goes through lookOf(), which takes a window's own property if one is
 * set, else applicationLook(), decided by the chosen appearance or the desktop's ColorScheme.
 * setLook(), setAppearance() and a change of the desktop's preference end in repaint(), which
 * queues redraws and then tells LookNotifier. The appearance and the once-only flags are plain
 * globals for the main thread. The wordmark functions call initialize() themselves, since the font
 * has to be registered before it is looked up.
 */
#include "deck/Deck.h"

#include <QAbstractButton>

#include "deck/ColorScheme.h"
#include "deck/DeckAccessible.h"
#include "records/PaletteTokens.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QWidget>

// Stands outside the namespace because Q_INIT_RESOURCE has to find its function in the global one.
static void initDeckResources() {
    Q_INIT_RESOURCE(deck);
}

namespace Deck {

namespace {

const char* const lookProperty = "vantrelLook";

// Blanks and tabs (and other space separators), not line breaks.
bool isBlank(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

Appearance g_appearance = Appearance::system;
bool g_schemeConnected = false;

// Repaints every widget of every top-level window (or of one window).
void repaint(QWidget* window) {
    const auto refresh = [](QWidget* top) {
        // This only queues the painting; findChildren() below searches all levels, so nested
        // widgets are reached too.
        top->update();
        for (QWidget* child : top->findChildren<QWidget*>())
            child->update();
    };
    if (window) {
        refresh(window);
    } else if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        for (QWidget* top : QApplication::topLevelWidgets())
            refresh(top);
    }
    Q_EMIT LookNotifier::shared().changed(window);
}

// Some tokens share a tone: onBoardMuted uses that of onBoard, and warn that of orangeText. The
// last return covers values outside the enum.
const Tone& toneOf(Token token) {
    using namespace PaletteTokens;
    switch (token) {
    case Token::board:
        return PaletteTokens::board;
    case Token::onBoard:
    case Token::onBoardMuted:
        return PaletteTokens::onBoard;
    case Token::orange:
        return PaletteTokens::orange;
    case Token::orangeText:
    case Token::warn:
        return PaletteTokens::orangeText;
    case Token::paper:
        return PaletteTokens::paper;
    case Token::card:
        return PaletteTokens::card;
    case Token::well:
        return PaletteTokens::well;
    case Token::ink:
        return PaletteTokens::ink;
    case Token::muted:
        return PaletteTokens::muted;
    case Token::hairline:
        return PaletteTokens::hairline;
    case Token::cardBorder:
        return PaletteTokens::cardBorder;
    case Token::control:
        return PaletteTokens::control;
    case Token::accent:
        return PaletteTokens::accent;
    case Token::accentDeep:
        return PaletteTokens::accentDeep;
    case Token::accentText:
        return PaletteTokens::accentText;
    case Token::onAccent:
        return PaletteTokens::onAccent;
    case Token::good:
        return PaletteTokens::good;
    case Token::warnMenu:
        return PaletteTokens::warnMenu;
    }
    return PaletteTokens::ink;
}

} // namespace

std::optional<QColor> hexColor(const QString& text) {
    qsizetype from = 0, to = text.size();
    while (from < to && isBlank(text.at(from)))
        ++from;
    while (to > from && isBlank(text.at(to - 1)))
        --to;
    QStringView digits = QStringView(text).mid(from, to - from);
    if (digits.startsWith(QLatin1Char('#'))) digits = digits.mid(1);
    // One leading # is gone by now, so "#FFF" has three digits and gives nothing.
    if (digits.size() != 6) return std::nullopt;
    quint32 value = 0;
    for (QChar c : digits) {
        const char16_t u = c.unicode();
        int digit = -1;
        if (u >= '0' && u <= '9')
            digit = u - '0';
        else if (u >= 'a' && u <= 'f')
            digit = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F')
            digit = u - 'A' + 10;
        if (digit < 0) return std::nullopt;
        // Each digit moves the value up by four bits: "4D148C" becomes 0x4D148C, which splits into
        // red 77, green 20 and blue 140.
        value = (value << 4) | quint32(digit);
    }
    return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

QColor labelColor(Look look) {
    // An alpha of 217 out of 255 is about 85 % opacity, so a little of the background shows
    // through.
    return look == Look::dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
}

QColor dynamic(const QString& light, const QString& dark, Look look) {
    return hexColor(look == Look::dark ? dark : light).value_or(labelColor(look));
}

QColor color(Token token, Look look) {
    switch (token) {
    // Fixed tokens: the light text in both looks.
    case Token::board:
    case Token::orange:
    case Token::warnMenu:
        // Dereferenced without a test, so the light text of these tokens has to be six hex digits.
        return *hexColor(toneOf(token).light);
    // White, the same in both looks.
    case Token::onBoard:
    case Token::onAccent:
        return QColor(Qt::white);
    case Token::onBoardMuted: {
        QColor white(Qt::white);
        white.setAlphaF(float(PaletteTokens::onBoardMutedAlpha));
        return white;
    }
    default:
        break;
    }
    const Tone& tone = toneOf(token);
    return dynamic(tone.light, tone.dark, look);
}

QColor color(Token token, const QWidget* widget) {
    return color(token, lookOf(widget));
}

Look lookOf(const QWidget* widget) {
    if (widget) {
        // A window's own look; a popup follows the window it was opened from.
        for (const QWidget* w = widget; w; w = w->parentWidget()) {
            // The walk goes from window to window: the property is read on the window that holds
            // w, then the loop goes on from that window's parent. The nearest window with a look
            // of its own wins.
            const QVariant own = w->window()->property(lookProperty);
            if (own.isValid()) return own.toString() == QLatin1String("dark") ? Look::dark : Look::light;
            w = w->window();
        }
    }
    return applicationLook();
}

void holdUnsentInput(QWidget* window, bool holds) {
    if (window) window->setProperty("vantrelUnsentInput", holds);
}

bool holdsUnsentInput(const QWidget* window) {
    // A property that was never set reads as an invalid QVariant, which toBool() turns into false.
    return window && window->property("vantrelUnsentInput").toBool();
}

void closeOnCtrlW(QWidget* window) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, window, [window] { window->close(); });
}

namespace {

// The room the desktop's frame takes round a window's content: measured once the window manager has
// framed it, else the allowance of a title bar.
QSize frameRoom(const QWidget* window) {
    const QSize measured = window->frameGeometry().size() - window->geometry().size();
    return measured.height() > 0 ? measured : QSize(0, 40);
}

} // namespace

QSize fitAvailable(const QWidget* window, QSize wanted, const QScreen* screen) {
    if (!screen) return wanted;
    // With 1920 by 1080 free and 40 allowed for the title bar, a wanted 1200 by 1100 becomes 1200
    // by 1040. The floor of 1 by 1 keeps the bound positive when the frame outgrows the area.
    const QSize room = screen->availableGeometry().size() - frameRoom(window);
    return wanted.boundedTo(room.expandedTo(QSize(1, 1)));
}

QPoint centredIn(const QWidget* window, QSize size, const QScreen* screen) {
    if (!screen) return window->pos();
    const QRect available = screen->availableGeometry();
    const QSize outer = size + frameRoom(window);
    // Centres the framed size, not the content: with 1920 by 1080 free at the origin and an outer
    // size of 800 by 640, (959, 539) minus (399, 319) gives (560, 220). An outer width of 2000
    // would give -80 from the right-hand limit, which qMax brings back to the left edge.
    const QPoint centred = available.center() - QRect(QPoint(), outer).center();
    // Never above or left of the free area: the title bar stays where it can be grabbed.
    return {qMax(available.left(), qMin(centred.x(), available.right() + 1 - outer.width())),
            qMax(available.top(), qMin(centred.y(), available.bottom() + 1 - outer.height()))};
}

void setLook(QWidget* window, std::optional<Look> look) {
    if (!window) return;
    // An invalid QVariant removes a dynamic property, so a cleared window makes lookOf() search on
    // through the parents and the application.
    window->setProperty(lookProperty,
                        look ? QVariant(look == Look::dark ? QStringLiteral("dark") : QStringLiteral("light"))
                             : QVariant());
    repaint(window);
}

namespace {

// The desktop's preference, followed from the first time it is needed.
ColorScheme& scheme() {
    if (!g_schemeConnected) {
        g_schemeConnected = true;
        QObject::connect(&ColorScheme::shared(), &ColorScheme::changed, &LookNotifier::shared(), [] {
            // Tested when the signal comes, so the one connection can stay in place while a fixed
            // look is chosen.
            if (g_appearance == Appearance::system) repaint(nullptr);
        });
    }
    return ColorScheme::shared();
}

} // namespace

void setAppearance(Appearance appearance) {
    // Called for a fixed look too: the reading starts now, so a later switch to system finds the
    // preference already followed.
    scheme();
    if (g_appearance == appearance) return;
    g_appearance = appearance;
    repaint(nullptr);
}

Appearance appearance() {
    return g_appearance;
}

Look applicationLook() {
    switch (g_appearance) {
    case Appearance::light:
        return Look::light;
    case Appearance::dark:
        return Look::dark;
    case Appearance::system:
        break;
    }
    // Light until the desktop's answer arrives; a dark answer then emits changed(), which
    // repaints.
    return scheme().prefersDark() ? Look::dark : Look::light;
}

LookNotifier& LookNotifier::shared() {
    static LookNotifier notifier;
    return notifier;
}

QFont systemFont(qreal size, QFont::Weight weight, bool monospaced) {
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(weight);
    font.setKerning(true);
    return font;
}

QFont title() {
    // Built on first use and kept, as in the functions below, so the application and its font have
    // to be set up before.
    static const QFont font = systemFont(20, QFont::Bold);
    return font;
}
QFont heading() {
    static const QFont font = systemFont(15, QFont::DemiBold);
    return font;
}
QFont body() {
    static const QFont font = systemFont(13);
    return font;
}
QFont small() {
    static const QFont font = systemFont(12);
    return font;
}
QFont caption() {
    static const QFont font = systemFont(11);
    return font;
}
QFont kicker() {
    static const QFont font = systemFont(11, QFont::Bold);
    return font;
}

namespace {

int g_wordmarkFont = -2; // -2: not tried yet; -1: the resource could not be loaded

} // namespace

bool wordmarkFontLoaded() {
    initialize();
    return g_wordmarkFont >= 0;
}

QFont wordmark(qreal size) {
    initialize();
    // The shipped face is the Archivo instance at weight 800 and width 88; asking for the family at
    // that weight finds it, and anything else the font database substitutes is refused.
    QFont font(QStringLiteral("Archivo"));
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(QFont::ExtraBold);
    font.setStyleStrategy(QFont::NoFontMerging);
    // QFontInfo tells which font was really matched, while QFont would only repeat the family
    // asked for.
    if (QFontInfo(font).family() == QLatin1String("Archivo")) return font;
    return systemFont(size, QFont::ExtraBold);
}

QPainterPath rounded(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(rounded(rect, radius));
    painter.restore();
}

void focusRing(QPainter& painter, const QRectF& rect, qreal radius, const QWidget* widget, bool onAccentFill) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is 2 wide and centred on its path: an inset of 3 covers 2 to 4 from the edge, an
    // inset of 1 covers 0 to 2. The radius shrinks by the same amount, 8 to 5 for instance, so the
    // corners stay parallel to the edge.
    const qreal inset = onAccentFill ? 3 : 1;
    painter.setPen(QPen(color(onAccentFill ? Token::onAccent : Token::accent, widget), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(rounded(rect.adjusted(inset, inset, -inset, -inset), qMax<qreal>(0, radius - inset)));
    painter.restore();
}

void focusFirstButton(QWidget* made) {
    if (!made) return;
    made->show();
    // The search follows the object tree, not the tab order. isVisibleTo() asks only whether
    // something up to made hides the button, so it works while the window itself is not on screen.
    // If no button fits, the focus stays where it was.
    for (QAbstractButton* button : made->findChildren<QAbstractButton*>())
        if ((button->focusPolicy() & Qt::TabFocus) && button->isVisibleTo(made) && button->isEnabled()) {
            button->setFocus(Qt::OtherFocusReason);
            return;
        }
}

void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, const QColor& stroke,
                  std::optional<std::pair<qreal, qreal>> dash) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(stroke, 1);
    if (dash) {
        // The default square cap would lengthen each dash by half a pen width at both ends, so 4
        // drawn and 3 left out would look like 5 and 2.
        pen.setCapStyle(Qt::FlatCap);
        pen.setDashPattern({dash->first, dash->second}); // in pen widths: the pen is 1 point wide
    }
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The line is centred on its path, so moving the path half a point inwards keeps the whole
    // width within rect.
    painter.drawPath(rounded(rect.adjusted(0.5, 0.5, -0.5, -0.5), qMax<qreal>(0, radius - 0.5)));
    painter.restore();
}

void initialize() {
    static bool done = false;
    if (done) return;
    // Set before the work, so a nested call returns at once and nothing is registered twice.
    done = true;
    initDeckResources();
    // The path points into the resource registered just above. The id is 0 or more on success,
    // which is what wordmarkFontLoaded() tests.
    g_wordmarkFont = QFontDatabase::addApplicationFont(QStringLiteral(":/deck/fonts/Archivo-Wordmark.ttf"));
    installAccessibility();
}

} // namespace Deck
