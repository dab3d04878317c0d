#pragma once

#include "records/SettingsRecords.h"

#include <QWidget>

#include <optional>

class AppModel;
class QVBoxLayout;
class WelcomeState;

// The tour's third step: the destinations that copy a shot into a folder. One card each for Folder,
// Dropbox and iCloud Drive that tells whether a folder is chosen, offers the folder the service
// already syncs when the service is on this computer, lets the user choose or change the folder
// (through the settings window's chooser and its confirmation) and carries the destination's
// "On the card by default" switch.
class WelcomeFolders : public QWidget {
    Q_OBJECT
public:
    WelcomeFolders(AppModel& model, WelcomeState& state, QWidget* parent = nullptr);

    // What a card shows.
    enum class CardState { noFolder, folderSet, serviceFound, serviceNotFound };
    static CardState cardState(DestinationKind kind, const std::optional<QString>& chosen,
                               const std::optional<QString>& found);

private:
    void follow();
    QWidget* card(DestinationKind kind);
    QWidget* firstRow(DestinationKind kind);

    AppModel& m_model;
    WelcomeState& m_state;
    QVBoxLayout* m_cards = nullptr;
    QString m_shown; // what the cards show now, to rebuild them only when it changes
};
