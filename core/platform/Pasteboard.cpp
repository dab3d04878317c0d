#include "platform/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdlib>

#if __has_include(<QtGui/qguiapplication_platform.h>)
#include <QtGui/qguiapplication_platform.h>
#endif
#include <xcb/xcb.h>

namespace {
Pasteboard* installed = nullptr;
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
        const QByteArray bytes = data->data(type);
        if (!bytes.isEmpty()) item.append({type, bytes});
    }
    if (item.isEmpty()) return {};
    return {item};
}

void SystemPasteboard::write(const QList<Item>& items) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    m_writing = true;
    if (items.isEmpty()) {
        clipboard->clear(QClipboard::Clipboard);
    } else {
        auto* data = new QMimeData;
        for (const Item& item : items)
            for (const auto& [type, bytes] : item)
                if (!data->hasFormat(type)) data->setData(type, bytes);
        clipboard->setMimeData(data, QClipboard::Clipboard);
    }
    m_writing = false;
    noteChange();
}

bool SystemPasteboard::unchangedSince(qint64 count) { return count == m_count && selectionOwner() == m_owner; }

std::uint32_t SystemPasteboard::selectionOwner() {
#if __has_include(<QtGui/qguiapplication_platform.h>) && QT_CONFIG(xcb)
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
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
#else
    return 0;
#endif
}
