/*
 * Builds the About page as a column of cards and keeps its changing sentences current. The
 * constructor makes every row once and remembers the labels and rows that can change; follow()
 * later rewrites them in place when the model signals a change. Both take their sentences from the
 * same text functions, so a first text and a later one cannot differ in wording.
 */
#include "settings/AboutPane.h"


#include "deck/Card.h"
#include "deck/Deck.h"
#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/KeySentence.h"
#include "deck/Links.h"
#include "deck/MenuBarMark.h"
#include "deck/PathWell.h"
#include "deck/Row.h"
#include "deck/Stack.h"
#include "platform/PlatformWords.h"
#include "records/AppSettings.h"
#include "records/Branding.h"
#include "records/Paths.h"
#include "model/AppModel.h"
#include "model/WindowRequests.h"

#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

const QString product = Branding::productName;

// The full-colour product mark at 56 points, its frame readable in both looks.
class BrandMark final : public QWidget {
public:
    explicit BrandMark(QWidget* parent) : QWidget(parent) {
        setFixedSize(56, 56);
        // The mark is only a picture, so screen readers need the name.
        setAccessibleName(product);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(QRectF(0, 0, 56, 56), MenuBarMark::lockupOn(56, this));
    }
};

// The click handler holds its own copy of the address, and the button is the handler's context, so
// the connection ends with the button.
DeckButton* link(const QString& title, const QUrl& address, QWidget* parent) {
    auto* button = new DeckButton(title, LinkButtonStyle{true}, parent);
    // Only web addresses, mail addresses and the application's own scheme are ever followed.
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [address, button] { Links::follow(address, button); });
    return button;
}

// The detail label of a Stack (its only caption-sized text).
DeckLabel* detailOf(Stack* stack, const QString& detail) {
    // The label is recognised by its text, so detail must be the very string the Stack was built
    // with, and the search must run before that text changes. Only direct children count, which
    // leaves out labels inside the Stack's content. Without a match the result is null, and
    // follow() then skips the label.
    for (DeckLabel* label : stack->findChildren<DeckLabel*>(Qt::FindDirectChildrenOnly))
        if (label->text() == detail) return label;
    return nullptr;
}

QWidget* header(QWidget* parent) {
    auto* inside = new QWidget;
    auto* row = new QHBoxLayout(inside);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(new BrandMark(inside), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    column->addWidget(
        new DeckLabel(product, Deck::wordmark(20), Deck::Token::ink, DeckLabel::Lines::whole, inside));
    column->addWidget(new DeckLabel(
        PlatformWords::say(QStringLiteral(
            "Takes every screenshot this computer makes and sends it where you say: the clipboard, Photos, a "
            "folder, "
            "Dropbox, iCloud Drive or a link, chosen from a card that appears for a few seconds after each "
            "shot.")),
        Deck::small(), Deck::Token::muted, DeckLabel::Lines::wrap, inside));
    auto* links = new QHBoxLayout;
    links->setSpacing(14);
    links->addWidget(link(product + QStringLiteral(" Website"), QUrl(Branding::publicSiteURL()), inside));
    links->addWidget(link(QStringLiteral("Orvane"), QUrl(Branding::studioURL), inside));
    // Takes up the spare width, so the two links stay together at the left.
    links->addStretch(1);
    column->addLayout(links);
    // The stretch of 1 gives the text column all the width the mark leaves, which the wrapped
    // description needs.
    row->addLayout(column, 1);
    auto* card = new Card(std::nullopt, std::nullopt, parent);
    card->addRow(new Stack(std::nullopt, std::nullopt, false, inside));
    return card;
}

// The note of "What Leaves This Computer": one request of its own while this copy checks for updates,
// none while it does not update itself (the updates card above says why).
QString whatLeavesNote(bool updates) {
    // whatLeaves() uses this text when it builds the card and follow() when the update status
    // changes. Both pass the same canUpdate value that decides whether the update rows show, so
    // the note and the rows agree.
    return updates ? QStringLiteral("On its own, ") + product +
                         QStringLiteral(" makes one request: the update check above, once a day. The rest "
                                        "waits for you.")
                   : QStringLiteral("On its own, ") + product +
                         QStringLiteral(" makes no request: this copy does not check for updates. The rest "
                                        "waits for you.");
}

QWidget* reportCard(QWidget* parent) {
    auto* card =
        new Card(QStringLiteral("Report a Problem"),
                 QStringLiteral("What happened, with ") + product +
                     QStringLiteral("'s own log of where each shot went. Nothing is sent until you say "
                                    "so in that window."),
                 parent);
    auto* button =
        new DeckButton(QStringLiteral("Report a Problem\u2026"), OutlineButtonStyle{true, std::nullopt});
    // The button sends nothing itself; it only asks for the report window.
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [] { WindowRequests::reportProblem(); });
    card->addRow(new Row(QStringLiteral("Something is not working"), std::nullopt, false, button));
    return card;
}

} // namespace

QString AboutPane::recentDetail(KeepMode mode, qint64 days) {
    // Only exactly 1 takes the singular: 1 gives "1 day", 0 gives "0 days" and 30 gives "30 days".
    // With KeepMode::discard and 1 the sentence ends "kept for 1 day so they can be sent again."
    const QString d = QString::number(days) + (days == 1 ? QStringLiteral(" day") : QStringLiteral(" days"));
    switch (mode) {
    case KeepMode::keep:
    case KeepMode::last:
        return QStringLiteral("Routed screenshots, kept for ") + d +
               QStringLiteral(" so they can be sent again.");
    case KeepMode::discard:
        return QStringLiteral("Routed screenshots you tick Keep a copy on, kept for ") + d +
               QStringLiteral(" so they can be sent again.");
    // The days still matter in this mode, because refused shots are held for that long even though
    // routed ones are not kept.
    case KeepMode::never:
        return QStringLiteral(
                   "Routed screenshots are not kept. A shot a destination refused still waits here, for ") +
               d + QStringLiteral(". Turn keeping on in General.");
    }
    // Reached only by a mode that no case above names; the detail is then empty.
    return {};
}

