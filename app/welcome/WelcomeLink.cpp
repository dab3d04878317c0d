/*
 * Walks the user through setting up link uploads: where to make a bucket, the fields for its
 * details, a test upload and the switch for the card. The bucket's secret and the progress of the
 * test live in WelcomeState, so this page holds only widgets. The test button calls the state
 * directly, and the result returns through its changed signal to follow(), which also listens to
 * the settings. follow() uses widgets made by testRow() and the constructor, so its first call
 * comes last.
 */
#include "welcome/WelcomeLink.h"

#include "welcome/DefaultRow.h"
#include "welcome/StepHead.h"

#include "deck/Card.h"
#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/Links.h"
#include "deck/Row.h"
#include "deck/Stack.h"
#include "deck/Symbols.h"
#include "parts/LinkRows.h"
#include "model/AppModel.h"

#include "platform/Workspace.h"
#include "records/Branding.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

// A symbol of the kit in one of its colours, 16 points square.
class SymbolBadge : public QLabel {
public:
    SymbolBadge(const QString& symbol, Deck::Token token, QWidget* parent = nullptr) : QLabel(parent) {
        // The picture is made once, in the colour looked up for the parent. follow() shows another
        // state by making a new badge.
        setPixmap(Symbols::pixmap(symbol, 16, Deck::color(token, parent), devicePixelRatioF()));
        setFixedSize(16, 16);
    }
};

} // namespace

// The list is built on the first call and kept until the program ends, so callers may hold the
// returned reference. Its order is the order of the rows on the page.
const QList<WelcomeLink::Service>& WelcomeLink::services() {
    static const QList<Service> list = {
        {QStringLiteral("Cloudflare R2"), QStringLiteral("Recommended. Its Region is auto."),
         QUrl(QStringLiteral("https://dash.cloudflare.com/?to=/:account/r2/overview"))},
        {QStringLiteral("Amazon S3"),
         QStringLiteral("The original. Its Region is the one you made the bucket in."),
         QUrl(QStringLiteral("https://s3.console.aws.amazon.com/s3/buckets"))},
        {QStringLiteral("Backblaze B2"), QStringLiteral("Works the same way as Amazon S3."),
         QUrl(QStringLiteral("https://secure.backblaze.com/b2_buckets.htm"))},
    };
    return list;
}

// Gives the sentence for each phase of the test. The outcome is read only once the phase is done:
// an upload shows its link, and any other outcome supplies its own message.
QString WelcomeLink::testDetail(const WelcomeState::LinkTestPhase& phase) {
    using Kind = WelcomeState::LinkTestPhase::Kind;
    switch (phase.kind) {
    case Kind::idle:
        return QStringLiteral(
            "Uploads a one-pixel picture to the bucket and copies its link, so you know the "
            "details work before a shot needs them.");
    case Kind::running:
        return QStringLiteral("Uploading\u2026");
    case Kind::done:
        // The link is shown fully percent-encoded, so a space in it appears as %20 and the text
        // stays a single unbroken address.
        if (phase.outcome.kind == LinkTest::Outcome::Kind::uploaded)
            return QStringLiteral("Uploaded. The link is on your clipboard: ") +
                   phase.outcome.url.toString(QUrl::FullyEncoded);
        return phase.outcome.message;
    }
    // Reached only if the phase holds a value outside the cases above.
    return {};
}

// Idle and running share the muted colour, because the outcome means nothing before the test is
// done. After that an upload is good, and anything else is a warning.
Deck::Token WelcomeLink::testColor(const WelcomeState::LinkTestPhase& phase) {
    if (phase.kind != WelcomeState::LinkTestPhase::Kind::done) return Deck::Token::muted;
    return phase.outcome.kind == LinkTest::Outcome::Kind::uploaded ? Deck::Token::good : Deck::Token::warn;
}

