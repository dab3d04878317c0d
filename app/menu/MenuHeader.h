#pragma once

#include "deck/DeckAccessible.h"

#include <QString>
#include <QWidget>

// The first row of the status menu: the product mark, the product name in the wordmark font and one
// line that says how the system's screenshots are handled right now.
class MenuHeader : public QWidget, public DeckAccessibleControl {
    Q_OBJECT
public:
    static constexpr int height = 54;

    explicit MenuHeader(QWidget* parent = nullptr);

    void setStateLine(const QString& line);
    QString stateLine() const { return m_line; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
    QString accessibleValue() const override { return m_line; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_line;
};
