#pragma once

#include "deck/DeckAccessible.h"

#include <QList>
#include <QPair>
#include <QVariant>
#include <QWidget>

// A segmented choice of a few values: a 230-wide well-coloured track with one equal segment per
// option; the selected one filled with the accent. Dividers show only between two unselected
// segments. Choosing a segment (again or not) reports its value at once.
class DeckSegmented : public QWidget, public DeckAccessibleControl {
    Q_OBJECT
public:
    using Options = QList<QPair<QString, QVariant>>;

    DeckSegmented(const QString& name, const Options& options, const QVariant& selection,
                  QWidget* parent = nullptr);

    QVariant selection() const { return m_selection; }
    void setSelection(const QVariant& value);
    const Options& options() const { return m_options; }
    // The segments, left to right (buttons named by their titles).
    QList<QWidget*> segments() const { return m_segments; }
    // Whether the divider before segment i (i ≥ 1) is seen.
    static bool dividerShown(int i, int selectedIndex);
    int selectedIndex() const;

    QSize sizeHint() const override;

    QAccessible::Role accessibleRole() const override { return QAccessible::Grouping; }
    QString accessibleValue() const override;

    static constexpr int trackWidth = 230;

Q_SIGNALS:
    // A segment was chosen (also the one already selected).
    void chosen(const QVariant& value);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void arrange();

    Options m_options;
    QVariant m_selection;
    QList<QWidget*> m_segments;
};
