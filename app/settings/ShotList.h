#pragma once

#include <QListView>
#include <QMenu>
#include <QPointer>

class LogListModel;
class ShotRow;

// The Shot Log's rows in one scrolling list that makes only the rows in sight (drawn by ShotRow).
// A row's "Send To…" button, a right click on the row, or the menu key (Return, Space) on the current
// row opens its actions menu; the chosen item runs through the list's model. A thumbnail dragged
// out carries the kept file.
class ShotList : public QListView {
    Q_OBJECT
public:
    explicit ShotList(LogListModel& list, QWidget* parent = nullptr);

    // Opens the actions menu of the entry row `row` under its "Send To…" button; nothing for a row
    // without the menu. The menu deletes itself once closed.
    QMenu* openMenu(int row);
    // The menu open now, if any.
    QMenu* shownMenu() const { return m_menu; }
    ShotRow* rows() const { return m_rows; }

Q_SIGNALS:
    void menuShown(QMenu* menu);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    // Opens the row's menu beside `from` (a button, or the point of a click), `gap` away from it.
    QMenu* popup(int row, const QRect& from, int gap);
    bool hasMenu(int row) const;
    void dragThumbnail(int row);
    // The rows changed: when the current row's "Send To…" button (where the keyboard's focus shows)
    // went with them (its kept copy deleted), the nearest row that has one becomes current.
    void keepFocusOnAButton();

    LogListModel& m_list;
    ShotRow* m_rows;
    QPointer<QMenu> m_menu;
    int m_dragRow = -1;
    QPoint m_pressAt;
    QString m_buttonRow; // the entry of the current row while it has its button
    int m_buttonRowAt = -1;
};
