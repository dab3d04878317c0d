/*
 * Translates keys between virtual key codes, X key symbols, X names and Qt's keys, and reads or
 * changes window properties on the X server. For keys the symbol is the meeting point: keySym()
 * and keycode() lead from a setting to the keyboard in use, unshiftedSym() and keyCode() lead
 * back. The window functions use the connection as given, so callers must check connection() for
 * null first. Waiting for a reply blocks for a round trip, and the replies are freed here.
 */
#include "platform/X11Keys.h"

#include "records/KeyCombo.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace X11Keys {

namespace {

// X key symbols (X11/keysymdef.h values).
constexpr quint32 xkReturn = 0xff0d, xkTab = 0xff09, xkSpace = 0x20, xkBackSpace = 0xff08, xkEscape = 0xff1b,
                  xkKPEnter = 0xff8d, xkDelete = 0xffff, xkLeft = 0xff51, xkUp = 0xff52, xkRight = 0xff53,
                  xkDown = 0xff54, xkF1 = 0xffbe, xkPrint = 0xff61;

const QHash<quint16, quint32>& table() {
    // Built on the first call and shared from then on. No symbol stands under two codes, which
    // keyCode() relies on: it searches by symbol in a hash with no fixed order and takes the first
    // match.
    static const QHash<quint16, quint32> keys = [] {
        QHash<quint16, quint32> t;
        // Letters, digits and punctuation: the key symbol is the character on the unshifted key.
        const struct {
            quint16 code;
            char ch;
        } printable[] = {
            {0, 'a'},   {1, 's'},  {2, 'd'},   {3, 'f'},  {4, 'h'},  {5, 'g'},  {6, 'z'},  {7, 'x'},
            {8, 'c'},   {9, 'v'},  {11, 'b'},  {12, 'q'}, {13, 'w'}, {14, 'e'}, {15, 'r'}, {16, 'y'},
            {17, 't'},  {31, 'o'}, {32, 'u'},  {34, 'i'}, {35, 'p'}, {37, 'l'}, {38, 'j'}, {40, 'k'},
            {45, 'n'},  {46, 'm'}, {18, '1'},  {19, '2'}, {20, '3'}, {21, '4'}, {22, '6'}, {23, '5'},
            {25, '9'},  {26, '7'}, {28, '8'},  {29, '0'}, {24, '='}, {27, '-'}, {30, ']'}, {33, '['},
            {39, '\''}, {41, ';'}, {42, '\\'}, {43, ','}, {44, '/'}, {47, '.'}, {50, '`'},
        };
        for (const auto& key : printable)
            t.insert(key.code, quint32(quint8(key.ch)));
        t.insert(36, xkReturn);
        t.insert(48, xkTab);
        t.insert(49, xkSpace);
        t.insert(51, xkBackSpace);
        t.insert(53, xkEscape);
        t.insert(76, xkKPEnter);
        t.insert(117, xkDelete);
        t.insert(123, xkLeft);
        t.insert(124, xkRight);
        t.insert(125, xkDown);
        t.insert(126, xkUp);
        // These codes follow no order, so the place in the array gives the number: place 4 holds
        // 96, which is F5 and gets 0xffbe + 4 = 0xffc2.
        const quint16 functionKeys[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
        for (int i = 0; i < 12; ++i)
            t.insert(functionKeys[i], xkF1 + quint32(i));
        t.insert(105, xkPrint);
        return t;
    }();
    return keys;
}

struct NamedSym {
    const char* name;
    quint32 sym;
};

// The X key names of the keys the table knows that are not a single character.
constexpr std::array<NamedSym, 23> namedSyms{{
    {"Print", xkPrint},
    {"Return", xkReturn},
    {"KP_Enter", xkKPEnter},
    {"Tab", xkTab},
    {"BackSpace", xkBackSpace},
    {"Escape", xkEscape},
    {"Delete", xkDelete},
    {"Left", xkLeft},
    {"Up", xkUp},
    {"Right", xkRight},
    {"Down", xkDown},
    {"space", xkSpace},
    {"equal", '='},
    {"minus", '-'},
    {"bracketright", ']'},
    {"bracketleft", '['},
    {"apostrophe", '\''},
    {"semicolon", ';'},
    {"backslash", '\\'},
    {"comma", ','},
    {"slash", '/'},
    {"period", '.'},
    {"grave", '`'},
}};

// Qt's keys of the named keys that are not a character.
constexpr std::array<std::pair<int, quint32>, 11> qtNamed{{
    {Qt::Key_Print, xkPrint},
    {Qt::Key_Return, xkReturn},
    {Qt::Key_Enter, xkKPEnter},
    {Qt::Key_Tab, xkTab},
    {Qt::Key_Backspace, xkBackSpace},
    {Qt::Key_Escape, xkEscape},
    {Qt::Key_Delete, xkDelete},
    {Qt::Key_Left, xkLeft},
    {Qt::Key_Up, xkUp},
    {Qt::Key_Right, xkRight},
    {Qt::Key_Down, xkDown},
}};

} // namespace

std::optional<quint32> symOfName(const QString& name) {
    // A printable character is its own symbol, in the case given: "A" is 0x41 and keyCode() folds
    // it later. The space is left out, its name being "space".
    if (name.size() == 1 && name.at(0).unicode() > 0x20 && name.at(0).unicode() < 0x7f)
        return name.at(0).unicode();
    for (const NamedSym& row : namedSyms)
        if (name.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0) return row.sym;
    // Two or three characters cover F1 to F12: "F12" gives n = 12 and 0xffbe + 11 = 0xffc9, while
    // "F13" falls outside the range and names nothing.
    if (name.size() >= 2 && name.size() <= 3 &&
        (name.at(0) == QLatin1Char('F') || name.at(0) == QLatin1Char('f'))) {
        bool ok = false;
        const int n = name.mid(1).toInt(&ok);
        if (ok && n >= 1 && n <= 12) return xkF1 + quint32(n - 1);
    }
    return std::nullopt;
}

QString nameOfSym(quint32 sym) {
    // The named rows come before the printable test, so 0x2c becomes "comma" rather than the bare
    // character.
    for (const NamedSym& row : namedSyms)
        if (row.sym == sym) return QString::fromLatin1(row.name);
    if (sym >= xkF1 && sym < xkF1 + 12) return QStringLiteral("F%1").arg(sym - xkF1 + 1);
    if (sym > 0x20 && sym < 0x7f) return QString(QChar(char16_t(sym)));
    return {};
}

std::optional<quint32> symOfQtKey(int key) {
    // Qt gives these keys the value of their ASCII character, so V is 0x56, which keyCode() turns
    // into 0x76 and finds under code 9.
    if (key >= 0x20 && key < 0x7f) return quint32(key); // letters come upper-case; keyCode() folds them
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return xkF1 + quint32(key - Qt::Key_F1);
    for (const auto& [qtKey, sym] : qtNamed)
        if (qtKey == key) return sym;
    return std::nullopt;
}

int qtKeyOfSym(quint32 sym) {
    // Undoes the lower case of the table, as Qt knows letters by their capitals: 0x76 becomes
    // 0x56. This must come before the next test, which would pass 0x76 through unchanged.
    if (sym >= 'a' && sym <= 'z') return int(sym - 'a' + 'A');
    if (sym >= 0x20 && sym < 0x7f) return int(sym);
    if (sym >= xkF1 && sym < xkF1 + 12) return Qt::Key_F1 + int(sym - xkF1);
    for (const auto& [qtKey, named] : qtNamed)
        if (named == sym) return qtKey;
    return 0;
}

std::optional<quint32> keySym(quint16 keyCode) {
    const auto it = table().constFind(keyCode);
    if (it == table().constEnd()) return std::nullopt;
    return *it;
}

std::optional<quint16> keyCode(quint32 sym) {
    // Letters come as either case; the table holds the lower-case symbol.
    if (sym >= 'A' && sym <= 'Z') sym += 'a' - 'A';
    for (auto it = table().constBegin(); it != table().constEnd(); ++it)
        if (*it == sym) return it.key();
    return std::nullopt;
}

quint16 modifiers(quint64 flags) {
    // Control, option and command together give 0x04 | 0x08 | 0x40 = 0x4c.
    quint16 mask = 0;
    if (flags & KeyCombo::command) mask |= 0x40; // Mod4
    if (flags & KeyCombo::option) mask |= 0x08;  // Mod1
    if (flags & KeyCombo::control) mask |= 0x04; // Control
    if (flags & KeyCombo::shift) mask |= 0x01;   // Shift
    return mask;
}

xcb_connection_t* connection() {
    // The cast fails for an application without a GUI, and the interface is null when Qt does not
    // run on X11. The connection stays Qt's, so callers must not close it.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

quint8 keycode(xcb_connection_t* connection, quint32 sym) {
    // Fetched anew on each call, so a layout changed in the meantime counts; the price is a round
    // trip to the server.
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    if (!symbols) return 0;
    quint8 found = 0;
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, sym)) {
        // The list ends with XCB_NO_SYMBOL, so an empty one has it in front. When several keys
        // give the symbol, the first is taken.
        found = codes[0] == XCB_NO_SYMBOL ? 0 : codes[0];
        std::free(codes);
    }
    xcb_key_symbols_free(symbols);
    return found;
}

