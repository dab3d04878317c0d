#include "settings/DestinationsPane.h"

#include <QLabel>
#include <QVBoxLayout>

DestinationsPane::DestinationsPane(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("This page is not available yet."), this));
}
