#pragma once

#include <QString>
#include <QWidget>

#include <optional>

// A block of a card with an optional title and detail above free content that spans the width.
class Stack : public QWidget {
    Q_OBJECT
public:
    Stack(std::optional<QString> title, std::optional<QString> detail, bool keyed, QWidget* content,
          QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }

private:
    QWidget* m_content;
};
