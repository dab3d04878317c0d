/*
 * Shows where the running copy stands with its updates and lets the user steer them. refresh
 * carries the model's status and settings into widgets that build has laid out in one of two
 * shapes: the full card when hooks are installed, the plain one when they are not. Check Now and
 * Install go out through the hooks, while the download and install switches write to the model's
 * settings, whose change signal leads back to refresh. The automatic-check switch differs: its
 * value lives with the updater, and the card keeps a copy that it reads again when shown.
 */
#include "updates/UpdatesCard.h"

#include "deck/Card.h"
#include "deck/Deck.h"
#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/DeckSwitch.h"
#include "deck/Links.h"
#include "deck/Row.h"
#include "deck/Symbols.h"
#include "records/Branding.h"
#include "records/Build.h"
#include "records/UpdateState.h"
#include "model/UpdateHooks.h"
#include "model/AppModel.h"
#include "updates/UpdateWindow.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

// The symbol at the start of a status row: a kit symbol in one tint, or the offer's disc, an
// accent circle holding an arrow in the colour drawn on the accent.
class UpdateSymbol final : public QWidget {
public:
    // The fixed 22 by 22 square leaves 2.5 on each side of the 17-wide drawing, so the texts
    // beside it start at the same place whichever symbol is shown.
    explicit UpdateSymbol(QWidget* parent) : QWidget(parent) { setFixedSize(22, 22); }

    void setSymbol(const QString& name) {
        // refresh sets a name on each full run, so an unchanged one returns here before it costs a
        // repaint.
        if (name == m_name) return;
        m_name = name;
        setAccessibleName(name);
        update();
    }
    QString symbol() const { return m_name; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal size = 17;
        const QRectF box((width() - size) / 2, (height() - size) / 2, size, size);
        if (m_name == QLatin1String("arrow.down.circle.fill")) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Deck::color(Deck::Token::accent, this));
            painter.drawEllipse(box);
            // The arrow is centred on the disc: the middle of the 22-wide widget is 11, so an
            // 11-wide arrow starts at 5.5.
            const int arrow = 11;
            painter.drawPixmap(QPointF(box.center().x() - arrow / 2.0, box.center().y() - arrow / 2.0),
                               Symbols::pixmap(QStringLiteral("arrow.down"), arrow,
                                               Deck::color(Deck::Token::onAccent, this),
                                               devicePixelRatioF()));
            return;
        }
        // The kit draws the circling arrows as its clockwise circle.
        const QString drawn = m_name == QLatin1String("arrow.triangle.2.circlepath")
                                  ? QStringLiteral("arrow.clockwise.circle")
                                  : m_name;
        painter.drawPixmap(
            box.topLeft(),
            Symbols::pixmap(drawn, int(size), Deck::color(Deck::Token::ink, this), devicePixelRatioF()));
    }

private:
    QString m_name;
};

