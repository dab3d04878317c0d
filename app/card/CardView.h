#pragma once

#include <QWidget>

class CardModel;

// The content of the floating card: the picture, its caption, one chip per destination and the
// footer, all drawn from the card's model. It keeps no state of its own.
class CardView : public QWidget {
    Q_OBJECT
public:
    explicit CardView(CardModel& model, QWidget* parent = nullptr);

    CardModel& model() const { return m_model; }

private:
    CardModel& m_model;
};
