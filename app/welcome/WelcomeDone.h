#pragma once

#include "platform/DesktopTraits.h"

#include <QWidget>

class AppModel;

// The tour's last step: whether the desktop's screenshots are caught, the destinations every shot
// starts with, and where the settings, the Shot Log and the tour are found later. It changes
// nothing; its links open other windows.
class WelcomeDone : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeDone(AppModel& model, QWidget* parent = nullptr);

    // The step's title and opening paragraph, with catching the desktop's screenshots on or off
    // (`catching`): where no key of the desktop's is caught, the card comes from Vantrel's own
    // shortcuts only; where some are, from those keys and the shortcuts.
    static QString title(bool catching, const DesktopTraits& desktop = DesktopTraits::current());
    static QString ledeText(bool catching, const DesktopTraits& desktop = DesktopTraits::current());

private:
    void rebuild();

    AppModel& m_model;
    QWidget* m_body = nullptr;
};
