#include "welcome/WelcomeLink.h"

#include "welcome/StepHead.h"

#include <QVBoxLayout>

WelcomeLink::WelcomeLink(AppModel&, WelcomeState&, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new StepHead(QStringLiteral("Link"), QStringLiteral("Paste a Link Instead of a File")));
}
