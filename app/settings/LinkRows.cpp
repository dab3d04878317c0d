/*
 * Builds the labelled fields that edit the link settings and the secret key, and wires each one to
 * its store. The plain fields come from one table, textFields(), and textStack() ties each to a
 * member of LinkSettings in both directions. The secret goes another way: secretStack() passes
 * edits to writeSecret(), whose outcome comes back through the model's linkSecretProblem and shows
 * under the field.
 */
#include "settings/LinkRows.h"

#include "deck/Deck.h"
#include "deck/DeckField.h"
#include "deck/DeckLabel.h"
#include "deck/SecretField.h"
#include "deck/Stack.h"
#include "platform/PlatformWords.h"
#include "records/Keychain.h"
#include "shell/AppModel.h"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace LinkRows {

namespace {

// One text field of the link settings: its title, help, placeholder and member.
struct TextField {
    QString title;
    QString detail;
    QString placeholder;
    // A pointer to member lets one function read and write whichever string of LinkSettings the
    // row stands for.
    QString LinkSettings::*member;
};

// Shared by the stack's title, the field's accessible name and titles(), which have to agree.
const QString secretTitle = QStringLiteral("Secret access key");

// The order here is the order on screen; the secret is not in the list and is inserted afterwards.
QList<TextField> textFields() {
    return {
        {QStringLiteral("Endpoint"),
         QStringLiteral("The bucket's address for apps, on its settings page.\u2028"
                        "EX: https://4f1c2d8e9a0b7c6d5e4f3a2b1c0d9e8f.r2.cloudflarestorage.com"),
         QStringLiteral("https://…"), &LinkSettings::endpoint},
        {QStringLiteral("Bucket"),
         QStringLiteral("The bucket's name, as you typed it when you made it.\u2028EX: screenshots"),
         QStringLiteral("bucket"), &LinkSettings::bucket},
        {QStringLiteral("Region"),
         QStringLiteral("auto for Cloudflare R2; Amazon and Backblaze show it.\u2028EX: us-east-1"),
         QStringLiteral("auto"), &LinkSettings::region},
        {QStringLiteral("Folder in the bucket"),
         QStringLiteral("Optional. A folder inside the bucket for the shots. EX: shots"), QString(),
         &LinkSettings::prefix},
        {QStringLiteral("Access key ID"),
         QStringLiteral("From the API token or access key you made for this bucket.\u2028EX: 3f9a1c…"),
         QString(), &LinkSettings::accessKeyID},
        {QStringLiteral("Public address"),
         QStringLiteral("The bucket's public URL, or your own domain.\u2028EX: https://shots.example.com"),
         QStringLiteral("https://…"), &LinkSettings::publicBaseURL},
    };
}

Stack* textStack(AppModel& model, const TextField& row) {
    auto* field = new DeckField(row.placeholder, true);
    field->setAccessibleName(row.title);
    // Copied out because row belongs to a temporary list in fields(), while the lambdas below live
    // as long as the field.
    const auto member = row.member;
    field->setText(model.settings().link.*member);
    QPointer<AppModel> target(&model);
    // textEdited comes only from the user's typing, not from setText(), so the update from the
    // model below does not write back.
    QObject::connect(field, &QLineEdit::textEdited, field, [target, member](const QString& text) {
        if (target) target->changeSettings([&](AppSettings& settings) { settings.link.*member = text; });
    });
    QObject::connect(&model, &AppModel::settingsChanged, field, [field, target, member] {
        const QString value = target->settings().link.*member;
        // setText() would put the cursor at the end, so the field is left alone when the model
        // only repeats what was just typed.
        if (field->text() != value) field->setText(value);
    });
    return new Stack(row.title, row.detail, false, field);
}

// Puts the field and its warning into one widget, since a Stack is given a single content widget.
Stack* secretStack(AppModel& model, const Secret& secret) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* field = new SecretField(QString(), true, content);
    field->entry()->setAccessibleName(secretTitle);
    field->setText(secret.read ? secret.read() : QString());
    column->addWidget(field);
    auto* problem =
        new DeckLabel(QString(), Deck::caption(), Deck::Token::warn, DeckLabel::Lines::wrap, content);
    column->addWidget(problem);
    auto follow = [problem, target = QPointer<AppModel>(&model)] {
        const std::optional<QString> text = target ? target->linkSecretProblem() : std::nullopt;
        problem->setText(text.value_or(QString()));
        // A hidden label takes no room in the column, so the space under the field appears only
        // with a problem.
        problem->setVisible(text && !text->isEmpty());
    };
    // Run once now, so that a problem already recorded in the model shows as soon as the field is
    // made.
    follow();
    QObject::connect(&model, &AppModel::linkSecretProblemChanged, problem, follow);
    QPointer<AppModel> target(&model);
    QObject::connect(field, &SecretField::textEdited, field, [target, secret](const QString& text) {
        if (target) writeSecret(*target, secret, text);
    });
    return new Stack(
        secretTitle,
        PlatformWords::say(QStringLiteral("Shown once, when the key is made. Kept in your keyring.")), false,
        content);
}

} // namespace

QStringList titles() {
    QStringList out;
    for (const TextField& field : textFields())
        out << field.title;
    // Place 5 lies between Access key ID (4) and Public address, which moves to 6. fields()
    // inserts at the same place, and the two must change together.
    out.insert(5, secretTitle);
    return out;
}

QList<Stack*> fields(AppModel& model, Secret secret) {
    QList<Stack*> stacks;
    for (const TextField& field : textFields())
        stacks << textStack(model, field);
    stacks.insert(5, secretStack(model, secret));
    return stacks;
}

// Runs for each edit, and both outcomes set the model's problem, so the latest keystroke's result
// replaces the one before. The caller's copy is stored first and keeps the text even when the
// keyring refuses it.
void writeSecret(AppModel& model, const Secret& secret, const QString& text) {
    if (secret.write) secret.write(text);
    if (Keychain::write(Keychain::linkSecret, text))
        model.setLinkSecretProblem(std::nullopt);
    else
        model.setLinkSecretProblem(refusedSentence);
}

} // namespace LinkRows
