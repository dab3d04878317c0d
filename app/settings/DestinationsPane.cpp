/*
 * Builds one settings card per destination under a card of general defaults, then keeps the
 * widgets in step with the model. Data runs in a loop: a control's handler edits the settings
 * through the model, the model's change signal calls refresh, and refresh writes the new values
 * and texts back into the widgets. The static functions turn settings into wording, and the
 * refresh functions put that wording on screen. The constructor has to build the cards before the
 * first refresh, which uses their widgets without null checks. The Link secret takes its own path:
 * from the keyring or the keyboard into a member that the Link fields and the Ready row share.
 */
#include "settings/DestinationsPane.h"

#include "model/ShortcutRefusal.h"
#include "platform/DesktopHotKeys.h"

#include "settings/PasteOtherBinding.h"
#include "settings/ShortcutField.h"

#include "deck/Card.h"
#include "deck/Deck.h"
#include "deck/DeckButton.h"
#include "deck/DeckField.h"
#include "deck/DeckLabel.h"
#include "deck/DeckSelect.h"
#include "deck/DeckSwitch.h"
#include "deck/KeySentence.h"
#include "deck/PathWell.h"
#include "deck/Row.h"
#include "deck/SquarePopup.h"
#include "deck/Stack.h"
#include "deck/Symbols.h"
#include "delivery/LinkTest.h"
#include "platform/PlatformWords.h"
#include "records/AppSettings.h"
#include "records/Branding.h"
#include "records/Keychain.h"
#include "parts/FolderPicker.h"
#include "parts/LinkRows.h"
#include "settings/PasteOtherBinding.h"
#include "parts/PhotosPermissionRow.h"
#include "settings/ShortcutField.h"
#include "model/AppModel.h"
#include "model/ShotCard.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString onByDefaultTitle = QStringLiteral("On the card by default");
// Titles both forms of the folder row, so the title stays put when a path line replaces the
// buttons.
const QString folderTitle = QStringLiteral("Folder");
const QString chooseTitle = QStringLiteral("Choose\u2026");

// Writes one destination's settings: the kind's entry (else its default) changed by `change`.
void changeDestination(AppModel& model, DestinationKind kind,
                       const std::function<void(DestinationSettings&)>& change) {
    // The whole entry goes back into the map, not just the changed field. The first change to a
    // kind that had no entry therefore stores its defaults along with the change, and later
    // changes start from that stored entry.
    model.changeSettings([&](AppSettings& settings) {
        DestinationSettings entry = settings.destination(kind);
        change(entry);
        settings.destinations.insert(kind, entry);
    });
}