std::optional<quint32> unshiftedSym(xcb_connection_t* connection, quint8 keycode) {
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    if (!symbols) return std::nullopt;
    const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols, keycode, 0);
    xcb_key_symbols_free(symbols);
    if (sym == XCB_NO_SYMBOL) return std::nullopt;
    return quint32(sym);
}

quint32 atom(xcb_connection_t* connection, const char* name) {
    // The 0 asks the server to create a name it does not know yet, so a missing property shows up
    // later as an empty reply and not as a missing atom.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

quint32 rootWindow(xcb_connection_t* connection) {
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    return screens.rem ? screens.data->root : xcb_window_t(XCB_NONE);
}

std::optional<quint32> activeWindow(xcb_connection_t* connection) {
    const xcb_atom_t property = atom(connection, "_NET_ACTIVE_WINDOW");
    if (property == XCB_ATOM_NONE) return std::nullopt;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, rootWindow(connection), property, XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    std::optional<quint32> found;
    // A property that is not set comes back with format 0 and leaves the result empty, whereas a
    // stored window of 0 is returned as 0; callers can tell the two apart.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        found = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return found;
}

bool holdsInputFocus(xcb_connection_t* connection, quint32 window) {
    if (window == XCB_NONE) return false;
    xcb_get_input_focus_reply_t* focus =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    xcb_window_t at = focus ? focus->focus : XCB_NONE;
    std::free(focus);
    // The focus is often on a child window, so the search climbs parent by parent: with the focus
    // in a direct child of `window`, the first turn misses and the second matches. Each step costs
    // a round trip, which the bound of 32 limits. Reaching the root ends it, so asking about the
    // root itself gives false.
    const xcb_window_t root = rootWindow(connection);
    // Up from the focus to the root; a client's window is not deep below its top.
    for (int depth = 0; depth < 32 && at != XCB_NONE && at != XCB_INPUT_FOCUS_POINTER_ROOT && at != root; ++depth) {
        if (at == window) return true;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, at), nullptr);
        // No reply, as when the window has just been destroyed, ends the climb.
        at = tree ? tree->parent : XCB_NONE;
        std::free(tree);
    }
    return false;
}

