#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class DeckLabel;

// One labelled setting: the title (wrapping, never cut) and an optional detail under it (plain text
// or key-sentence markup), and the control at the trailing end, at least 12 points away.
class Row : public QWidget {
    Q_OBJECT
public:
    Row(const QString& title, std::optional<QString> detail = std::nullopt, bool keyed = false,
        QWidget* control = nullptr, QWidget* parent = nullptr);

    QWidget* control() const { return m_control; }
    DeckLabel* titleLabel() const { return m_title; }
    QWidget* detailView() const { return m_detail; }

private:
    DeckLabel* m_title = nullptr;
    QWidget* m_detail = nullptr;
    QWidget* m_control = nullptr;
};
