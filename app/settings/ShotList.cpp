#include "settings/ShotList.h"

#include "deck/Deck.h"
#include "deck/FileReveal.h"
#include "deck/MenuRows.h"
#include "deck/ScrollFade.h"
#include "settings/LogListModel.h"
#include "settings/ShotRow.h"
#include "model/AppModel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QUrl>

using Role = LogListModel::Role;
using MenuItem = LogListModel::MenuItem;

ShotList::ShotList(LogListModel& list, QWidget* parent) : QListView(parent), m_list(list) {
    setObjectName(QStringLiteral("shotList"));
    setAccessibleName(QStringLiteral("Shot Log"));
    setModel(&m_list);
    m_rows = new ShotRow(this);
    setItemDelegate(m_rows);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // It fills the page under the window choices and scrolls by itself, fading into the page.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumHeight(120);
    ScrollFade::apply(this, Deck::Token::paper);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setUniformItemSizes(false);
    // Rows are measured in batches, so a long log shows its first screen at once.
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    setResizeMode(QListView::Adjust);
    setMouseTracking(true);
    // A row's tags can change its height (a resend adds one): measure the rows again.
    connect(&m_list, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (roles.isEmpty() || roles.contains(Role::TagsRole)) scheduleDelayedItemsLayout();
            });
    // Show in Files that showed nothing says so over the window.
    connect(&m_list, &LogListModel::nothingShowsIt, this, [this] { FileReveal::sayNothingShowsIt(this); });
    // After the view's own handling of each change (it moves or drops the current row first).
    connect(&m_list, &QAbstractItemModel::dataChanged, this, &ShotList::keepFocusOnAButton, Qt::QueuedConnection);
    connect(&m_list, &QAbstractItemModel::rowsRemoved, this, &ShotList::keepFocusOnAButton, Qt::QueuedConnection);
    connect(&m_list, &QAbstractItemModel::rowsInserted, this, &ShotList::keepFocusOnAButton, Qt::QueuedConnection);
    connect(&m_list, &QAbstractItemModel::modelReset, this, &ShotList::keepFocusOnAButton, Qt::QueuedConnection);
    connect(&m_list, &QAbstractItemModel::layoutChanged, this, &ShotList::keepFocusOnAButton, Qt::QueuedConnection);
}

void ShotList::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QListView::currentChanged(current, previous);
    const bool button = current.isValid() && hasMenu(current.row());
    m_buttonRow = button ? current.data(Role::EntryIdRole).toString() : QString();
    m_buttonRowAt = button ? current.row() : -1;
}

void ShotList::keepFocusOnAButton() {
    if (m_buttonRow.isEmpty()) return;
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.data(Role::EntryIdRole).toString() == m_buttonRow && hasMenu(current.row())) {
        m_buttonRowAt = current.row();
        return;
    }
    // Where the row stands now, else where it stood: the nearest row below with a button, else above.
    int from = m_buttonRowAt;
    for (int row = 0; row < m_list.rowCount(); ++row)
        if (m_list.index(row).data(Role::EntryIdRole).toString() == m_buttonRow) from = row;
    from = qBound(0, from, qMax(0, m_list.rowCount() - 1));
    std::optional<int> found;
    for (int row = from; row < m_list.rowCount() && !found; ++row)
        if (hasMenu(row)) found = row;
    for (int row = from - 1; row >= 0 && !found; --row)
        if (hasMenu(row)) found = row;
    if (!found) {
        m_buttonRow.clear();
        m_buttonRowAt = -1;
        return;
    }
    setCurrentIndex(m_list.index(*found));
    scrollTo(currentIndex());
    viewport()->update();
}

bool ShotList::hasMenu(int row) const {
    return m_list.index(row).data(Role::RightColumnRole).value<LogListModel::RightColumn>() ==
           LogListModel::RightColumn::menu;
}

QMenu* ShotList::openMenu(int row) {
    if (!hasMenu(row)) return nullptr;
    const QModelIndex at = m_list.index(row);
    scrollTo(at);
    const ShotRow::Layout parts = m_rows->layout(visualRect(at), at);
    const QRect button(viewport()->mapToGlobal(parts.right.topLeft().toPoint()), parts.right.size().toSize());
    return popup(row, button, 2);
}

