#include "updates/UpdatesCard.h"

UpdatesCard::UpdatesCard(QWidget* parent) : QWidget(parent) {}
