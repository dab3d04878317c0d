#pragma once

#include "deck/DeckAccessible.h"

#include <QColor>
#include <QFont>
#include <QSizeF>
#include <QStringList>
#include <QWidget>

class QPainter;

// One key of a keyboard drawn as a small rounded cap with a label. The four modifier symbols
// (⌃ ⌥ ⇧ ⌘) and the symbols of Esc, Tab, Return, Enter, Backspace and Delete are drawn as the
// words this desktop prints on those keys (PlatformWords::capLabel); the arrows as arrows.
class KeyCap : public QWidget, public DeckAccessibleControl {
    Q_OBJECT
public:
    KeyCap(const QString& label, bool onInk = false, QWidget* parent = nullptr);

    // The one-character key symbols, each a cap of its own in a combination.
    static const QStringList& modifiers();
    // The font a label is drawn in: 15-point medium for a symbol of `modifiers()` drawn as itself,
    // else 12-point semibold monospaced.
    static QFont font(const QString& label);
    // The text drawn on the cap of a label.
    static QString shown(const QString& label);
    // The cap's size for a label: at least 18 × 18 plus 4 left and right, 1 above, 2 below.
    static QSizeF measure(const QString& label);
    // Draws a cap into `rect` for a widget of the look `widget` is drawn in.
    static void paint(QPainter& painter, const QRectF& rect, const QString& label, bool onInk,
                      const QWidget* widget);

    QSize sizeHint() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_label;
    bool m_onInk;
};

// A key combination ("⌘V", "Space", "⇧⌘4") as a row of caps 3 points apart: each modifier symbol
// its own cap, every other character together in one last cap.
class KeyCaps : public QWidget, public DeckAccessibleControl {
    Q_OBJECT
public:
    KeyCaps(const QString& combo, bool onInk = false, QWidget* parent = nullptr);

    // The labels of the caps of a combination: blanks dropped; each of ⌃ ⌥ ⇧ ⌘ a cap at once;
    // all other characters gathered into one last cap.
    static QStringList caps(const QString& combo);
    // The size of the row for a combination (no caps: nothing).
    static QSizeF measure(const QString& combo);
    static void paint(QPainter& painter, const QPointF& topLeft, qreal rowHeight, const QString& combo,
                      bool onInk, const QWidget* widget);

    QString combo() const { return m_combo; }
    QSize sizeHint() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_combo;
    bool m_onInk;
};
