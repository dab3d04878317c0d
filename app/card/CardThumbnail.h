#pragma once

#include "deck/DeckAccessible.h"

#include <QPixmap>
#include <QPoint>
#include <QWidget>

class CardModel;
class QMimeData;

// The card's picture: the shot's thumbnail fitted into a rounded well (the well alone when there is
// no picture), with a play badge for a recording. A click pins the card open or lets it go; dragging
// carries the shot's file to other programs.
class CardThumbnail : public QWidget, public DeckAccessibleControl {
    Q_OBJECT
public:
    explicit CardThumbnail(CardModel& model, QWidget* parent = nullptr);

    // Takes the model's state again (called on every change of the model).
    void refresh();

    // The hover help: what a click does now.
    static QString help(bool pinned);
    // What a drag of the picture offers: the shot's file as a URL (text/uri-list); nothing when
    // there is no shot or its file is gone.
    static QMimeData* dragData(const CardModel& model);

    QSize sizeHint() const override { return QSize(0, height); }
    QSize minimumSizeHint() const override { return sizeHint(); }

    QAccessible::Role accessibleRole() const override { return QAccessible::Graphic; }
    QString accessibleValue() const override;
    QStringList accessibleActions() const override { return {QAccessibleActionInterface::pressAction()}; }
    void accessibleAction(const QString&) override { flipPinned(); }

    static constexpr int height = 150;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void flipPinned();
    void startDrag();
    // The picture scaled for the well's inside, made again only when the picture or size changes.
    QPixmap fitted(const QSizeF& space);

    CardModel& m_model;
    QPoint m_pressAt;
    bool m_pressed = false;
    QPixmap m_fitted;
    qint64 m_fittedKey = 0;
    QSize m_fittedSpace;
};
