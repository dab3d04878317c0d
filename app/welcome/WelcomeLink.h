#pragma once

#include <QWidget>

class AppModel;
class WelcomeState;

class WelcomeLink : public QWidget {
    Q_OBJECT
public:
    WelcomeLink(AppModel& model, WelcomeState& state, QWidget* parent = nullptr);
};