void leaveGroup(xcb_connection_t* connection, quint32 window) {
    xcb_delete_property(connection, window, atom(connection, "WM_CLIENT_LEADER"));
    xcb_get_property_reply_t* hints = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr);
    if (hints && hints->format == 32 && xcb_get_property_value_length(hints) >= 4) {
        const auto* fields = static_cast<const uint32_t*>(xcb_get_property_value(hints));
        // Copied so that the other hints are written back as they were; the byte length over 4 is
        // the number of fields.
        std::vector<uint32_t> changed(fields, fields + xcb_get_property_value_length(hints) / 4);
        // The flags come first; WindowGroupHint is their bit 6, and the group is the ninth field.
        constexpr uint32_t windowGroupHint = 1u << 6;
        if (changed[0] & windowGroupHint) {
            changed[0] &= ~windowGroupHint;
            // Hints may be stored without the group field; then clearing the flag is enough.
            if (changed.size() > 8) changed[8] = XCB_NONE;
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                                uint32_t(changed.size()), changed.data());
        }
    }
    std::free(hints);
    xcb_flush(connection);
}

quint32 windowManagerCheck(xcb_connection_t* connection) {
    const xcb_atom_t property = atom(connection, "_NET_SUPPORTING_WM_CHECK");
    if (property == XCB_ATOM_NONE) return XCB_NONE;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, rootWindow(connection), property, XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    xcb_window_t check = XCB_NONE;
    // Format, type and length are all checked before the copy, so an absent or odd property gives
    // 0, the same as no window manager.
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(reply) >= 4)
        std::memcpy(&check, xcb_get_property_value(reply), sizeof check);
    std::free(reply);
    return check;
}

