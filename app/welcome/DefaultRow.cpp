/*
 * Keeps one switch and a destination's stored on-by-default setting in step, in both directions: a
 * toggle edits the settings, and a settings change moves the switch.
 */
#include "welcome/DefaultRow.h"

#include "deck/DeckSwitch.h"
#include "deck/Row.h"
#include "model/AppModel.h"

#include <QVBoxLayout>

DefaultRow::DefaultRow(AppModel& model, DestinationKind kind, QWidget* parent)
    : QWidget(parent), m_model(model), m_kind(kind) {
    const QString title = QStringLiteral("On the card by default");
    m_switch = deckSwitch(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Row(title, std::nullopt, false, m_switch, this));
    connect(m_switch, &QAbstractButton::toggled, this, [this](bool on) {
        if (m_following) return;
        const DestinationKind kind = m_kind;
        // The destination's settings are copied, changed in one field and put back, so its other
        // fields stay.
        m_model.changeSettings([kind, on](AppSettings& s) {
            DestinationSettings d = s.destination(kind);
            d.onByDefault = on;
            s.destinations.insert(kind, d);
        });
    });
    connect(&m_model, &AppModel::settingsChanged, this, &DefaultRow::follow);
    follow();
}

void DefaultRow::follow() {
    const bool on = m_model.settings().destination(m_kind).onByDefault;
    if (m_switch->isChecked() == on) return;
    // setChecked emits `toggled`; the flag stops that from writing the value back.
    m_following = true;
    m_switch->setChecked(on);
    m_following = false;
}
