#pragma once

#include "deck/DeckAccessible.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QVariant>
#include <QWidget>

class SquarePopup;

// The kit's pop-up choice: a closed field with the current choice's title and a chevron; pressed,
// a list of every choice in a floating panel under (or over) the field, driven by the pointer or by
// the arrow keys, Return and Escape.
class DeckSelect : public QWidget, public DeckAccessibleControl {
    Q_OBJECT
public:
    using Options = QList<QPair<QString, QVariant>>;

    // What a key does to the open list.
    struct KeyStep {
        bool handled = false;
        int highlighted = 0;
        bool choose = false; // choose the (new) highlighted row
        bool close = false;  // close without choosing
        bool operator==(const KeyStep&) const = default;
    };

    static constexpr int rowHeight = 28;
    static constexpr int maxListHeight = 300;
    static constexpr int defaultWidth = 230;

    // 28 points per option, at most 300.
    static int listHeight(int count);
    // The label of the first option equal to the selection; empty when none is.
    static QString title(const Options& options, const QVariant& selection);
    // The row highlighted when the list opens: the first option equal to the selection, else 0.
    static int startRow(const Options& options, const QVariant& selection);
    // Up and down move the highlight without wrapping; Return chooses it; Escape closes; nothing
    // else is handled.
    static KeyStep key(int key, int highlighted, int count);

    DeckSelect(const Options& options, const QVariant& selection, int width = defaultWidth,
               QWidget* parent = nullptr);
    ~DeckSelect() override;

    QVariant selection() const { return m_selection; }
    void setSelection(const QVariant& value);
    const Options& options() const { return m_options; }
    QString title() const { return title(m_options, m_selection); }

    bool showing() const { return m_popup != nullptr; }
    int highlighted() const { return m_highlighted; }
    // Opens or closes the list as a press on the field does.
    void toggle();
    void close();
    // Chooses a row; an index outside the options changes nothing.
    void choose(int index);
    // Moves the highlight (the pointer entering a row).
    void highlight(int index);
    SquarePopup* popup() const { return m_popup; }

    QSize sizeHint() const override;

    QAccessible::Role accessibleRole() const override { return QAccessible::ComboBox; }
    QString accessibleValue() const override { return title(); }
    void accessibleStates(QAccessible::State& state) const override;
    QList<QObject*> accessibleChildren() const override;
    QStringList accessibleActions() const override;
    void accessibleAction(const QString& name) override;

Q_SIGNALS:
    // A row was chosen (the selection is already set).
    void chosen(const QVariant& value);
    void showingChanged(bool showing);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void open();
    friend class ChoiceList;
    bool listKey(int key);

    Options m_options;
    QVariant m_selection;
    int m_width;
    int m_highlighted = 0;
    QPointer<SquarePopup> m_popup;
    class ChoiceList* m_list = nullptr;
};