namespace {

// Must stay equal to the name that UpdateSymbol::paintEvent tests for, or the offer's mark would
// be drawn as a plain ink symbol instead of the accent disc.
const QString offerSymbol = QStringLiteral("arrow.down.circle.fill");

// A control that does nothing now looks faded; the kit's own styles draw no disabled look.
void enable(QWidget* control, bool on) {
    control->setEnabled(on);
    if (on) {
        // A widget owns its graphics effect, so setting null also deletes the faded one.
        control->setGraphicsEffect(nullptr);
    } else if (!control->graphicsEffect()) {
        // Made only when none is set, because refresh calls this repeatedly with the same state.
        auto* faded = new QGraphicsOpacityEffect(control);
        faded->setOpacity(0.45);
        control->setGraphicsEffect(faded);
    }
}

// One status row: the symbol, the title over the detail, and the row's buttons.
QWidget* statusRow(UpdateSymbol*& symbol, DeckLabel*& title, DeckLabel** detail,
                   const QList<DeckButton*>& buttons, QWidget* parent) {
    // The symbol, title and detail go back to the caller through the first three arguments, so
    // that their text can be set later. A null `detail` gives a row with the title alone, as in
    // the offer row.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 11, 16, 11);
    layout->setSpacing(12);
    symbol = new UpdateSymbol(row);
    layout->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    title = new DeckLabel(QString(), Deck::body(), Deck::Token::ink, DeckLabel::Lines::wrap, row);
    UpdateWindow::letWrap(title);
    texts->addWidget(title);
    if (detail) {
        *detail = new DeckLabel(QString(), Deck::caption(), Deck::Token::muted, DeckLabel::Lines::wrap, row);
        UpdateWindow::letWrap(*detail);
        texts->addWidget(*detail);
    }
    // Centred beside taller buttons: the space above and below goes to the stretches.
    texts->insertStretch(0, 1);
    texts->addStretch(1);
    layout->addLayout(texts, 1);
    auto* right = new QHBoxLayout;
    right->setSpacing(8);
    for (DeckButton* button : buttons) {
        button->setParent(row);
        right->addWidget(button, 0, Qt::AlignVCenter);
    }
    layout->addLayout(right);
    return row;
}

// A kit row whose title and detail take every line they need.
Row* wrapped(Row* row) {
    UpdateWindow::letWrap(row->titleLabel());
    UpdateWindow::letWrap(row->detailView());
    return row;
}

// Asked afresh on each call and not kept, so a click handler acts on the hooks installed at the
// time of the click, not those present when the card was built.
std::optional<UpdateHooks> hooks() {
    return UpdateHooks::current();
}

} // namespace

UpdatesCard::UpdatesCard(QWidget* parent, AppModel* model)
    : QWidget(parent), m_model(model ? model : &AppModel::shared()) {
    Deck::initialize();
    setObjectName(QStringLiteral("updatesCard"));
    // build puts the card into layout(), so this layout has to be installed before build runs at
    // the end.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_model) {
        connect(m_model, &AppModel::updateStatusChanged, this, &UpdatesCard::refresh);
        connect(m_model, &AppModel::settingsChanged, this, &UpdatesCard::refresh);
    }
    build();
}

