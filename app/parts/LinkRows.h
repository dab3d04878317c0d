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
// - The secret's text belongs to the caller, through `Secret` (the page asks the keyring once when
//   it is shown, without asking to unlock it again after a cancelled prompt, and once more when the
//   person comes to the field; it keeps what is typed). Every edit stores the text in the caller's state at once.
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
    // The person came to the field (it took the focus): a caller whose keyring stayed locked may
    // ask it again now.
    std::function<void()> reached;
};

// The titles of the seven fields, in order.
QStringList titles();

QList<Stack*> fields(AppModel& model, Secret secret);

// How long typing in the secret field pauses before the keyring is written.
inline constexpr qint64 secretPauseMs = 1000;

// What the secret field shows under itself when the keyring refused the key.
inline const QString refusedSentence = QStringLiteral(
    "The keyring refused the key. Vantrel does not ask it again until you change the key: unlock the "
    "login keyring in Passwords and Keys, then type it again.");

} // namespace LinkRows
