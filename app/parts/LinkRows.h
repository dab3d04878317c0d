#pragma once

#include <QList>
#include <QMetaObject>
#include <QString>

#include <functional>

class AppModel;
class Stack;
class QWidget;

// The seven labelled fields of the Link destination (the user's own S3-compatible bucket), shared
// by the settings window's Destinations page and the welcome tour so that both ask the same and
// store the same. Main thread only; it keeps no state of its own beyond the secret field's pending
// write.
//
// fields() gives seven Stacks, in this order: Endpoint, Bucket, Region, Folder in the bucket,
// Access key ID, Secret access key, Public address. The caller lays them out (the Destinations page
// puts them in its Link card). Each field's accessible name is its title.
//
// - The six text fields show the live `link` settings (a change made elsewhere shows at once) and
//   store every edit as typed, untrimmed, through AppModel::changeSettings.
// - The secret's text belongs to the caller, through `Secret` (the page reads the keyring once when
//   it is shown, without asking a locked one to unlock, and asks it when the person acts on the
//   field; it keeps what is typed). Every edit stores the text in the caller's state at once.
//   The keyring is written once per edit (an empty text removes the item), when typing pauses for
//   secretPauseMs on the model's scheduler or the field is left or goes away, on the keyring's own
//   thread: a keyring that asks the person (to unlock it, or to make a first one) raises at most
//   one prompt per edit and never holds the window. A refused write keeps the text in the field and
//   shows refusedSentence under it, in the warning colour, until a later write succeeds
//   (AppModel::linkSecretProblem); the keyring is not asked again until the text is edited again.
//   A good write tells the model (AppModel::noteLinkSecretStored).
//
//   QString secret; // filled when the keyring answers: Keychain::read(account, context, done)
//   for (Stack* stack : LinkRows::fields(model, {[&] { return secret; },
//                                                [&](const QString& t) { secret = t; }}))
//       card->addRow(stack);
namespace LinkRows {

// Two-way access to the caller's copy of the secret. `watch`, when given, connects `changed` to the
// caller's own news that its copy changed by itself (the keyring's answer came); the field then shows
// the copy again.
struct Secret {
    std::function<QString()> read;
    std::function<void(const QString&)> write;
    std::function<QMetaObject::Connection(QObject* context, std::function<void()> changed)> watch;
    // The person acted on the field: clicked into it, typed in it, brought the focus to it (not
    // with the Tab key on the way through), or chose its offer to unlock the keyring. A caller whose
    // keyring stayed locked may ask it again now. Scrolling to the field is not acting on it.
    std::function<void()> reached;
    // Whether the caller's copy is empty because the keyring keeps the secret locked: the field then
    // says so under itself and offers to unlock it (which is `reached`). Looked at again after each
    // edit, after the caller's news (`watch`) and whenever the keyring is seen to lock or unlock.
    std::function<bool()> locked;
};

// The titles of the seven fields, in order.
QStringList titles();

QList<Stack*> fields(AppModel& model, Secret secret);

// How long typing in the secret field pauses before the keyring is written.
inline constexpr qint64 secretPauseMs = 1000;

// What the secret field shows under itself while the keyring keeps the secret locked, and its offer.
inline const QString lockedSentence = QStringLiteral("The keyring is locked, so the key is not shown.");
inline const QString unlockTitle = QStringLiteral("Unlock the Keyring");

// What the secret field shows under itself when the keyring refused the key.
inline const QString refusedSentence = QStringLiteral(
    "The keyring refused the key. Vantrel does not ask it again until you change the key: unlock the "
    "login keyring in Passwords and Keys, then type it again.");

} // namespace LinkRows
