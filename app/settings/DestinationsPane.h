#pragma once

#include "records/SettingsRecords.h"

#include "records/Keychain.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class AppModel;
class Card;
class DeckButton;
class DeckField;
class DeckSelect;
class DeckSwitch;
class PhotosPermissionRow;
class QAbstractButton;
class QLabel;
class QVBoxLayout;
class Row;
class ShortcutField;
class Stack;
struct AppSettings;

// The settings window's Destinations page: which destinations a new card starts with, and one card
// per destination (Clipboard, Photos, Folder, Dropbox, iCloud Drive, Link) with its "On the card by
// default" switch and its set-up. Every change goes straight into the model's live settings
// (AppModel::changeSettings); every change of the model shows at once. Its only state is the Link
// secret as shown in the Link card, read from the keyring once, when the Link fields first come
// into view. Main thread.
class DestinationsPane : public QWidget {
    Q_OBJECT
public:
    // Without a model, the application's shared one.
    explicit DestinationsPane(QWidget* parent = nullptr, AppModel* model = nullptr);

    // ---- What the page says, from the settings alone
    // The object name of the page's section that sets up `kind` ("destination-<kind>").
    static QString section(DestinationKind kind);
    // A destination card's note, key-sentence markup (with a link to the welcome tour's step).
    static QString note(DestinationKind kind);
    // The detail of the "On the card by default" row; a destination switched on that is not set up
    // (`setUp` false) stays off the card until it is, and the detail says so.
    static QString onByDefaultDetail(DestinationKind kind, bool on, CardDefaults defaults, bool setUp = true);
    // The Clipboard card's "What it copies" detail, and the title and detail of its paste row.
    static QString formDetail(ClipboardForm form);
    static QString pasteTitle(ClipboardForm form);
    static QString pasteDetail(ClipboardForm form);
    // The folder row of a folder-type destination.
    struct FolderRow {
        bool set = false;                     // a folder is chosen: its path line shows
        QString detail;                       // while none is chosen
        std::optional<QString> useSuggestion; // the "Use … Screenshots…" button, when there is one
        bool operator==(const FolderRow&) const = default;
    };
    static FolderRow folderRow(DestinationKind kind, const DestinationSettings& settings,
                               const std::optional<QString>& suggestion);
    // Whether the Link card reads ready, judged by the secret the page holds.
    static bool ready(const LinkSettings& link, const QString& secret);
    static QString readyDetail(bool ready);
    // The title of the Link card's last row, as its state is: ready, not filled in, or its secret
    // kept by a locked keyring.
    static QString readyTitle(bool ready, bool locked);
    // The Ready row's detail while the keyring stays locked (its prompt was cancelled, or it locked
    // after the page read the secret).
    static inline const QString keyringLocked = QStringLiteral(
        "The keyring is locked, so the secret access key cannot be read. Click the Secret access key field "
        "to unlock it, or unlock the login keyring in Passwords and Keys.");

    static inline const QString pasteRefused =
        QStringLiteral("Another app holds those keys. Choose other keys.");

    // ---- The page as it stands
    // The secret as the page holds it: empty until the keyring answered, then what it holds or what
    // was typed since (typing wins over a late answer).
    QString linkSecret() const { return m_linkSecret; }
    // The keyring's answer for the secret came (whether or not it was taken).
    bool linkSecretAnswered() const { return m_linkSecretAnswered; }
    // Reads the model again (done after every change of the model and when shown).
    void refresh();

    DeckSelect* cardDefaultsSelect() const { return m_cardDefaults; }
    DeckSelect* formSelect() const { return m_form; }
    DeckSwitch* defaultSwitch(DestinationKind kind) const { return m_switches.value(kind); }
    Card* card(DestinationKind kind) const { return m_cards.value(kind); }
    Row* defaultRow(DestinationKind kind) const { return m_defaultRows.value(kind); }
    Row* formRow() const { return m_formRow; }
    Row* pasteRow() const { return m_pasteRow; }
    ShortcutField* pasteKeys() const { return m_pasteKeys; }
    QWidget* pasteRefusedLine() const { return m_pasteRefused; }
    DeckField* albumField() const { return m_album; }
    PhotosPermissionRow* photosRow() const { return m_photos; }
    // The folder row of the Folder, Dropbox and iCloud Drive cards as drawn now (a Row or a Stack).
    QWidget* folderRowView(DestinationKind kind) const;
    // Its buttons by title ("Choose…", "Use Dropbox's Screenshots…", "Change…", "Show in Files").
    QAbstractButton* folderButton(DestinationKind kind, const QString& title) const;
    Row* readyRow() const { return m_ready; }
    bool showsReady() const { return m_showsReady; }

Q_SIGNALS:
    // The keyring's answer filled the page's copy of the secret.
    void linkSecretRead();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct FolderSlot {
        QVBoxLayout* layout = nullptr;
        QPointer<QWidget> view;
        std::optional<FolderRow> shown;
        std::optional<QString> folder;
    };

    Card* makeDefaultsCard();
    Card* makeDestinationCard(DestinationKind kind);
    void addClipboardRows(Card* card);
    void addPhotosRows(Card* card);
    void addFolderRows(Card* card, DestinationKind kind);
    void addLinkRows(Card* card);
    void refreshFolder(DestinationKind kind, const AppSettings& settings);
    void refreshReady();
    // Reads the secret from the keyring, which may ask the person as `asking` lets it.
    void readLinkSecret(Keychain::Asking asking);
    // Link is complete but its secret sits in a keyring known to be locked (its prompt was cancelled,
    // or it locked since the page read the secret).
    bool linkKeyringLocked() const;

    AppModel& m_model;
    QString m_linkSecret;
    bool m_linkSecretTyped = false;
    bool m_linkSecretAnswered = false;
    bool m_linkSecretAsked = false;  // the Link fields came into view and the keyring was asked
    QList<QObject*> m_linkFields;    // the seven Link fields

    DeckSelect* m_cardDefaults = nullptr;
    DeckSelect* m_form = nullptr;
    QMap<DestinationKind, Card*> m_cards;
    QMap<DestinationKind, DeckSwitch*> m_switches;
    QMap<DestinationKind, Row*> m_defaultRows;
    Row* m_formRow = nullptr;
    Row* m_pasteRow = nullptr;
    ShortcutField* m_pasteKeys = nullptr;
    QWidget* m_pasteRefused = nullptr;
    DeckField* m_album = nullptr;
    PhotosPermissionRow* m_photos = nullptr;
    QMap<DestinationKind, FolderSlot> m_folders;
    Row* m_ready = nullptr;
    QLabel* m_readyMark = nullptr;
    bool m_showsReady = false;
};