// A row's detail is either a plain label or a key sentence that reads markup, and the text has to
// go in by the matching setter. A row whose detail view is neither, or is null, is left as it is,
// because qobject_cast then gives null.
void setDetail(Row* row, const QString& text) {
    if (auto* label = qobject_cast<DeckLabel*>(row->detailView()))
        label->setText(text);
    else if (auto* sentence = qobject_cast<KeySentence*>(row->detailView()))
        sentence->setMarkup(text);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Texts

QString DestinationsPane::note(DestinationKind kind) {
    // Holds an unfinished markup link. Each case that uses it has to add the tour's step number
    // and the closing bracket: Folder adds "3)" so the link ends in "welcome/3)", and Link adds
    // "4)".
    const QString walk =
        QStringLiteral(" [Walk me through it](") + Branding::urlScheme() + QStringLiteral("://welcome/");
    switch (kind) {
    case DestinationKind::clipboard:
        return QStringLiteral(
            "Ready to paste into a message, a chat or a document the moment the shot is taken.");
    case DestinationKind::photos:
        return ::blurb(kind);
    case DestinationKind::folder:
        return PlatformWords::say(QStringLiteral("A copy kept in a folder on this computer.")) + walk +
               QStringLiteral("3)");
    case DestinationKind::dropbox:
        return QStringLiteral("A copy in your Dropbox folder, where Dropbox syncs it.") + walk +
               QStringLiteral("3)");
    case DestinationKind::icloud:
        return QStringLiteral("A copy in iCloud Drive, where it follows you to your other devices.") + walk +
               QStringLiteral("3)");
    case DestinationKind::link:
        return QStringLiteral(
                   "Uploaded to your own storage bucket, with the public link copied for pasting.") +
               walk + QStringLiteral("4)");
    }
    // Reached only with a value outside the listed kinds, since each case returns by itself.
    return {};
}

// Picks between two sentences, then may add a remark. Dropbox on but not set up gives "stays off
// the card until a folder is chosen", and Link in the same state asks for every field instead.
// Dropbox off gives "switched off" whether or not it is set up, because missing set-up matters
// only to a destination that is wanted.
QString DestinationsPane::onByDefaultDetail(DestinationKind kind, bool on, CardDefaults defaults, bool setUp) {
    QString text;
    if (on && !setUp)
        text = label(kind) + QStringLiteral(" stays off the card until ") +
               (kind == DestinationKind::link ? QStringLiteral("every field is filled in")
                                              : QStringLiteral("a folder is chosen")) +
               QStringLiteral("; then the card starts with it switched on.");
    else
        text = QStringLiteral("The card starts with ") + label(kind) + QStringLiteral(" switched ") +
               (on ? QStringLiteral("on") : QStringLiteral("off")) + u'.';
    // With the last shot deciding, the switch counts only as a fallback, so the remark is added to
    // either sentence.
    if (defaults == CardDefaults::lastShot) text += QStringLiteral(" (used when no shot has been sent yet)");
    return text;
}

QString DestinationsPane::formDetail(ClipboardForm form) {
    if (form == ClipboardForm::path)
        return QStringLiteral(
            "The path of the saved file, as text, for a terminal or a tool that wants a path. The "
            "shot is kept so the path stays good, whatever Keep a copy says.");
    return QStringLiteral("The picture. Paste it into a message, a chat or a document.");
}

// Names the form that is not the current one: while the clipboard takes the picture the title
// reads "Paste the path instead", and the other way round.
QString DestinationsPane::pasteTitle(ClipboardForm form) {
    return QStringLiteral("Paste ") +
           (form == ClipboardForm::image ? QStringLiteral("the path") : QStringLiteral("the picture")) +
           QStringLiteral(" instead");
}

// Here the form named is the current one, the opposite of pasteTitle: with the picture chosen, the
// keys paste the path and the picture stays on the clipboard. The double square brackets are key
// markup, so the text needs a row whose detail is a key sentence.
QString DestinationsPane::pasteDetail(ClipboardForm form) {
    // Vantrel pastes with Control-V, posted through XTest where the display takes posted keys.
    return QStringLiteral("Keys that paste the other form of the newest shot, once, and leave ") +
           (form == ClipboardForm::image ? QStringLiteral("the picture") : QStringLiteral("the path")) +
           QStringLiteral(
               " on the clipboard for [[\u2303V]]. Pasting for you needs a display that takes pressed "
               "keys from programs (X11); without it, the keys swap the clipboard and you press "
               "[[\u2303V]].");
}

DestinationsPane::FolderRow DestinationsPane::folderRow(DestinationKind kind,
                                                        const DestinationSettings& settings,
                                                        const std::optional<QString>& suggestion) {
    // A chosen folder gives the same value whatever its path is and whatever the suggestion says.
    // The path is therefore compared separately in refreshFolder.
    if (settings.folderURL()) return {true, {}, std::nullopt};
    FolderRow row{false, FolderPicker::suggestionDetail(kind, suggestion), std::nullopt};
    // Only Dropbox and iCloud Drive get a button for the suggested place. For a plain folder the
    // suggestion reaches no further than the detail text.
    if (suggestion && kind == DestinationKind::dropbox)
        row.useSuggestion = QStringLiteral("Use Dropbox's Screenshots\u2026");
    if (suggestion && kind == DestinationKind::icloud)
        row.useSuggestion = QStringLiteral("Use iCloud Drive's Screenshots\u2026");
    return row;
}

// Both tests have to pass: the settings must count as configured, and the link test must find
// nothing missing once the secret is added. The secret is a separate argument because the page
// holds it outside the settings.
bool DestinationsPane::ready(const LinkSettings& link, const QString& secret) {
    return link.isConfigured() && LinkTest::missing(link, secret).isEmpty();
}

QString DestinationsPane::readyDetail(bool ready) {
    return ready ? QStringLiteral(
                       "Every field is filled. The link is copied to the clipboard when an upload finishes.")
                 : QStringLiteral("Fill every field above. The card's Link toggle sends nothing until then.");
}

QString DestinationsPane::readyTitle(bool ready, bool locked) {
    // Ready wins over locked, so a caller has to pass false for ready when the lock should show.
    // refreshReady does this.
    if (ready) return QStringLiteral("Ready");
    return locked ? QStringLiteral("Keyring locked") : QStringLiteral("Not filled in yet");
}

// Waits for the first paint of any Link field, asks the keyring once, and then stops watching. The
// event itself is passed on, so the field still draws.
bool DestinationsPane::eventFilter(QObject* watched, QEvent* event) {
    // Drawn only when some of it is in view.
    if (event->type() == QEvent::Paint && !m_linkSecretAsked && m_linkFields.contains(watched)) {
        // Set before the read starts, so that no further paint can ask a second time. With the
        // filters gone as well, later paints of these fields no longer pass through here.
        m_linkSecretAsked = true;
        for (QObject* field : std::as_const(m_linkFields))
            field->removeEventFilter(this);
        // Only in view: the keyring is read without asking to be unlocked; the person's act on the
        // secret field asks.
        readLinkSecret(Keychain::Asking::never);
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// The page

QString DestinationsPane::section(DestinationKind kind) { return QStringLiteral("destination-") + rawValue(kind); }

// The order matters: the cards are built first, then the model's signal is connected, and the
// first refresh comes last to replace the provisional texts the rows were made with. The order of
// allCases is the order of the cards on the page.
DestinationsPane::DestinationsPane(QWidget* parent, AppModel* model)
    : QWidget(parent), m_model(model ? *model : AppModel::shared()) {
    Deck::initialize();
    setObjectName(QStringLiteral("destinations-pane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(makeDefaultsCard());
    for (DestinationKind kind : allCases<DestinationKind>())
        layout->addWidget(makeDestinationCard(kind));
    layout->addStretch(1);
    connect(&m_model, &AppModel::changed, this, &DestinationsPane::refresh);
    refresh();
}

Card* DestinationsPane::makeDefaultsCard() {
    auto* card =
        new Card(QStringLiteral("What the Card Starts With"),
                 QStringLiteral("Every new card opens with these destinations ticked. Change them here, or "
                                "tick \"Make these my defaults\" on a card."));
    DeckSelect::Options options;
    for (CardDefaults value : allCases<CardDefaults>())
        options.append({value == CardDefaults::switches ? QStringLiteral("The switches below")
                                                        : QStringLiteral("Where your last shot went"),
                        rawValue(value)});
    m_cardDefaults = new DeckSelect(options, rawValue(m_model.settings().cardDefaults));
    m_cardDefaults->setAccessibleName(QStringLiteral("New cards start with"));
    // The option carries the raw value as a string, the same form refresh uses to set the
    // selection. A string that matches no case changes nothing.
    connect(m_cardDefaults, &DeckSelect::chosen, this, [this](const QVariant& value) {
        if (const auto chosen = fromRaw<CardDefaults>(value.toString()))
            m_model.changeSettings([&](AppSettings& settings) { settings.cardDefaults = *chosen; });
    });
    card->addRow(new Row(QStringLiteral("New cards start with"), std::nullopt, false, m_cardDefaults));
    return card;
}

Card* DestinationsPane::makeDestinationCard(DestinationKind kind) {
    auto* card = new Card(label(kind), note(kind));
    // The section name becomes the object name, so the card can be found from its kind by the name
    // that section() returns.
    card->setObjectName(section(kind));
    card->setAccessibleName(label(kind));
    m_cards.insert(kind, card);
    DeckSwitch* toggle = deckSwitch(onByDefaultTitle);
    // Listens to clicked and not toggled: Qt emits clicked for the person's act but not for
    // setChecked, so refresh can set the switch without writing the settings again.
    connect(toggle, &QAbstractButton::clicked, this, [this, kind](bool on) {
        changeDestination(m_model, kind, [on](DestinationSettings& entry) { entry.onByDefault = on; });
    });
    m_switches.insert(kind, toggle);
    // The detail starts empty, and refresh fills it in once it knows whether the destination is
    // set up.
    auto* first = new Row(onByDefaultTitle, QString(), false, toggle);
    m_defaultRows.insert(kind, first);
    card->addRow(first);
    // Each kind adds its own rows below the shared switch row. The three folder kinds differ only
    // in what refreshFolder later puts into their slot.
    switch (kind) {
    case DestinationKind::clipboard:
        addClipboardRows(card);
        break;
    case DestinationKind::photos:
        addPhotosRows(card);
        break;
    case DestinationKind::folder:
    case DestinationKind::dropbox:
    case DestinationKind::icloud:
        addFolderRows(card, kind);
        break;
    case DestinationKind::link:
        addLinkRows(card);
        break;
    }
    return card;
}

void DestinationsPane::addClipboardRows(Card* card) {
    card->addRow(
        new Row(QStringLiteral("Copied the moment the shot lands"),
                QStringLiteral("Before the card appears. Unticking it on the card puts back what the "
                               "clipboard held."),
                false));
    DeckSelect::Options options;
    for (ClipboardForm form : allCases<ClipboardForm>())
        options.append(
            {form == ClipboardForm::image ? QStringLiteral("The picture") : QStringLiteral("The file's path"),
             rawValue(form)});
    m_form = new DeckSelect(options, rawValue(m_model.settings().clipboardForm));
    m_form->setAccessibleName(QStringLiteral("What it copies"));
    connect(m_form, &DeckSelect::chosen, this, [this](const QVariant& value) {
        if (const auto chosen = fromRaw<ClipboardForm>(value.toString()))
            m_model.changeSettings([&](AppSettings& settings) { settings.clipboardForm = *chosen; });
    });
    m_formRow = new Row(QStringLiteral("What it copies"), QString(), false, m_form);
    card->addRow(m_formRow);
    // The field keeps no binding of its own here: it is handed one function that reads the keys
    // from the live settings and one that writes them through the model. An empty combo is a valid
    // value to write.
    m_pasteKeys =
        new ShortcutField([this] { return PasteOtherBinding::read(m_model.settings()); },
                          [this](std::optional<KeyCombo> combo) { PasteOtherBinding::write(m_model, combo); },
                          ShortcutListener::servicesFor(m_model), m_model.settings().routeMacShortcuts);
    m_pasteKeys->setAccessibleDescription(pasteTitle(ClipboardForm::image));
    // The picture form is only a starting value for these texts. The constructor's refresh
    // replaces them with those of the form in the settings.
    m_pasteRow =
        new Row(pasteTitle(ClipboardForm::image), pasteDetail(ClipboardForm::image), true, m_pasteKeys);
    card->addRow(m_pasteRow);
    // Stays hidden until refresh finds the keys refused. Refresh also replaces this wording with
    // the reason for the refusal.
    m_pasteRefused = new Stack(std::nullopt, pasteRefused, false, nullptr);
    m_pasteRefused->hide();
    card->addRow(m_pasteRefused);
}

void DestinationsPane::addPhotosRows(Card* card) {
    m_album = new DeckField(AppSettings::defaultDestinations().value(DestinationKind::photos).album);
    m_album->setAccessibleName(QStringLiteral("Album"));
    // textEdited fires for typing but not for setText, so refresh can fill the field without
    // causing another write. Each keystroke is stored as it comes, including an empty name.
    connect(m_album, &QLineEdit::textEdited, this, [this](const QString& text) {
        changeDestination(m_model, DestinationKind::photos,
                          [&](DestinationSettings& entry) { entry.album = text; });
    });
    card->addRow(
        new Row(QStringLiteral("Album"),
                QStringLiteral("Made in Photos if it does not exist. Leave empty for the library alone."),
                false, m_album));
    m_photos = new PhotosPermissionRow(m_model);
    card->addRow(m_photos);
    card->addRow(
        new Row(QStringLiteral("Private shots"),
                QStringLiteral("Tick Private on a card and that shot goes only to Photos' Hidden album: "
                               "not copied, not sent elsewhere, not kept."),
                false));
}

void DestinationsPane::addFolderRows(Card* card, DestinationKind kind) {
    // The holder keeps the row's place in the card while refreshFolder swaps the view inside it.
    // It is empty until the first refresh.
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    FolderSlot slot;
    slot.layout = layout;
    // The slot has to be in the map with its layout before refreshFolder runs, because that
    // function adds the new view to this layout without a check.
    m_folders.insert(kind, slot);
    card->addRow(holder);
}

void DestinationsPane::readLinkSecret(Keychain::Asking asking) {
    // The keyring answers on its own thread (it may ask the person first); the page shows at once.
    Keychain::read(
        Keychain::linkSecret, this,
        [this](const Keychain::Found& found) {
            // Marked as answered before the next test, so an answer that is dropped in favour of
            // typed text still counts as one.
            m_linkSecretAnswered = true;
            if (m_linkSecretTyped) return;
            // An answer without text leaves the secret empty, and the Ready row then judges it
            // like an unfilled field. The signal tells the Link fields to read the new value
            // through the getter they were given.
            m_linkSecret = found.text.value_or(QString());
            Q_EMIT linkSecretRead();
            refreshReady();
        },
        asking);
}

void DestinationsPane::addLinkRows(Card* card) {
    // The Link fields reach the page's secret only through these functions, in this order: read
    // it, take typed text, subscribe to the keyring's answer, ask for an unlock, and tell whether
    // it is locked. The subscription is tied to the given context, so Qt ends it when that object
    // is destroyed.
    const LinkRows::Secret secret{[this] { return m_linkSecret; },
                                  [this](const QString& text) {
                                      m_linkSecret = text;
                                      // From here on the keyring's answer can no longer replace
                                      // the text, and the field stops counting as locked, even if
                                      // the person empties it again.
                                      m_linkSecretTyped = true;
                                      refreshReady();
                                  },
                                  [this](QObject* context, std::function<void()> changed) {
                                      return connect(this, &DestinationsPane::linkSecretRead, context,
                                                     std::move(changed));
                                  },
                                  [this] {
                                      // The one place that lets the keyring prompt. It does so
                                      // only while the secret is locked away and nothing was
                                      // typed, so typed text is not interrupted by a prompt.
                                      if (linkKeyringLocked() && !m_linkSecretTyped)
                                          readLinkSecret(Keychain::Asking::always);
                                  },
                                  [this] { return linkKeyringLocked() && !m_linkSecretTyped; }};
    const QList<Stack*> fields = LinkRows::fields(m_model, secret);
    for (Stack* stack : fields)
        card->addRow(stack);
    // The secret is read when the Link fields first come into view, without asking a locked keyring
    // to unlock (a prompt for fields scrolled or tabbed past would come from nowhere and take the
    // keyboard): the secret field then says the keyring is locked, and the person's act on it asks.
    for (Stack* field : fields) {
        field->installEventFilter(this);
        m_linkFields << field;
    }
    m_readyMark = new QLabel;
    // The same size as the symbol that refreshReady draws, so swapping the mark does not move the
    // row.
    m_readyMark->setFixedSize(18, 18);
    m_ready = new Row(QStringLiteral("Ready"), QString(), false, m_readyMark);
    card->addRow(m_ready);
}

QWidget* DestinationsPane::folderRowView(DestinationKind kind) const {
    // A kind without a folder slot, such as Clipboard, yields a default slot and so a null view.
    return m_folders.value(kind).view;
}

QAbstractButton* DestinationsPane::folderButton(DestinationKind kind, const QString& title) const {
    const QWidget* view = folderRowView(kind);
    if (!view) return nullptr;
    // Searches the whole view for the exact title. Visibility is judged relative to the view, so a
    // button is found even while the page itself is not on screen.
    for (QAbstractButton* button : view->findChildren<QAbstractButton*>())
        if (button->text() == title && button->isVisibleTo(view)) return button;
    return nullptr;
}

// Works out what the row should show, leaves it alone if it already shows that, and otherwise
// builds a new view in the slot. The map entry is held by reference, so the new state is
// remembered for the next comparison.
void DestinationsPane::refreshFolder(DestinationKind kind, const AppSettings& settings) {
    FolderSlot& slot = m_folders[kind];
    const DestinationSettings entry = settings.destination(kind);
    const std::optional<QString> suggestion = FolderPicker::suggestion(kind);
    const FolderRow row = folderRow(kind, entry, suggestion);
    // Present exactly when row.set is true, since both come from the entry's folder URL. The path
    // line below relies on this when it dereferences the value.
    const std::optional<QString> folder =
        entry.folderURL() ? std::optional(entry.folderURL()->toLocalFile()) : std::nullopt;
    // Refresh runs after every model change, so without this test a keystroke in the album field
    // would rebuild the folder rows too. Both parts are needed: going from one chosen folder to
    // another leaves the row equal and changes only the path. On the first call there is no view
    // yet, so one is built.
    if (slot.view && slot.shown == row && slot.folder == folder) return;
    // The keyboard's focus in the row that goes (its button opened the chooser and the confirmation)
    // moves to the new row's first button, where the person continues.
    const QWidget* focused = window()->focusWidget();
    // Has to be found out before the delete, since the focus is lost together with the old view.
    // Only focus inside this row counts, so a rebuild does not pull the keyboard away from another
    // control.
    const bool hadFocus = slot.view && focused && slot.view->isAncestorOf(focused);
    // Deleting a widget also takes it out of its layout, and the QPointer becomes null by itself.
    delete slot.view;
    slot.shown = row;
    slot.folder = folder;
    // Captures the kind and not the suggestion, so the suggestion is looked up at the moment of
    // the click. The path line and the choose button share this action.
    auto pick = [this, kind] { FolderPicker::pick(kind, FolderPicker::suggestion(kind), m_model, this); };
    if (row.set) {
        auto* line = new PathLine(*folder, pick);
        slot.view = new Stack(folderTitle, std::nullopt, false, line);
    } else {
        auto* buttons = new QWidget;
        auto* column = new QVBoxLayout(buttons);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        if (row.useSuggestion) {
            auto* use = new DeckButton(*row.useSuggestion, OutlineButtonStyle{false, 230.0}, buttons);
            connect(use, &QAbstractButton::clicked, this, [this, kind] {
                // Looked up again because the row may have been drawn some time ago. If there is
                // no suggestion any more, the click does nothing.
                if (const std::optional<QString> place = FolderPicker::suggestion(kind))
                    FolderPicker::confirm(kind, *place, m_model, this);
            });
            column->addWidget(use, 0, Qt::AlignRight);
        }
        auto* choose = new DeckButton(chooseTitle, PrimaryButtonStyle{false, 230.0}, buttons);
        connect(choose, &QAbstractButton::clicked, this, pick);
        column->addWidget(choose, 0, Qt::AlignRight);
        slot.view = new Row(folderTitle, row.detail, false, buttons);
    }
    slot.layout->addWidget(slot.view);
    if (hadFocus) Deck::focusFirstButton(slot.view);
}

void DestinationsPane::refreshReady() {
    // The row is made last in addLinkRows, after the Link fields have received functions that lead
    // here, so a call during building finds no row yet.
    if (!m_ready) return;
    // While the keyring stays locked Link is not set up, whatever the page read before it locked; a
    // secret the locked keyring keeps is not missing: say where it is.
    const bool locked = linkKeyringLocked();
    // The lock overrides a secret the page still holds: with the link configured, the secret read
    // and the keyring locked afterwards, this is false and the row reads "Keyring locked".
    const bool now = !locked && ready(m_model.settings().link, m_linkSecret);
    m_showsReady = now;
    m_ready->titleLabel()->setText(readyTitle(now, locked));
    setDetail(m_ready, locked ? keyringLocked : readyDetail(now));
    const QString symbol = now ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle.dashed");
    const Deck::Token token = now ? Deck::Token::good : Deck::Token::muted;
    m_readyMark->setPixmap(Symbols::pixmap(symbol, 18, Deck::color(token, this), devicePixelRatioF()));
    // The mark is only a picture, so it carries the title's words for screen readers.
    m_readyMark->setAccessibleName(readyTitle(now, locked));
}

bool DestinationsPane::linkKeyringLocked() const {
    // A link that is not configured never counts as locked, so its row asks for the missing fields
    // first and does not blame the keyring.
    return m_model.settings().link.isConfigured() && Keychain::knownLocked(Keychain::linkSecret);
}

// Writes every value again instead of tracking what changed, so it can be called at any time after
// construction. The folder rows and the album field guard themselves against needless rewriting.
void DestinationsPane::refresh() {
    const AppSettings& settings = m_model.settings();
    m_cardDefaults->setSelection(rawValue(settings.cardDefaults));
    // The destinations the card leaves out under these settings. Asking the card's own rule keeps
    // the detail texts in line with what a new card does; a kind in this set is shown as not set
    // up.
    const QSet<DestinationKind> keptOff = ShotCard::keptOff(settings);
    for (DestinationKind kind : allCases<DestinationKind>()) {
        const bool on = settings.destination(kind).onByDefault;
        m_switches.value(kind)->setChecked(on);
        setDetail(m_defaultRows.value(kind),
                  onByDefaultDetail(kind, on, settings.cardDefaults, !keptOff.contains(kind)));
    }
    m_form->setSelection(rawValue(settings.clipboardForm));
    setDetail(m_formRow, formDetail(settings.clipboardForm));
    m_pasteRow->titleLabel()->setText(pasteTitle(settings.clipboardForm));
    m_pasteKeys->setAccessibleDescription(pasteTitle(settings.clipboardForm));
    m_pasteKeys->setMacKeysRouted(settings.routeMacShortcuts);
    m_pasteKeys->refresh();
    setDetail(m_pasteRow, pasteDetail(settings.clipboardForm));
    m_pasteRefused->setVisible(m_model.hotKeys().pasteOtherRefused());
    // The last label inside the line is taken to be its text, so a label added after it would
    // receive the refusal instead. The text is set even while the line is hidden, so it is current
    // when it appears.
    if (const QList<DeckLabel*> labels = m_pasteRefused->findChildren<DeckLabel*>(); !labels.isEmpty())
        labels.last()->setText(
            ShortcutRefusal::pasteLine(m_model.hotKeys().pasteOtherRefusal(), DesktopHotKeys::sessionDesktop()));
    const QString album = settings.destination(DestinationKind::photos).album;
    // setText moves the cursor to the end, so writing an equal text back after each keystroke
    // would disturb someone editing in the middle of the name.
    if (m_album->text() != album) m_album->setText(album);
    m_photos->refresh();
    // Only these kinds have a slot made by addFolderRows, and any other kind would get one without
    // a layout.
    for (DestinationKind kind : {DestinationKind::folder, DestinationKind::dropbox, DestinationKind::icloud})
        refreshFolder(kind, settings);
    refreshReady();
}

void DestinationsPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The folder suggestions and the keyring's lock are not part of the settings, so they are
    // looked at again each time the page is shown.
    refresh();
}
