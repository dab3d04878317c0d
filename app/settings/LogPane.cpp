#include "settings/LogPane.h"

#include <QLabel>
#include <QVBoxLayout>

LogPane::LogPane(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("This page is not available yet."), this));
}
