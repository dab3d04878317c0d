#pragma once

#include <QList>
#include <QString>

#include <functional>

class AppModel;
class Stack;
class QWidget;

// The seven labelled fields of the Link destination (the user's own S3-compatible bucket), shared
// by the settings window's Destinations page and the welcome tour so that both ask the same and
// store the same. Main thread only; it keeps no state of its own.
//
// fields() gives seven Stacks, in this order: Endpoint, Bucket, Region, Folder in the bucket,
// Access key ID, Secret access key, Public address. The caller lays them out (the Destinations page
// puts them in its Link card). Each field's accessible name is its title.
//
// - The six text fields show the live `link` settings (a change made elsewhere shows at once) and
//   store every edit as typed, untrimmed, through AppModel::changeSettings.
// - The secret's text belongs to the caller, through `Secret` (the page reads the keyring once when
//   it is made and keeps what is typed). Every edit stores the text in the caller's state, then in
//   the keyring (Keychain::write; an empty text removes the item), never anywhere else. A refused
//   write keeps the text in the field and shows refusedSentence under it, in the warning colour,
//   until a later write succeeds (AppModel::linkSecretProblem).
//
//   QString secret = Keychain::read(Keychain::linkSecret).value_or(QString());
//   for (Stack* stack : LinkRows::fields(model, {[&] { return secret; },
//                                                [&](const QString& t) { secret = t; }}))
//       card->addRow(stack);
namespace LinkRows {

// Two-way access to the caller's copy of the secret.
struct Secret {
    std::function<QString()> read;
    std::function<void(const QString&)> write;
};

// The titles of the seven fields, in order.
QStringList titles();

QList<Stack*> fields(AppModel& model, Secret secret);

// The writing steps of the secret field: `secret` first, then the keyring, then the model's problem
// state (cleared after a good write, refusedSentence after a refused one).
void writeSecret(AppModel& model, const Secret& secret, const QString& text);

// What the secret field shows under itself when the keyring refused the key.
inline const QString refusedSentence = QStringLiteral(
    "The keyring refused the key. Unlock the login keyring in Passwords and Keys, then type it again.");

} // namespace LinkRows
