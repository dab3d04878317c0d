#pragma once

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>

class AppModel;
class Card;
class DeckButton;
class DeckLabel;
class DeckSwitch;
class UpdateSymbol;

// The About page's card of the update state: where this copy stands (checking, up to date, a
// version offered, the server out of reach, the last check), Check Now, Install and Release Notes
// for an offered version, and the three automatic-update switches. It reads the state from the
// application model and drives the updater only through the installed UpdateHooks; a copy without
// hooks (one that does not update itself) gets a card with its build facts only. Main thread.
class UpdatesCard : public QWidget {
    Q_OBJECT
public:
    // `model`: the application's model unless another is given (tests, the gallery).
    explicit UpdatesCard(QWidget* parent = nullptr, AppModel* model = nullptr);

    // The present moment of the last-check line (the clock unless set).
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    // Whether the full card (with hooks) is shown.
    bool full() const { return m_full; }
    // The card's own copy of the automatic-check switch.
    bool automaticChecks() const { return m_automaticChecks; }
    // Draws everything again from the model and the hooks.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void readAutomaticChecks();
    void turnChecks(bool on);

    QPointer<AppModel> m_model;
    bool m_full = false;
    bool m_built = false;
    bool m_automaticChecks = true;
    Card* m_card = nullptr;
    // The full card's parts.
    UpdateSymbol* m_statusSymbol = nullptr;
    DeckLabel* m_statusTitle = nullptr;
    DeckLabel* m_statusDetail = nullptr;
    DeckButton* m_checkNow = nullptr;
    QWidget* m_offer = nullptr;
    DeckLabel* m_offerTitle = nullptr;
    DeckButton* m_install = nullptr;
    DeckButton* m_notes = nullptr;
    DeckSwitch* m_checks = nullptr;
    DeckSwitch* m_download = nullptr;
    DeckSwitch* m_installSwitch = nullptr;
    // The plain card's row.
    DeckLabel* m_plainTitle = nullptr;
    DeckLabel* m_plainDetail = nullptr;
};