QMenu* ShotList::popup(int row, const QRect& from, int gap) {
    if (!hasMenu(row)) return nullptr;
    if (m_menu) m_menu->close();
    const QModelIndex at = m_list.index(row);
    const QString id = at.data(Role::EntryIdRole).toString();
    const QList<MenuItem> items = at.data(Role::MenuRole).value<QList<MenuItem>>();
    // The kit's own menu, its rows drawn in this window's look.
    auto* menu = new MenuRows::RowMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(ShotRow::sendTo());
    for (const MenuItem& item : items) {
        if (item.action == MenuItem::Action::divider) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.title);
        MenuRows::Row row;
        row.title = item.title;
        row.symbol = item.symbol;
        // The retry first, in bold, as in the status menu's shot submenus; the places the shot
        // reached already carry their mark.
        row.bold = item.action == MenuItem::Action::retryFailed;
        if (item.reached) MenuRows::markReached(row);
        // A destination that is not set up says so; choosing it opens its set-up.
        if (item.notSetUp) MenuRows::markNotSetUp(row, *item.notSetUp);
        // The destructive item as every menu of the kit shows one.
        if (item.destructive) {
            action->setData(QStringLiteral("destructive"));
            MenuRows::markDestructive(row);
        }
        MenuRows::apply(row, action);
        // The row is found again by its entry when the item is chosen: rows move as the log grows.
        connect(action, &QAction::triggered, this, [this, id, item] {
            const int now = m_list.rowOf(id);
            if (now >= 0) m_list.perform(now, item);
        });
    }
    m_menu = menu;
    m_rows->setPressedRow(row);
    viewport()->update();
    connect(menu, &QMenu::aboutToHide, this, [this] {
        m_rows->setPressedRow(-1);
        viewport()->update();
    });
    // Below the button, or above it where the room below is short: never over it.
    const QScreen* screen = QGuiApplication::screenAt(from.center());
    if (!screen) screen = this->screen();
    const QRect available = screen ? screen->availableGeometry() : from;
    menu->popup(MenuRows::RowMenu::besideButton(from, menu->sizeHint(), available, gap));
    Q_EMIT menuShown(menu);
    return menu;
}

void ShotList::mousePressEvent(QMouseEvent* event) {
    const QModelIndex at = indexAt(event->position().toPoint());
    m_dragRow = -1;
    if (at.isValid() && event->button() == Qt::LeftButton &&
        at.data(Role::KindRole).value<LogListModel::RowKind>() == LogListModel::RowKind::entry) {
        const ShotRow::Layout parts = m_rows->layout(visualRect(at), at);
        setCurrentIndex(at);
        if (parts.right.contains(event->position()) && hasMenu(at.row())) {
            openMenu(at.row());
            event->accept();
            return;
        }
        if (parts.thumbnail.contains(event->position())) {
            m_dragRow = at.row();
            m_pressAt = event->position().toPoint();
        }
    }
    QListView::mousePressEvent(event);
}

void ShotList::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragRow >= 0 && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
        const int row = std::exchange(m_dragRow, -1);
        dragThumbnail(row);
        return;
    }
    QListView::mouseMoveEvent(event);
}

void ShotList::mouseReleaseEvent(QMouseEvent* event) {
    m_dragRow = -1;
    QListView::mouseReleaseEvent(event);
}

void ShotList::dragThumbnail(int row) {
    const std::optional<ShotEntry> entry = m_list.entry(row);
    if (!entry) return;
    auto* data = new QMimeData;
    // The kept file through its plain name only; without one the drag carries nothing.
    if (const std::optional<QString> file = AppModel::keptFile(*entry))
        data->setUrls({QUrl::fromLocalFile(*file)});
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QImage picture = m_list.index(row).data(Qt::DecorationRole).value<QImage>();
    if (!picture.isNull())
        drag->setPixmap(
            QPixmap::fromImage(picture.scaled(84, 56, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    drag->exec(Qt::CopyAction);
}

void ShotList::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex at = indexAt(event->pos());
    if (!at.isValid() || !hasMenu(at.row())) return;
    setCurrentIndex(at);
    popup(at.row(), QRect(event->globalPos(), QSize(0, 0)), 0);
}

void ShotList::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Menu:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (currentIndex().isValid() && hasMenu(currentIndex().row())) {
            openMenu(currentIndex().row());
            return;
        }
        break;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

void ShotList::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Row heights depend on the width (tags wrap).
    scheduleDelayedItemsLayout();
}
