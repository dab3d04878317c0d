#include "card/CardView.h"

#include "card/CardModel.h"

CardView::CardView(CardModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setAccessibleName(QStringLiteral("Shot card"));
}
