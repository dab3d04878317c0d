#pragma once

#include <QWidget>

// The About page's card of the update state: the version, Install, Release Notes and the
// automatic-update switches.
class UpdatesCard : public QWidget {
    Q_OBJECT
public:
    explicit UpdatesCard(QWidget* parent = nullptr);
};
