/*
 * Changes the text of existing rows and cards in place and opens confirmation sheets. The setters
 * look up the label or key sentence already there instead of rebuilding the row, and a
 * confirmation reports back through a callback once its sheet finishes.
 */
#include "settings/PaneRows.h"

#include "deck/Card.h"
#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/DeckQuestion.h"
#include "deck/KeySentence.h"
#include "deck/Row.h"
#include "settings/SheetHost.h"

namespace PaneRows {

void setDetail(Row* row, const QString& text) {
    QWidget* detail = row->detailView();
    if (!detail) return;
    if (auto* label = qobject_cast<DeckLabel*>(detail)) {
        if (label->text() != text) label->setText(text);
    } else if (auto* sentence = qobject_cast<KeySentence*>(detail)) {
        sentence->setMarkup(text);
    }
    // Visibility follows the text for either kind of detail, so a later non-empty text brings a
    // hidden one back.
    detail->setVisible(!text.isEmpty());
}

void setNote(Card* card, const QString& markup) {
    if (!card->header()) return;
    if (auto* sentence = card->header()->findChild<KeySentence*>()) sentence->setMarkup(markup);
}

DeckQuestion* confirm(const QWidget* from, const QString& message, const QString& informative,
                      const QString& confirmTitle, std::function<void()> confirmed,
                      DeckQuestion::Role confirmRole) {
    QWidget* host = SheetHost::host(from);
    if (!host) return nullptr;
    auto* question = new DeckQuestion(host, message, informative);
    DeckButton* first = question->addButton(confirmTitle, confirmRole);
    question->addButton(QStringLiteral("Cancel"), DeckQuestion::Role::reject);
    QObject::connect(question, &QDialog::finished, question,
                     [question, first, confirmed = std::move(confirmed)] {
                         // Any ending other than a click on the first button runs nothing, and an
                         // empty callback is tolerated.
                         if (question->clickedButton() == first && confirmed) confirmed();
                     });
    question->open();
    return question;
}

} // namespace PaneRows
