#pragma once

#include "deck/Deck.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class DeckButton;
class DeckLabel;
class QHBoxLayout;
class QLabel;

// A question in the kit's look: a dialog of a window (window-modal, transient for it, so the window
// manager frames it as that window's own and keeps it over it), with a message in the heading
// face, an optional informative text under it, and the kit's buttons at the bottom right. The first
// button added that does not destroy is the default one, drawn filled, holding the focus and
// answered by Return; the others are outlined and stand to its left, the rejecting one answered by
// Escape. So in a question whose yes destroys something ("Delete All", then "Cancel"), Return and
// Space answer "Cancel". No symbol and no gap for one.
//
//   auto* question = new DeckQuestion(window, "Delete every kept shot?", "The pictures…");
//   DeckButton* remove = question->addButton("Delete All", DeckQuestion::Role::accept);
//   question->addButton("Cancel", DeckQuestion::Role::reject);
//   connect(question, &QDialog::finished, [=] { if (question->clickedButton() == remove) … });
//   question->open();
//
// It deletes itself when it closes. Main thread only.
class DeckQuestion : public QDialog {
    Q_OBJECT
public:
    // `destroy` accepts like `accept`, but never becomes the default button.
    enum class Role { accept, reject, destroy };

    DeckQuestion(QWidget* parent, const QString& message, const QString& informative = {});

    DeckButton* addButton(const QString& title, Role role);
    // An outlined button at the left end that does `act` and leaves the question open ("Copy
    // Command"); never the default one.
    DeckButton* addAction(const QString& title, std::function<void()> act);
    // Whether the informative text can be selected with the mouse and the keyboard (and so copied);
    // it cannot by default.
    void setInformativeSelectable(bool selectable);
    // An address the person is asked to open or copy themselves, on a line of its own under the
    // informative text, in the body face, selectable with the mouse and the keyboard. It is broken
    // only where it does not fit, and never between its scheme and its host.
    void setAddress(const QString& address);
    QString address() const;
    QList<DeckButton*> buttons() const { return m_buttons; }
    // The button Return answers: the first one added that does not destroy.
    DeckButton* defaultButton() const { return m_default; }
    // The button that ended the question; nothing when it was closed otherwise.
    DeckButton* clickedButton() const { return m_clicked; }
    QString text() const;
    QString informativeText() const;

    static constexpr int fixedWidth = 420;

    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void answer(DeckButton* button, Role role);
    // A label of this question whose text can be selected and copied, in `font` and `token`'s colour.
    QLabel* selectableLabel(const QString& name, Qt::TextFormat format, const QFont& font, Deck::Token token);
    void fitHeight();

    DeckLabel* m_message;
    DeckLabel* m_informative;
    QLabel* m_selectable = nullptr; // the informative text where it can be selected
    QLabel* m_address = nullptr;
    QHBoxLayout* m_row;
    QList<DeckButton*> m_buttons;
    DeckButton* m_default = nullptr;
    DeckButton* m_escape = nullptr;
    DeckButton* m_clicked = nullptr;
};
