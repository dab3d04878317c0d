#pragma once

#include "deck/DeckAccessible.h"

#include <QAbstractButton>

#include <optional>
#include <variant>

// The filled accent button. In a column of buttons it is at least 136 wide before its padding;
// `width` overrides that minimum.
struct PrimaryButtonStyle {
    bool column = false;
    std::optional<qreal> width;
};
// The card-coloured button with a border; sized as the primary one.
struct OutlineButtonStyle {
    bool column = false;
    std::optional<qreal> width;
};
// An underlined text link, with "↗" after it for an outside address.
struct LinkButtonStyle {
    bool external = false;
};

using ButtonStyle = std::variant<PrimaryButtonStyle, OutlineButtonStyle, LinkButtonStyle>;

// A button drawn in one of the kit's three styles. The label is never cut. The styles draw the
// pressed state only (no disabled look of their own).
class DeckButton : public QAbstractButton, public DeckAccessibleControl {
    Q_OBJECT
public:
    DeckButton(const QString& title, ButtonStyle style, QWidget* parent = nullptr);

    const ButtonStyle& style() const { return m_style; }
    // The minimum width before the 12-point padding on each side (none: the label's width).
    static std::optional<qreal> minimumWidth(const ButtonStyle& style);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    QAccessible::Role accessibleRole() const override;
    QStringList accessibleActions() const override { return {QAccessibleActionInterface::pressAction()}; }
    void accessibleAction(const QString&) override { click(); }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    QFont labelFont() const;

    ButtonStyle m_style;
};