// The label is put into the middle of a sentence, so it should read as a place name: "Desktop"
// gives "goes back to Desktop." The whole sentence, label included, then passes through
// PlatformWords::say.
QString AboutPane::deleteDetail(const QString& previous) {
    return PlatformWords::say(
        QStringLiteral("Quit it first, so the computer's screenshot folder goes back to ") + previous +
        QStringLiteral(". Deleting it while it runs leaves the computer saving here."));
}

AboutPane::AboutPane(QWidget* parent, AppModel* model)
    : QWidget(parent), m_model(model ? model : &AppModel::shared()) {
    Deck::initialize();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    layout->addWidget(header(this));
    // A null answer means there is no updates card, and the cards below simply move up.
    if (QWidget* updates = WindowRequests::updatesCard(this)) layout->addWidget(updates);
    layout->addWidget(whatLeaves());
    layout->addWidget(reportCard(this));

    // Used only while the page is built; follow() asks the model again instead of keeping this
    // reference.
    const AppSettings& settings = m_model->settings();
    auto* data = new Card(QStringLiteral("Your Data"), std::nullopt, this);
    data->addRow(
        new Stack(QStringLiteral("Settings and the Shot Log"),
                  PlatformWords::say(QStringLiteral(
                      "Plain JSON files. The Shot Log is readable only by your account on this computer.")),
                  false, new PathLine(Paths::support())));
    // Held in a variable because the same string builds the Stack and then finds its label in
    // detailOf().
    const QString recent = recentDetail(settings.keepMode, settings.keepRecentDays);
    auto* recentStack = new Stack(QStringLiteral("Recent shots"), recent, false,
                                  new PathLine(QDir(Paths::support()).filePath(QStringLiteral("Recent"))));
    m_recent = detailOf(recentStack, recent);
    data->addRow(recentStack);
    data->addRow(new Stack(QStringLiteral("Inbox"),
                           PlatformWords::say(QStringLiteral("Where the computer's screenshots land while ") +
                                              product + QStringLiteral(" routes them.")),
                           false, new PathLine(Paths::inbox())));
    auto* before = new Row(QStringLiteral("Before you delete ") + product,
                           deleteDetail(m_model->previousLocationLabel()));
    // The cast gives null when the detail view is not a DeckLabel; follow() then leaves the row's
    // text as built.
    m_delete = qobject_cast<DeckLabel*>(before->detailView());
    data->addRow(before);
    layout->addWidget(data);

    // Both signals lead to the same slot. It rebuilds each text from the model's present state, so
    // neither the order of the signals nor a repeated one matters.
    connect(m_model, &AppModel::changed, this, &AboutPane::follow);
    connect(m_model, &AppModel::updateStatusChanged, this, &AboutPane::follow);
}

QWidget* AboutPane::whatLeaves() {
    // Read once for both the note and the rows, so the card starts out consistent.
    const bool updates = m_model->updateStatus().canUpdate;
    auto* card = new Card(PlatformWords::say(QStringLiteral("What Leaves This Computer")),
                          whatLeavesNote(updates), this);
    // The note is found by its type in the card's header; if there is none, the pointer stays null
    // and follow() skips it.
    m_leavesNote = card->header()->findChild<KeySentence*>();
    struct Line {
        QString title, detail;
        bool update; // shown only while this copy updates itself
    };
    const QList<Line> lines = {
        {QStringLiteral("Update check"),
         QStringLiteral("Asks ") + Branding::siteHost +
             QStringLiteral(" whether a newer version exists, sending only the app's name and version."),
         true},
        {QStringLiteral("Link"),
         QStringLiteral("Uploads a shot to the storage bucket you set up, only for a shot with Link ticked."),
         false},
        {QStringLiteral("Updates you install"),
         QStringLiteral("Fetches the new build and its notes from ") + Branding::siteHost +
             QStringLiteral(" when you choose Install."),
         true},
        {QStringLiteral("Report a Problem"),
         QStringLiteral("Sends the report only when you switch sending on in that window and press Send."), false},
    };
    for (const Line& line : lines) {
        auto* row = new Row(line.title, line.detail);
        card->addRow(row);
        if (line.update) {
            // The row is built even when it starts hidden, so follow() can show it later without
            // rebuilding the card. With updates false, "Link" and "Report a Problem" are the rows
            // left showing.
            row->setVisible(updates);
            m_updateRows << row;
        }
    }
    return card;
}

// Brings the changing parts up to date in place: the note and rows about updates, the Recent
// detail, and the folder named in the delete row. No widget is created or removed, so it can run
// any number of times.
void AboutPane::follow() {
    // The QPointer turns null when the model is destroyed before the page.
    if (!m_model) return;
    const bool updates = m_model->updateStatus().canUpdate;
    if (m_leavesNote) m_leavesNote->setMarkup(whatLeavesNote(updates));
    // as_const keeps the loop from detaching, and so copying, the list. Each entry is a QPointer,
    // so a row deleted in the meantime reads as null.
    for (QWidget* row : std::as_const(m_updateRows))
        if (row) row->setVisible(updates);
    const AppSettings& settings = m_model->settings();
    if (m_recent) m_recent->setText(recentDetail(settings.keepMode, settings.keepRecentDays));
    if (m_delete) m_delete->setText(deleteDetail(m_model->previousLocationLabel()));
}
