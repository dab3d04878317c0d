#pragma once

#include "deck/Deck.h"
#include "deck/Row.h"
#include "delivery/PhotosDestination.h"

#include <QString>

#include <optional>

class AppModel;
class DeckButton;
class DeckLabel;

// The "Permission" row of the Photos destination: the model's photo-library access as a status word
// (good or warning colour), a sentence on what it means or what to do, and a button where there is
// something to do here ("Allow Now" before the library was used). It shows the model's state and
// follows it; it never asks the library itself. Main thread only.
//
// Vantrel's photo library is a folder of its own that remembers its answers in "access.json"; no
// desktop has a settings page for it, so a refused or restricted library gets no button and the
// sentence says where the answer is kept.
class PhotosPermissionRow : public Row {
    Q_OBJECT
public:
    // What the row shows for one access state.
    struct State {
        QString status;
        Deck::Token token = Deck::Token::good;
        QString detail;
        std::optional<QString> action; // the button's title; none for no button
        bool operator==(const State&) const = default;
    };
    // `libraryFolder` is the photo library's folder as shown to the user ("~/Pictures/Vantrel Photos").
    static State state(PhotosDestination::Access access, const QString& libraryFolder);
    // The folder of the photo library in use, with "~" for the home folder.
    static QString libraryFolder();

    explicit PhotosPermissionRow(AppModel& model, QWidget* parent = nullptr);

    // Shows the model's state again.
    void refresh();
    DeckLabel* statusLabel() const { return m_status; }
    DeckButton* actionButton() const { return m_action; }

private:
    AppModel& m_model;
    DeckLabel* m_status = nullptr;
    DeckButton* m_action = nullptr;
};
