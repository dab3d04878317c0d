/*
 * Lets the user set up the clipboard and Photos destinations, with one card for each. An edit of
 * the album goes straight into the settings held by AppModel, and settingsChanged brings changes
 * back through follow(), which refreshes the field. The constructor builds the widgets first, then
 * connects the signal and calls follow() once to show the stored album.
 */
#include "welcome/WelcomeDefaults.h"

#include "welcome/DefaultRow.h"
#include "welcome/StepHead.h"

#include "deck/Card.h"
#include "deck/DeckField.h"
#include "deck/Row.h"
#include "parts/PhotosPermissionRow.h"
#include "model/AppModel.h"

#include "records/Branding.h"

#include <QVBoxLayout>

WelcomeDefaults::WelcomeDefaults(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("welcome-step-2"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new StepHead(QStringLiteral("Clipboard and Photos"),
                                   QStringLiteral("The Two Places the Card Starts With")));
    layout->addWidget(
        lede(QStringLiteral("Both are on for every new shot until you say otherwise, here or in "
                            "[Destinations](") +
             Branding::urlScheme() +
             QStringLiteral("://settings/destinations). Photos keeps them in an album of its "
                            "library on this computer.")));

    auto* clipboard = new Card(QStringLiteral("Clipboard"),
                               QStringLiteral("Copied the moment the shot lands, so a paste works at "
                                              "once. Untick it on the card to put back what was there."));
    clipboard->addRow(new DefaultRow(model, DestinationKind::clipboard));
    layout->addWidget(clipboard);

    auto* photos = new Card(QStringLiteral("Photos"));
    // Made with the default album; the stored one arrives through follow() at the end of the
    // constructor.
    m_album = new DeckField(AppSettings::defaultDestinations().value(DestinationKind::photos).album);
    m_album->setAccessibleName(QStringLiteral("Album"));
    // textEdited reports the user's edits but not setText(), so follow() can write into the field
    // without storing the text a second time.
    connect(m_album, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_model.changeSettings([text](AppSettings& s) {
            // The whole entry is read, changed in one place and put back, because insert()
            // replaces what is stored under the key; a fresh entry here would lose the
            // destination's other settings.
            DestinationSettings d = s.destination(DestinationKind::photos);
            d.album = text;
            s.destinations.insert(DestinationKind::photos, d);
        });
    });
    photos->addRow(
        new Row(QStringLiteral("Album"),
                QStringLiteral("Made in Photos if it does not exist. Leave empty for the library alone."),
                false, m_album));
    photos->addRow(new PhotosPermissionRow(model));
    photos->addRow(new DefaultRow(model, DestinationKind::photos));
    layout->addWidget(photos);
    layout->addStretch(1);

    connect(&m_model, &AppModel::settingsChanged, this, &WelcomeDefaults::follow);
    follow();
}

void WelcomeDefaults::follow() {
    // An album changed elsewhere shows here; the text being typed is never replaced under the cursor.
    const QString album = m_model.settings().destination(DestinationKind::photos).album;
    // Equal text is skipped because setText() moves the cursor and clears the undo history even
    // when nothing differs.
    if (m_album->text() != album && !m_album->hasFocus()) m_album->setText(album);
}