WelcomeLink::WelcomeLink(AppModel& model, WelcomeState& state, QWidget* parent)
    : QWidget(parent), m_model(model), m_state(state) {
    setObjectName(QStringLiteral("welcome-step-4"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new StepHead(QStringLiteral("Link"), QStringLiteral("Paste a Link Instead of a File")));
    layout->addWidget(lede(QStringLiteral("Link uploads a copy of the shot to a storage bucket you own and "
                                          "copies a public link to it, so you can "
                                          "paste a link where a file would be too big or too clumsy. Only "
                                          "the shots you send with Link ticked go "
                                          "to the bucket.")));

    auto* bucket =
        new Card(QStringLiteral("A Bucket"),
                 QStringLiteral("A bucket is a folder on a storage service, reached on the web. Make one, "
                                "make it public, then fill in the fields below."));
    // One row for each service, all added to the same card. The accessible name includes the
    // service, since the visible button text is identical in every row.
    for (const Service& service : services()) {
        auto* make = new DeckButton(QStringLiteral("Make a bucket"), LinkButtonStyle{true});
        make->setAccessibleName(QStringLiteral("Make a bucket at ") + service.name);
        // The click handler captures this copy and so does not depend on the loop variable.
        const QUrl url = service.url;
        // A page of the service's own site, opened by the desktop's browser.
        connect(make, &QAbstractButton::clicked, this, [this, url] { Links::openOrSay(Workspace::system(), url, this); });
        bucket->addRow(new Row(service.name, service.line, false, make));
    }
    layout->addWidget(bucket);

    auto* details = new Card(QStringLiteral("The Bucket's Details"));
    // The functions below are handed to the fields and may be called after the tour state is gone.
    // The pointer is null by then: reading gives an empty string, writing does nothing and
    // subscribing returns an empty connection.
    QPointer<WelcomeState> tour(&m_state);
    // Connects the secret's field to the tour state with functions that read the text, write it,
    // subscribe to its changes and report that the field was reached. The order of the entries
    // must match the members of LinkRows::Secret, as they are filled by position.
    const LinkRows::Secret secret{[tour] { return tour ? tour->linkSecret() : QString(); },
                                  [tour](const QString& text) {
                                      if (tour) tour->setLinkSecret(text);
                                  },
                                  [tour](QObject* context, std::function<void()> changed) {
                                      if (!tour) return QMetaObject::Connection();
                                      // With `context` as the receiver, Qt ends the connection
                                      // when that object is destroyed, so the callback cannot run
                                      // for a field that no longer exists.
                                      return QObject::connect(tour.data(), &WelcomeState::linkSecretChanged,
                                                              context, std::move(changed));
                                  },
                                  [tour] {
                                      if (tour) tour->linkSecretReached();
                                  },
                                  {}};
    for (Stack* field : LinkRows::fields(model, secret))
        details->addRow(field);
    // testRow() creates m_detail, m_busy and m_test. It must run before follow(), which uses the
    // first two without checking them.
    details->addRow(testRow());
    layout->addWidget(details);

    auto* card = new Card(QStringLiteral("On the Card"));
    card->addRow(new DefaultRow(model, DestinationKind::link));
    // This holder stays for the life of the card while follow() replaces the row inside it, so the
    // row keeps its place below the switch.
    m_readiness = new QWidget;
    auto* readiness = new QVBoxLayout(m_readiness);
    readiness->setContentsMargins(0, 0, 0, 0);
    card->addRow(m_readiness);
    layout->addWidget(card);

    // The test's progress arrives through the first signal and edits of the settings through the
    // second; the readiness row is checked again after either.
    connect(&m_state, &WelcomeState::changed, this, &WelcomeLink::follow);
    connect(&m_model, &AppModel::settingsChanged, this, &WelcomeLink::follow);
    follow();
}

QWidget* WelcomeLink::testRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 11, 16, 11);
    layout->setSpacing(16);
    auto* words = new QVBoxLayout;
    words->setSpacing(3);
    words->addWidget(new DeckLabel(QStringLiteral("Try it"), Deck::body(), Deck::Token::ink));
    // Left empty here because follow() sets the text, the colour and the accessible name from the
    // current phase.
    m_detail = new DeckLabel(QString(), Deck::caption(), Deck::Token::muted);
    m_detail->setObjectName(QStringLiteral("link-test-detail"));
    // The text ranges from a single word to a long link, so the label's height has to follow from
    // its width for the row to grow with it.
    QSizePolicy policy = m_detail->sizePolicy();
    policy.setHeightForWidth(true);
    m_detail->setSizePolicy(policy);
    words->addWidget(m_detail);
    layout->addLayout(words, 1);
    layout->addSpacing(12);
    m_busy = new QProgressBar;
    // An equal minimum and maximum of 0 turn the bar into a busy indicator without a percentage,
    // as the upload reports no progress here.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(40, 6);
    m_busy->setAccessibleName(QStringLiteral("Uploading"));
    layout->addWidget(m_busy);
    m_test = new DeckButton(QStringLiteral("Test Upload"), PrimaryButtonStyle{true, {}});
    // The click goes to the state and not to this page. The label and the bar change only when the
    // state announces the new phase.
    connect(m_test, &QAbstractButton::clicked, &m_state, &WelcomeState::testLink);
    layout->addWidget(m_test);
    return row;
}

void WelcomeLink::follow() {
    const WelcomeState::LinkTestPhase& phase = m_state.linkTest();
    const bool running = phase.kind == WelcomeState::LinkTestPhase::Kind::running;
    m_detail->setText(testDetail(phase));
    // The accessible name is set along with the text, so a screen reader gets the same result that
    // is shown.
    m_detail->setAccessibleName(testDetail(phase));
    m_detail->setToken(testColor(phase));
    // A hidden bar takes no room in the layout, which leaves its width to the words when no test
    // is running.
    m_busy->setVisible(running);
    // The button stays where the keyboard is while the test runs (disabled, it would hand the focus
    // to the next switch); a press then does nothing, as the state ignores it.

    const bool ready = m_state.linkReady();
    // The lines above run on every signal, those below only when readiness changes. This keeps the
    // row from being remade at each keystroke in the fields, and it means that anything needing a
    // regular refresh belongs above this return.
    if (m_readyShown == ready) return;
    m_readyShown = ready;
    QLayout* holder = m_readiness->layout();
    // Removes the old row before the new one is added; the layout item and the widget it refers to
    // are released separately.
    while (QLayoutItem* item = holder->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    const QString destinations = Branding::urlScheme() + QStringLiteral("://settings/destinations");
    // The choice rests on linkReady() alone. The outcome of a test appears in the detail line and
    // is not consulted here.
    if (ready)
        holder->addWidget(
            new Row(QStringLiteral("Ready"),
                    QStringLiteral("Every field is filled. The link is copied to the clipboard when an "
                                   "upload finishes."),
                    true, new SymbolBadge(QStringLiteral("checkmark.circle.fill"), Deck::Token::good, this)));
    else
        holder->addWidget(
            new Row(QStringLiteral("Not filled in yet"),
                    QStringLiteral("Link stays off the card until every field is filled in. Skip for Now "
                                   "and come back from [Destinations](") +
                        destinations + QStringLiteral(")."),
                    true, new SymbolBadge(QStringLiteral("circle.dashed"), Deck::Token::muted, this)));
}
