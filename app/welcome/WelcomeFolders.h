#pragma once

#include <QWidget>

class AppModel;
class WelcomeState;

class WelcomeFolders : public QWidget {
    Q_OBJECT
public:
    WelcomeFolders(AppModel& model, WelcomeState& state, QWidget* parent = nullptr);
};
