#include "platform/Pasteboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdlib>

#if __has_include(<QtGui/qguiapplication_platform.h>)
#include <QtGui/qguiapplication_platform.h>
#endif
#include <xcb/xcb.h>

namespace {

Pasteboard* installed = nullptr;

// Qt's own connection to the X server, or none when not on X11.
xcb_connection_t* x11Connection() {
#if __has_include(<QtGui/qguiapplication_platform.h>) && QT_CONFIG(xcb)
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
#else
    return nullptr;
#endif
}

} // namespace

Pasteboard& Pasteboard::general() {
    if (installed) return *installed;
    // Created on first use on the main thread; it lives as long as the process.
    static SystemPasteboard* system = new SystemPasteboard;
    return *system;
}

void Pasteboard::setGeneral(Pasteboard* board) { installed = board; }

SystemPasteboard::SystemPasteboard() {
    m_owner = selectionOwner();
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !m_writing) noteChange();
    });
}

void SystemPasteboard::noteChange() {
    ++m_count;
    m_owner = selectionOwner();
}

QList<Pasteboard::Item> SystemPasteboard::items() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data) return {};
    Item item;
    for (const QString& type : data->formats()) {
        // X11 lists its protocol targets (TARGETS, TIMESTAMP, MULTIPLE) among the formats of another
        // program's copy; they are not contents.
        if (!type.contains(QLatin1Char('/'))) continue;
        const QByteArray bytes = data->data(type);
        if (!bytes.isEmpty()) item.append({type, bytes});
    }
    if (item.isEmpty()) return {};
    return {item};
}

bool SystemPasteboard::write(const QList<Item>& items) {
    m_writing = true;
    bool taken = setContents(items);
    if (!taken) {
        // X refuses a selection owner whose time stamp is older than the current owner's: another
        // program copied after the last event we processed. Take in the pending events, which
        // brings our time up to date, and try once more.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        taken = setContents(items);
    }
    m_writing = false;
    noteChange();
    return taken;
}

bool SystemPasteboard::setContents(const QList<Item>& items) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const std::uint32_t before = selectionOwner();
    if (items.isEmpty()) {
        clipboard->clear(QClipboard::Clipboard);
        return true;
    }
    auto* data = new QMimeData;
    for (const Item& item : items)
        for (const auto& [type, bytes] : item)
            if (!data->hasFormat(type)) data->setData(type, bytes);
    clipboard->setMimeData(data, QClipboard::Clipboard);
    if (!x11Connection()) return true;
    // Under X11 the copy took when our window owns the selection now: a new owner appeared, or the
    // owner is the window that served our earlier copies.
    const std::uint32_t after = selectionOwner();
    if (after == XCB_NONE) return false;
    if (after != before) {
        m_ownWindow = after;
        return true;
    }
    return after == m_ownWindow;
}

bool SystemPasteboard::unchangedSince(qint64 count) { return count == m_count && selectionOwner() == m_owner; }

std::uint32_t SystemPasteboard::selectionOwner() {
    xcb_connection_t* connection = x11Connection();
    if (!connection) return 0;
    static xcb_atom_t clipboardAtom = XCB_ATOM_NONE;
    if (clipboardAtom == XCB_ATOM_NONE) {
        const char name[] = "CLIPBOARD";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
        if (!atom) return 0;
        clipboardAtom = atom->atom;
        std::free(atom);
    }
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboardAtom), nullptr);
    if (!reply) return 0;
    const std::uint32_t owner = reply->owner;
    std::free(reply);
    return owner;
}
