#include "settings/AboutPane.h"

#include "updates/UpdatesCard.h"

#include <QLabel>
#include <QVBoxLayout>

AboutPane::AboutPane(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("This page is not available yet."), this));
    layout->addWidget(new UpdatesCard(this));
}
