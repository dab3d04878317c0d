#pragma once

#include <QWidget>

class AppModel;

// The tour's last step: whether the desktop's screenshots are caught, the destinations every shot
// starts with, and where the settings, the Shot Log and the tour are found later. It changes
// nothing; its links open other windows.
class WelcomeDone : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeDone(AppModel& model, QWidget* parent = nullptr);

private:
    void rebuild();

    AppModel& m_model;
    QWidget* m_body = nullptr;
};
