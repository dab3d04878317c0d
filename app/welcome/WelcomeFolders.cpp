#include "welcome/WelcomeFolders.h"

#include "welcome/StepHead.h"

#include "records/Branding.h"

#include <QVBoxLayout>

WelcomeFolders::WelcomeFolders(AppModel&, WelcomeState&, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(
        new StepHead(QStringLiteral("Folders"), QStringLiteral("A Copy in a Folder You Choose")));
}
