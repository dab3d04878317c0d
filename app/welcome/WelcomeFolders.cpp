/*
 * Offers a card for each destination that copies shots into a folder and keeps the cards in step
 * with two sources: the chosen folders in the settings and the service folders found by
 * WelcomeState. Signals from both lead to follow(), which compares a text signature with the last
 * one and remakes all the cards when it differs. card() builds one card, firstRow() picks its
 * content through cardState(), and the buttons hand over to FolderPicker. Nothing here stores a
 * folder directly; a confirmed choice shows up through the next settings change.
 */
#include "welcome/WelcomeFolders.h"

#include "welcome/DefaultRow.h"
#include "welcome/StepHead.h"
#include "welcome/WelcomeState.h"

#include "delivery/CloudFolders.h"
#include "deck/Card.h"
#include "deck/Deck.h"
#include "deck/DeckButton.h"
#include "deck/PathWell.h"
#include "deck/Row.h"
#include "deck/Stack.h"
#include "parts/FolderPicker.h"
#include "model/AppModel.h"

#include "records/Branding.h"

#include <QPointer>
#include <QVBoxLayout>

namespace {

// No value means that no folder is chosen. Otherwise the stored URL becomes a plain path, which
// serves both the signature in follow() and the path line on the card.
std::optional<QString> chosenFolder(const AppSettings& settings, DestinationKind kind) {
    const std::optional<QUrl> url = settings.destination(kind).folderURL();
    if (!url) return std::nullopt;
    return url->toLocalFile();
}

// Every kind except Dropbox gets the iCloud Drive name, Folder included. Callers must therefore
// deal with Folder before they show the result, as card() and firstRow() do.
QString serviceName(DestinationKind kind) {
    return kind == DestinationKind::dropbox ? QStringLiteral("Dropbox") : QStringLiteral("iCloud Drive");
}

} // namespace

// A chosen folder outranks everything else, so a Dropbox card with both a chosen and a found
// folder is folderSet. Folder belongs to no service and ignores `found`. With nothing chosen,
// iCloud Drive is serviceFound or serviceNotFound depending on `found` alone.
WelcomeFolders::CardState WelcomeFolders::cardState(DestinationKind kind,
                                                    const std::optional<QString>& chosen,
                                                    const std::optional<QString>& found) {
    if (chosen) return CardState::folderSet;
    if (kind == DestinationKind::folder) return CardState::noFolder;
    return found ? CardState::serviceFound : CardState::serviceNotFound;
}

