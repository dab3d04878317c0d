#include "settings/PaneRows.h"

#include "deck/Card.h"
#include "deck/DeckLabel.h"
#include "deck/KeySentence.h"
#include "deck/Row.h"
#include "settings/SettingsWindow.h"

#include <QMessageBox>
#include <QPushButton>

namespace PaneRows {

void setDetail(Row* row, const QString& text) {
    QWidget* detail = row->detailView();
    if (!detail) return;
    if (auto* label = qobject_cast<DeckLabel*>(detail)) {
        if (label->text() != text) label->setText(text);
    } else if (auto* sentence = qobject_cast<KeySentence*>(detail)) {
        sentence->setMarkup(text);
    }
    detail->setVisible(!text.isEmpty());
}

void setNote(Card* card, const QString& markup) {
    if (!card->header()) return;
    if (auto* sentence = card->header()->findChild<KeySentence*>()) sentence->setMarkup(markup);
}

QMessageBox* confirm(const QWidget* from, const QString& message, const QString& informative,
                     const QString& confirmTitle, std::function<void()> confirmed) {
    QWidget* host = SettingsWindow::sheetHost(from);
    if (!host) return nullptr;
    auto* box = new QMessageBox(host);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowFlag(Qt::Sheet);
    box->setIcon(QMessageBox::Warning);
    box->setText(message);
    box->setInformativeText(informative);
    QPushButton* first = box->addButton(confirmTitle, QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(first);
    QObject::connect(box, &QMessageBox::finished, box, [box, first, confirmed = std::move(confirmed)] {
        if (box->clickedButton() == first && confirmed) confirmed();
    });
    box->open();
    return box;
}

} // namespace PaneRows
