/*
 * Turns the model's photo-library access into a status word, a sentence and, for one state, a
 * button. state() maps an access value and a folder to these texts without touching a widget;
 * refresh() runs it on the model's current value and copies the result into the row. A click
 * changes nothing here by itself: it asks the model, and the row follows when photosAccessChanged
 * leads back to refresh().
 */
#include "parts/PhotosPermissionRow.h"

#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/PathWell.h"
#include "platform/PhotoLibrary.h"
#include "platform/PlatformWords.h"
#include "records/Branding.h"
#include "model/AppModel.h"

#include <QDir>
#include <QHBoxLayout>

namespace {

// The status word and the button side by side, 8 points apart, centred.
QWidget* makeControl() {
    auto* control = new QWidget;
    auto* layout = new QHBoxLayout(control);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Label and button are made as children of the control, which is how the constructor finds
    // them again by type.
    auto* status =
        new DeckLabel(QString(), Deck::small(), Deck::Token::good, DeckLabel::Lines::whole, control);
    auto* action = new DeckButton(QStringLiteral("Allow Now"), OutlineButtonStyle{true, std::nullopt}, control);
    layout->addWidget(status, 0, Qt::AlignVCenter);
    layout->addWidget(action, 0, Qt::AlignVCenter);
    return control;
}

// A sentence that starts with a capital letter (a platform word may start it in lower case).
QString sentence(QString text) {
    // The check comes first because an empty string has no character 0 to read or write.
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

} // namespace

PhotosPermissionRow::State PhotosPermissionRow::state(PhotosDestination::Access access,
                                                      const QString& folder) {
    using Access = PhotosDestination::Access;
    const QString product = Branding::productName;
    switch (access) {
    case Access::granted:
        return {QStringLiteral("Allowed"), Deck::Token::good,
                QStringLiteral("Shots go into the photo library's folder (") + folder +
                    QStringLiteral("), where any picture viewer opens them."),
                std::nullopt};
    case Access::limited:
        return {QStringLiteral("Allowed for some photos"), Deck::Token::good,
                QStringLiteral("Allowed for some photos only. ") + product +
                    QStringLiteral(" needs full access to add shots to an album."),
                std::nullopt};
    case Access::denied:
        return {QStringLiteral("Not allowed"), Deck::Token::warn,
                QStringLiteral("The photo library keeps this answer in access.json in its folder (") +
                    folder + QStringLiteral("). Delete that file to allow ") + product +
                    QStringLiteral(" again."),
                std::nullopt};
    case Access::restricted:
        // Only the fixed words go through say(); the folder is joined on afterwards, so a path is
        // shown exactly as it was passed in.
        return {PlatformWords::say(QStringLiteral("Not available on this computer")), Deck::Token::warn,
                PlatformWords::say(
                    QStringLiteral("Photos is off limits on this computer (a restriction or a managed "
                                   "setting). It is set in access.json in the photo library's "
                                   "folder (")) +
                    folder + QStringLiteral(")."),
                std::nullopt};
    case Access::notAsked:
        // Nothing on this computer asks for the photo library: the first shot sent there, or the
        // button, allows it. The words promise no question.
        return {QStringLiteral("Not allowed yet"), Deck::Token::warn,
                sentence(PlatformWords::say(
                    QStringLiteral("Nothing asks: allowed the first time a shot is sent to Photos, or now."))),
                QStringLiteral("Allow Now")};
    }
    // Reached only by a value outside the cases above. The empty State has no action, so refresh()
    // hides the button.
    return {};
}

QString PhotosPermissionRow::libraryFolder() {
    return PathWell::abbreviated(FolderPhotoLibrary::defaultRoot(), QDir::homePath());
}

PhotosPermissionRow::PhotosPermissionRow(AppModel& model, QWidget* parent)
    : Row(QStringLiteral("Permission"), QString(), false, makeControl(), parent), m_model(model) {
    // makeControl() runs while the base class is being built, before the members exist, so the
    // pointers are fetched here. findChild() goes by type alone: a second DeckLabel or DeckButton
    // inside the control would make the match ambiguous.
    m_status = control()->findChild<DeckLabel*>();
    m_action = control()->findChild<DeckButton*>();
    m_action->setAccessibleName(QStringLiteral("Allow Now"));
    connect(m_action, &QAbstractButton::clicked, this, [this] { m_model.askForPhotos(); });
    connect(&m_model, &AppModel::photosAccessChanged, this, &PhotosPermissionRow::refresh);
    // The signal reports later changes only, so the first state is loaded by hand, after both
    // pointers are set because refresh() uses them unchecked.
    refresh();
}

void PhotosPermissionRow::refresh() {
    const State shown = state(m_model.photosAccess(), libraryFolder());
    m_status->setText(shown.status);
    m_status->setToken(shown.token);
    if (auto* detail = qobject_cast<DeckLabel*>(detailView())) detail->setText(shown.detail);
    m_action->setVisible(shown.action.has_value());
    // Without an action the hidden button keeps its former title; the next state that has one sets
    // text and accessible name together.
    if (shown.action) {
        m_action->setText(*shown.action);
        m_action->setAccessibleName(*shown.action);
    }
}