WelcomeFolders::WelcomeFolders(AppModel& model, WelcomeState& state, QWidget* parent)
    : QWidget(parent), m_model(model), m_state(state) {
    setObjectName(QStringLiteral("welcome-step-3"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(
        new StepHead(QStringLiteral("Folders"), QStringLiteral("A Copy in a Folder You Choose")));
    layout->addWidget(
        lede(QStringLiteral("Each writes a copy of the shot into a folder, under the computer's own "
                            "file name. Folder is any folder on this computer; Dropbox and iCloud "
                            "Drive are folders their apps sync, so ") +
             Branding::productName + QStringLiteral(" writes the file and they carry it.")));
    // The cards have a layout of their own so that follow() can empty it without touching the
    // heading and the paragraph above.
    m_cards = new QVBoxLayout;
    m_cards->setSpacing(12);
    layout->addLayout(m_cards);
    layout->addStretch(1);
    // The settings bring chosen folders and the tour state brings found ones; a card may change
    // for either reason.
    connect(&m_model, &AppModel::settingsChanged, this, &WelcomeFolders::follow);
    connect(&m_state, &WelcomeState::foldersChanged, this, &WelcomeFolders::follow);
    follow();
}

void WelcomeFolders::follow() {
    // The cards are made again only when what they show changes (a confirmed folder, a service
    // appearing or going), not at every tick of the window's recheck.
    const AppSettings& settings = m_model.settings();
    // Five entries in a fixed order: the chosen folders of Folder, Dropbox and iCloud Drive, then
    // the found Dropbox and iCloud Drive folders, with "-" for none. If only Dropbox is found, at
    // /d, the lines read -, -, -, /d, -; once that folder is confirmed they read -, /d, -, /d, -,
    // which differs and remakes the cards. Anything new that a card shows must be added here, or
    // its changes will go unnoticed.
    QStringList shown;
    for (DestinationKind kind :
         {DestinationKind::folder, DestinationKind::dropbox, DestinationKind::icloud}) {
        shown << chosenFolder(settings, kind).value_or(QStringLiteral("-"));
    }
    shown << m_state.dropboxFolder().value_or(QStringLiteral("-"))
          << m_state.icloudFolder().value_or(QStringLiteral("-"));
    const QString signature = shown.join(QLatin1Char('\n'));
    // The signature contains four line breaks at the least, so it never equals the empty m_shown
    // of the first call and the cards are built then.
    if (signature == m_shown && m_cards->count() > 0) return;
    m_shown = signature;
    // The card that had the keyboard (its button opened the chooser and the confirmation) gives it to
    // the card made in its place.
    const QWidget* focused = window()->focusWidget();
    // The window remembers its focus widget even while a dialog is the active window. The position
    // found here stays valid after the rebuild because the cards are remade in the same order.
    int hadFocus = -1;
    for (int i = 0; i < m_cards->count(); ++i)
        if (const QWidget* w = m_cards->itemAt(i)->widget(); w && focused && w->isAncestorOf(focused)) hadFocus = i;
    // takeAt() only detaches an item, so the item and its widget are released separately. The
    // widget goes through deleteLater() because the click that led here may still be running
    // inside one of its buttons.
    while (QLayoutItem* item = m_cards->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (DestinationKind kind : {DestinationKind::folder, DestinationKind::dropbox, DestinationKind::icloud})
        m_cards->addWidget(card(kind));
    // This has to come after the new cards are in the layout, since the old position is used to
    // look up the replacement.
    if (hadFocus >= 0) Deck::focusFirstButton(m_cards->itemAt(hadFocus)->widget());
}

QWidget* WelcomeFolders::card(DestinationKind kind) {
    auto* card = new Card(kind == DestinationKind::folder ? QStringLiteral("Folder") : serviceName(kind));
    card->setObjectName(QStringLiteral("folders-card-") + rawValue(kind));
    card->addRow(firstRow(kind));
    // The switch follows the settings by itself, which is why its state is not part of the
    // signature in follow().
    card->addRow(new DefaultRow(m_model, kind));
    return card;
}

QWidget* WelcomeFolders::firstRow(DestinationKind kind) {
    const std::optional<QString> chosen = chosenFolder(m_model.settings(), kind);
    // Folder has no service that could supply a folder, so it gets no value here.
    const std::optional<QString> found = kind == DestinationKind::dropbox  ? m_state.dropboxFolder()
                                         : kind == DestinationKind::icloud ? m_state.icloudFolder()
                                                                           : std::nullopt;
    AppModel& model = m_model;
    // The actions below can outlive this page. The pointer becomes null when the page is
    // destroyed, and a late action then does nothing.
    QPointer<WelcomeFolders> self(this);
    // The chooser and the confirmation go on the tour window; both store nothing until confirmed.
    const auto pick = [self, &model, kind](std::optional<QString> suggestion) {
        return [self, &model, kind, suggestion] {
            if (self) FolderPicker::pick(kind, suggestion, model, self);
        };
    };
    const QString name = serviceName(kind);
    // The state also tells which value may be read: folderSet means that `chosen` holds a path,
    // and serviceFound means that `found` does.
    switch (cardState(kind, chosen, found)) {
    case CardState::noFolder: {
        auto* choose = new DeckButton(QStringLiteral("Choose Folder\u2026"), PrimaryButtonStyle{true, {}});
        connect(choose, &QAbstractButton::clicked, this, pick(std::nullopt));
        return new Row(
            QStringLiteral("Folder"),
            QStringLiteral("Not set up. Any folder on this computer; made at the first shot if it does "
                           "not exist."),
            false, choose);
    }
    case CardState::folderSet:
        if (kind == DestinationKind::folder)
            return new Stack(QStringLiteral("Shots sent to Folder are copied here"), std::nullopt, false,
                             new PathLine(*chosen, pick(std::nullopt)));
        return new Stack(QStringLiteral("Shots sent to ") + label(kind) + QStringLiteral(" are copied here"),
                         name + QStringLiteral(" syncs the file from there."), false,
                         new PathLine(*chosen, pick(found)));
    case CardState::serviceFound: {
        // The action keeps its own copy of the path, because `found` is gone once this method
        // returns.
        const QString folder = *found;
        // Goes straight to the confirmation with the found folder, skipping the chooser that the
        // Change action opens.
        PathLine::Action use{FolderPicker::useThisFolder, [self, &model, kind, folder] {
                                 if (self) FolderPicker::confirm(kind, folder, model, self);
                             }};
        return new Stack(
            name + QStringLiteral(" is on this computer"),
            QStringLiteral("Its usual Screenshots folder. Use This Folder confirms it; Change\u2026 "
                           "picks another."),
            false, new PathLine(folder, pick(found), use));
    }
    case CardState::serviceNotFound: {
        auto* choose = new DeckButton(QStringLiteral("Choose Folder\u2026"), OutlineButtonStyle{true, {}});
        connect(choose, &QAbstractButton::clicked, this, pick(std::nullopt));
        // Names the place where the service's folder was expected, so the user can tell why it was
        // not found.
        const QString detail =
            QStringLiteral("Nothing under ") +
            (kind == DestinationKind::dropbox ? CloudFolders::dropboxPlace() : CloudFolders::icloudDrivePlace()) +
            QStringLiteral(". Any folder works meanwhile.");
        return new Row(name + QStringLiteral(" was not found on this computer"), detail, false, choose);
    }
    }
    // Each CardState returns from the switch; this line only gives the function a value on its
    // formal last path.
    return nullptr;
}
