#include "parts/LinkRows.h"

#include "deck/Deck.h"
#include "deck/DeckButton.h"
#include "deck/DeckField.h"
#include "deck/DeckLabel.h"
#include "deck/SecretField.h"
#include "deck/Stack.h"
#include "platform/Clock.h"
#include "platform/PlatformWords.h"
#include "records/Keychain.h"
#include "model/AppModel.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace LinkRows {

namespace {

// One text field of the link settings: its title, help, placeholder and member.
struct TextField {
    QString title;
    QString detail;
    QString placeholder;
    QString LinkSettings::*member;
};

const QString secretTitle = QStringLiteral("Secret access key");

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
    const auto member = row.member;
    field->setText(model.settings().link.*member);
    QPointer<AppModel> target(&model);
    QObject::connect(field, &QLineEdit::textEdited, field, [target, member](const QString& text) {
        if (target) target->changeSettings([&](AppSettings& settings) { settings.link.*member = text; });
    });
    QObject::connect(&model, &AppModel::settingsChanged, field, [field, target, member] {
        const QString value = target->settings().link.*member;
        if (field->text() != value) field->setText(value);
    });
    return new Stack(row.title, row.detail, false, field);
}

// Writes the secret field's text into the keyring once per edit: when typing pauses, when the field
// is left, and when the field goes away with an edit not written yet. Each write runs on the
// keyring's thread; only the answer of this field's newest write sets the model's problem line.
class SecretWriter final : public QObject {
public:
    SecretWriter(AppModel& model, QLineEdit* entry)
        : QObject(entry), m_model(&model), m_scheduler(model.scheduler()),
          m_newest(std::make_shared<quint64>(0)) {
        connect(entry, &QLineEdit::editingFinished, this, &SecretWriter::flush);
    }
    ~SecretWriter() override { flush(); }

    void edited(const QString& text) {
        m_text = text;
        m_edited = true;
        m_scheduler.cancel(m_pause);
        QPointer<SecretWriter> self(this);
        m_pause = m_scheduler.after(secretPauseMs, [self] {
            if (self) self->flush();
        });
    }

    void flush() {
        // Without the model its scheduler may be gone too; a pending pause then finds no writer.
        if (!m_model) return;
        m_scheduler.cancel(m_pause);
        m_pause = 0;
        if (!m_edited) return;
        m_edited = false;
        const quint64 write = ++*m_newest;
        Keychain::write(Keychain::linkSecret, m_text, m_model,
                        [model = m_model, newest = m_newest, write](bool stored) {
                            if (!model || *newest != write) return;
                            if (stored) {
                                model->setLinkSecretProblem(std::nullopt);
                                model->noteLinkSecretStored();
                            } else {
                                model->setLinkSecretProblem(refusedSentence);
                            }
                        });
    }

private:
    QPointer<AppModel> m_model;
    Scheduler& m_scheduler;
    Scheduler::Handle m_pause = 0;
    QString m_text;
    bool m_edited = false;             // typed since the last write began
    std::shared_ptr<quint64> m_newest; // the number of the newest write, shared with its answers
};

// Tells when the person acts on the watched field: clicks into it, types in it, or brings the focus
// to it (a screen reader, a shortcut). The focus that the Tab key brings on the way to another
// field, or that comes back with the window, is not such an act.
class ActWatch final : public QObject {
public:
    ActWatch(QObject* parent, std::function<void()> acted) : QObject(parent), m_acted(std::move(acted)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && brought(static_cast<QFocusEvent*>(event)->reason()))
            m_acted();
        else if (event->type() == QEvent::MouseButtonPress)
            m_acted();
        else if (event->type() == QEvent::KeyPress && typing(static_cast<QKeyEvent*>(event)->text()))
            m_acted();
        return QObject::eventFilter(watched, event);
    }

private:
    static bool brought(Qt::FocusReason reason) {
        return reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason &&
               reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
               reason != Qt::MenuBarFocusReason;
    }
    // A key that writes into the field (not Tab, Return or Escape).
    static bool typing(const QString& text) { return !text.isEmpty() && text.front().isPrint(); }

    std::function<void()> m_acted;
};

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
    // While the keyring keeps the secret locked: says so, and offers to unlock it.
    auto* lockedRow = new QWidget(content);
    lockedRow->setObjectName(QStringLiteral("secret-locked"));
    auto* lockedLayout = new QHBoxLayout(lockedRow);
    lockedLayout->setContentsMargins(0, 0, 0, 0);
    lockedLayout->setSpacing(8);
    lockedLayout->addWidget(
        new DeckLabel(lockedSentence, Deck::caption(), Deck::Token::muted, DeckLabel::Lines::wrap, lockedRow), 1);
    auto* unlock = new DeckButton(unlockTitle, LinkButtonStyle{}, lockedRow);
    lockedLayout->addWidget(unlock, 0, Qt::AlignTop);
    column->addWidget(lockedRow);
    const auto showLocked = [lockedRow, locked = secret.locked] {
        lockedRow->setVisible(locked && locked());
    };
    showLocked();
    if (secret.locked) Keychain::watchLocked(lockedRow, showLocked);
    if (secret.reached) QObject::connect(unlock, &QAbstractButton::clicked, lockedRow, secret.reached);
    auto follow = [problem, target = QPointer<AppModel>(&model)] {
        const std::optional<QString> text = target ? target->linkSecretProblem() : std::nullopt;
        problem->setText(text.value_or(QString()));
        problem->setVisible(text && !text->isEmpty());
    };
    follow();
    QObject::connect(&model, &AppModel::linkSecretProblemChanged, problem, follow);
    auto* writer = new SecretWriter(model, field->entry());
    QObject::connect(field, &SecretField::textEdited, writer, [writer, secret, showLocked](const QString& text) {
        if (secret.write) secret.write(text);
        writer->edited(text);
        showLocked();
    });
    if (secret.reached) field->entry()->installEventFilter(new ActWatch(field->entry(), secret.reached));
    if (secret.watch && secret.read)
        secret.watch(field, [field, read = secret.read, showLocked] {
            const QString text = read();
            if (field->text() != text) field->setText(text);
            showLocked();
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

} // namespace LinkRows
