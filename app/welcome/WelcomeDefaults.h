#pragma once

#include <QWidget>

class AppModel;
class DeckField;

// The tour's second step: the two destinations every new shot starts with, Clipboard and Photos,
// with the Photos album, the Photos permission and both "On the card by default" switches.
class WelcomeDefaults : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeDefaults(AppModel& model, QWidget* parent = nullptr);
    DeckField* albumField() const { return m_album; }

private:
    void follow();

    AppModel& m_model;
    DeckField* m_album = nullptr;
};