void UpdatesCard::build() {
    // Set before the rest because refresh compares it with the hooks: a stale value would send the
    // refresh at the end of build straight back into build.
    m_full = bool(hooks());
    m_built = true;
    if (m_card) {
        // The old card is hidden now but deleted later, because build can run inside a signal from
        // one of its own controls: a click on the checks switch comes here through turnChecks and
        // refresh. Deleting the card at once would destroy the switch while it is still emitting.
        layout()->removeWidget(m_card);
        m_card->hide();
        m_card->deleteLater();
    }
    // These pointed into the old card. Only one shape's widgets are made below and the other
    // shape's pointers stay null, so refresh has to choose its branch by m_full before it touches
    // them.
    m_statusSymbol = nullptr;
    m_statusTitle = m_statusDetail = m_offerTitle = m_plainTitle = m_plainDetail = nullptr;
    m_checkNow = m_install = m_notes = nullptr;
    m_offer = nullptr;
    m_checks = m_download = m_installSwitch = nullptr;

    m_card = new Card(QStringLiteral("Updates"), std::nullopt, this);
    layout()->addWidget(m_card);
    if (!m_full) {
        auto* row = wrapped(new Row(QString(), QString()));
        m_plainTitle = row->titleLabel();
        // The cast is unchecked and relies on a Row made from plain texts using a DeckLabel for
        // its detail.
        m_plainDetail = static_cast<DeckLabel*>(row->detailView());
        m_card->addRow(row);
        refresh();
        return;
    }

    // The status row and its Check Now.
    m_checkNow = new DeckButton(QStringLiteral("Check Now"), OutlineButtonStyle{true, std::nullopt});
    connect(m_checkNow, &DeckButton::clicked, this, [] {
        // Installed hooks may still lack this function, so both are tested before the call.
        if (const auto h = hooks(); h && h->checkNow) h->checkNow();
    });
    m_card->addRow(statusRow(m_statusSymbol, m_statusTitle, &m_statusDetail, {m_checkNow}, nullptr));

    // The offer row, shown while a version is offered.
    m_notes = new DeckButton(QStringLiteral("Release Notes"), OutlineButtonStyle{true, std::nullopt});
    connect(m_notes, &DeckButton::clicked, this, [this] {
        if (!m_model) return;
        // The version is read at the click, not captured when the button is made, since the offer
        // can change while the button stays. Without an offer the click does nothing.
        const std::optional<QString> version = m_model->updateStatus().availability.offered();
        if (!version) return;
        const QUrl address(Branding::releaseNotesURL(*version));
        // An address that isOurs turns down is dropped without a message.
        if (UpdateWindow::isOurs(address)) Links::follow(address, this);
    });
    m_install = new DeckButton(QStringLiteral("Install"), PrimaryButtonStyle{true, std::nullopt});
    connect(m_install, &DeckButton::clicked, this, [] {
        if (const auto h = hooks(); h && h->install) h->install();
    });
    // Kept in a local only: this mark is set once, and refresh changes just the offer's title, its
    // Install button and whether the row shows.
    UpdateSymbol* offerMark = nullptr;
    m_offer = statusRow(offerMark, m_offerTitle, nullptr, {m_notes, m_install}, nullptr);
    offerMark->setSymbol(offerSymbol);
    m_offer->setObjectName(QStringLiteral("offer"));
    m_card->addRow(m_offer);

    // The switches, each needing the one above it.
    m_checks = deckSwitch(QStringLiteral("Check for updates automatically"));
    // The three switches listen to `clicked`, which setChecked does not emit, so refresh can set
    // them from stored values without writing those values back.
    connect(m_checks, &DeckSwitch::clicked, this, [this](bool on) { turnChecks(on); });
    m_card->addRow(wrapped(new Row(QStringLiteral("Check for updates automatically"),
                                   QStringLiteral("Once a day."), false, m_checks)));
    m_download = deckSwitch(QStringLiteral("Download updates automatically"));
    connect(m_download, &DeckSwitch::clicked, this, [this](bool on) {
        if (m_model) m_model->changeSettings([on](AppSettings& s) { s.downloadUpdatesAutomatically = on; });
    });
    m_card->addRow(
        wrapped(new Row(QStringLiteral("Download updates automatically"),
                        QStringLiteral("In the background, ready to install."), false, m_download)));
    m_installSwitch = deckSwitch(QStringLiteral("Install updates automatically"));
    connect(m_installSwitch, &DeckSwitch::clicked, this, [this](bool on) {
        if (m_model) m_model->changeSettings([on](AppSettings& s) { s.installUpdatesAutomatically = on; });
    });
    m_card->addRow(
        wrapped(new Row(QStringLiteral("Install updates automatically"),
                        QStringLiteral("When you are not using ") + Branding::productName + QLatin1Char('.'),
                        false, m_installSwitch)));

    m_card->addRow(
        wrapped(new Row(QStringLiteral("Each switch needs the one above it. An update installs when "
                                       "you press Install, unless the last switch is on."))));
    m_card->addRow(
        wrapped(new Row(QStringLiteral("Build ") + Branding::build(),
                        QStringLiteral("Made ") + Build::when(Build::builtAt()) + QLatin1Char('.'))));
    refresh();
}