QString textProperty(xcb_connection_t* connection, quint32 window, const char* name) {
    const xcb_atom_t property = atom(connection, name);
    if (property == XCB_ATOM_NONE) return {};
    // 4096 counts 32-bit units, which makes the 16 KiB; a longer text is cut there. Any type is
    // accepted, and format 8 then picks out byte strings, which are read as UTF-8.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
    QString text;
    if (reply && reply->format == 8)
        text = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                 xcb_get_property_value_length(reply));
    std::free(reply);
    return text;
}

QString windowManagerName(xcb_connection_t* connection) {
    const xcb_window_t check = windowManagerCheck(connection);
    return check == XCB_NONE ? QString() : textProperty(connection, check, "_NET_WM_NAME");
}

void setTakesKeyboard(xcb_connection_t* connection, quint32 window, bool takes) {
    // The flags come first; InputHint is their bit 0, and the input field the second.
    constexpr uint32_t inputHint = 1u << 0;
    xcb_get_property_reply_t* hints = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr);
    // A window without hints starts from nine zero fields. Existing hints replace them at their
    // own length, and the 8 bytes asked for below guarantee the two fields written afterwards.
    std::vector<uint32_t> changed(9, 0);
    if (hints && hints->format == 32 && xcb_get_property_value_length(hints) >= 8) {
        const auto* fields = static_cast<const uint32_t*>(xcb_get_property_value(hints));
        changed.assign(fields, fields + std::min(9, xcb_get_property_value_length(hints) / 4));
    }
    std::free(hints);
    // The bit says that the input field counts, so it is set for both values of `takes`; the field
    // itself carries the answer.
    changed[0] |= inputHint;
    changed[1] = takes ? 1 : 0;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        uint32_t(changed.size()), changed.data());
    xcb_flush(connection);
}

quint32 touch(xcb_connection_t* connection, quint32 window) {
    const xcb_atom_t property = atom(connection, "_VANTREL_TIME");
    if (property == XCB_ATOM_NONE) return property;
    // Appending no items leaves the value alone but still raises PropertyNotify, which the owner
    // receives if it has selected property changes on the window. Type and format must stay the
    // same from call to call, or the server refuses the append.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, property, XCB_ATOM_CARDINAL, 32, 0, nullptr);
    xcb_flush(connection);
    return property;
}

std::optional<bool> managed(xcb_connection_t* connection, quint32 window) {
    const xcb_atom_t property = atom(connection, "_NET_CLIENT_LIST");
    if (property == XCB_ATOM_NONE) return std::nullopt;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, rootWindow(connection), property, XCB_ATOM_WINDOW, 0, 1u << 16), nullptr);
    std::optional<bool> found;
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_WINDOW) {
        const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        // A list that is present but lacks the window gives false, also when it is empty; the
        // empty optional is kept for the case without a list.
        found = std::find(windows, windows + count, window) != windows + count;
    }
    std::free(reply);
    return found;
}

} // namespace X11Keys
