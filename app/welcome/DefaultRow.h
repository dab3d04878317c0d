#pragma once

#include "records/SettingsRecords.h"

#include <QWidget>

class AppModel;
class DeckSwitch;

// The "On the card by default" switch of one destination, as a card row: it shows and sets the
// destination's onByDefault in the settings (a destination without a stored entry gets one with its
// default values) and follows changes made elsewhere.
class DefaultRow : public QWidget {
    Q_OBJECT
public:
    DefaultRow(AppModel& model, DestinationKind kind, QWidget* parent = nullptr);
    DeckSwitch* toggle() const { return m_switch; }

private:
    void follow();

    AppModel& m_model;
    DestinationKind m_kind;
    DeckSwitch* m_switch;
    bool m_following = false; // showing a change made elsewhere
};