void UpdatesCard::refresh() {
    // Hooks can come or go after the card was built. The shape must then change first, since the
    // labels used below exist only in the matching one.
    if (m_full != bool(hooks())) {
        build();
        // build has already refreshed, but with the card's old copy of the checks value; this
        // fetches the updater's own.
        readAutomaticChecks();
        return;
    }
    const QString version = Branding::version();
    if (!m_full) {
        m_plainTitle->setText(QLatin1Char('v') + version + QStringLiteral(" \u00B7 build ") +
                              Branding::build());
        // Why this copy does not update itself, when the updater said.
        const QString why = m_model ? m_model->updateStatus().whyNot : QString();
        m_plainDetail->setText(QStringLiteral("Built from ") + Build::sha() + QStringLiteral(" \u00B7 ") +
                               Build::when(Build::builtAt()) + QStringLiteral(". ") +
                               (why.isEmpty() ? QStringLiteral("This copy does not update itself.") : why));
        return;
    }
    const UpdateStatus status = m_model ? m_model->updateStatus() : UpdateStatus();
    const AppSettings settings = m_model ? m_model->settings() : AppSettings();

    // A running check takes away the claim of being up to date: "v1.2 is up to date." turns into
    // "Running v1.2" until the check ends.
    const bool upToDate =
        status.availability.kind() == UpdateAvailability::Kind::UpToDate && !status.checking;
    m_statusSymbol->setSymbol(upToDate ? QStringLiteral("checkmark.circle")
                                       : QStringLiteral("arrow.triangle.2.circlepath"));
    m_statusTitle->setText(upToDate ? QLatin1Char('v') + version + QStringLiteral(" is up to date.")
                                    : QStringLiteral("Running v") + version);
    // The order matters: a running check hides an earlier failure, and a failure hides the time of
    // the last check.
    if (status.checking)
        m_statusDetail->setText(QStringLiteral("Checking\u2026"));
    else if (status.failed)
        m_statusDetail->setText(QStringLiteral("The update server could not be reached."));
    else
        m_statusDetail->setText(UpdateAvailability::lastCheckLine(status.lastChecked, now()));
    enable(m_checkNow, !status.checking);

    const std::optional<QString> offered = status.availability.offered();
    m_offer->setVisible(bool(offered));
    if (offered) {
        m_offerTitle->setText(QLatin1Char('v') + *offered + QStringLiteral(" is available."));
        m_install->setText(QStringLiteral("Install v") + *offered);
        m_install->setAccessibleName(m_install->text());
        // The label grows or shrinks with the version's text, so the layout has to ask for the
        // button's size again.
        m_install->updateGeometry();
    }

    // Comes from the card's copy, unlike the next two, which come from the model's settings.
    m_checks->setChecked(m_automaticChecks);
    m_download->setChecked(settings.downloadUpdatesAutomatically);
    m_installSwitch->setChecked(settings.installUpdatesAutomatically);
    // A switch that is cut off keeps showing its stored value.
    enable(m_download, m_automaticChecks);
    // Needs both switches above it. With checks on and downloads off only this one fades; with
    // checks off both this and the download switch fade, whatever is stored.
    enable(m_installSwitch, m_automaticChecks && settings.downloadUpdatesAutomatically);
}

void UpdatesCard::readAutomaticChecks() {
    // Without this hook the card keeps the value it has, which starts as true, and does not
    // refresh.
    if (const auto h = hooks(); h && h->automaticChecks) {
        m_automaticChecks = h->automaticChecks();
        refresh();
    }
}

void UpdatesCard::turnChecks(bool on) {
    // The updater is given the new value before automationChanged runs, so that hook is called
    // with the check setting already passed on. The settings handed over are the model's, which
    // this method does not change.
    m_automaticChecks = on;
    if (const auto h = hooks()) {
        if (h->setAutomaticChecks) h->setAutomaticChecks(on);
        if (h->automationChanged && m_model) h->automationChanged(m_model->settings());
    }
    // Needed here because nothing above changes the model, so no signal from it can be counted on
    // to fade or restore the lower switches.
    refresh();
}

void UpdatesCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The updater's own switch, each time the card comes on screen.
    readAutomaticChecks();
    // readAutomaticChecks refreshes only when its hook exists. This call covers the other cases,
    // among them hooks that have gone since the last showing, and brings the last-check line up to
    // the present moment.
    refresh();
}
