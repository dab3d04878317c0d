/*
 * Closes the tour with a summary drawn from the current settings and the desktop's traits.
 * Everything visible sits under one body widget, which rebuild() discards and makes again whenever
 * the settings or the desktop's key handling change. title() and ledeText() depend only on their
 * arguments and test the same conditions, so the heading and the paragraph below it agree. The
 * links are ordinary markup that carries the app's own URL scheme.
 */
#include "welcome/WelcomeDone.h"

#include "welcome/CardSketch.h"
#include "welcome/StepHead.h"

#include "deck/Card.h"
#include "deck/Deck.h"
#include "deck/DeckLabel.h"
#include "deck/KeySentence.h"
#include "deck/MenuBarMark.h"
#include "deck/Stack.h"
#include "deck/Symbols.h"
#include "deck/WordFlow.h"
#include "model/AppModel.h"
#include "model/ShotCard.h"
#include "platform/KeyTakers.h"

#include "records/Branding.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The path has no leading slash: "settings/log" becomes the scheme followed by "://settings/log".
QString link(const QString& path) {
    return Branding::urlScheme() + QStringLiteral("://") + path;
}

// A badge of a place: a symbol in the accent colour, or the product's panel mark in the ink colour.
class Badge : public QWidget {
public:
    // An absent symbol selects the panel mark. Only the mark gets an accessible name here.
    explicit Badge(std::optional<QString> symbol, QWidget* parent = nullptr)
        : QWidget(parent), m_symbol(symbol) {
        // The badge is wider than the 16-point picture drawn at its left edge. With the row's
        // margin of 16 and spacing of 14, the words start at 16 + 28 + 14 = 58 points, whichever
        // picture is shown.
        setFixedSize(28, 18);
        if (!m_symbol)
            setAccessibleName(QStringLiteral("The ") + Branding::productName + QStringLiteral(" mark"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // A height of 18 leaves one point above and one below the square. The colours are looked
        // up during painting, not stored, so each repaint uses the ones in force then.
        const QRect square(0, 1, 16, 16);
        if (m_symbol)
            p.drawPixmap(square, Symbols::pixmap(*m_symbol, 16, Deck::color(Deck::Token::accent, this),
                                                 devicePixelRatioF()));
        else
            p.drawImage(square, MenuBarMark::image(16, false, Deck::color(Deck::Token::ink, this),
                                                   devicePixelRatioF()));
    }

private:
    std::optional<QString> m_symbol;
};

// One row of "Where Everything Is": the badge, the title and a sentence with links.
QWidget* place(const QString& title, const QString& detail, std::optional<QString> symbol) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 11, 16, 11);
    layout->setSpacing(14);
    layout->addWidget(new Badge(symbol), 0, Qt::AlignTop);
    // This layout starts without a parent; addLayout() below hands it to the row's layout, and the
    // row becomes the parent of both labels.
    auto* words = new QVBoxLayout;
    words->setSpacing(3);
    words->addWidget(new DeckLabel(title, Deck::body(), Deck::Token::ink));
    words->addWidget(new KeySentence(detail, Deck::caption(), Deck::Token::muted));
    layout->addLayout(words, 1);
    return row;
}

} // namespace

WelcomeDone::WelcomeDone(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("welcome-step-5"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Both the catching switch and the starting chips come from the settings, so any change there
    // can make the page out of date.
    connect(&m_model, &AppModel::settingsChanged, this, &WelcomeDone::rebuild);
    // What this display does with the desktop's keys decides the opening words.
    connect(&KeyTakers::shared(), &KeyTakers::changed, this, &WelcomeDone::rebuild);
    rebuild();
}

// The title claims that screenshots are being caught only if catching is on and the desktop leaves
// at least some keys to catch. Either obstacle alone gives the neutral title.
QString WelcomeDone::title(bool catching, const DesktopTraits& desktop) {
    if (!catching || !desktop.keysTakeNothing().isEmpty()) return QStringLiteral("The Card Is Ready");
    return Branding::productName + QStringLiteral(" Is Catching Your Screenshots");
}

// The first matching case wins, from the most limiting to the least: catching off, no key caught,
// some keys lost, nothing in the way. With catching off the desktop's traits are not consulted,
// since they would make no difference. That case is also the one that leaves out the closing
// sentence about where everything is.
QString WelcomeDone::ledeText(bool catching, const DesktopTraits& desktop) {
    const QString capture = QStringLiteral("[Capture](") + link(QStringLiteral("settings/capture")) + QLatin1Char(')');
    const QString where = QStringLiteral(" Here is where everything is.");
    if (!catching)
        return QStringLiteral("Catching the computer's screenshots is off in ") + capture + QStringLiteral(", so only ") +
               Branding::productName + QStringLiteral("'s own captures show the card until it is on.");
    if (!desktop.keysTakeNothing().isEmpty())
        return QStringLiteral("It lives in the panel. On this desktop the card comes with shots from ") +
               Branding::productName + QStringLiteral("'s own shortcuts, set in ") + capture + QLatin1Char('.') +
               where;
    if (!desktop.someKeysLost().isEmpty())
        return QStringLiteral("It lives in the panel and works the moment you take a shot with a key it catches, or "
                              "with its own shortcuts in ") +
               capture + QLatin1Char('.') + where;
    return QStringLiteral("It lives in the panel and works the moment you take a shot.") + where;
}

void WelcomeDone::rebuild() {
    // The old body lives on until control returns to the event loop, because the signal may arrive
    // while one of its own widgets is still handling an event. The page's layout drops it when it
    // is destroyed.
    if (m_body) m_body->deleteLater();
    m_body = new QWidget(this);
    // This is the page's layout() method. The local variable declared next hides that name, so the
    // body has to be added before it.
    layout()->addWidget(m_body);
    auto* layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const AppSettings& settings = m_model.settings();
    const bool catching = settings.routeMacShortcuts;
    // Read afresh at each rebuild, so a change reported by KeyTakers reaches both the title and
    // the paragraph.
    const DesktopTraits desktop = DesktopTraits::current();
    layout->addWidget(new StepHead(QStringLiteral("Done"), title(catching, desktop)));
    layout->addWidget(lede(ledeText(catching, desktop)));

    // The chips a card starts with: a destination on by default that is not set up stays off it.
    const QSet<DestinationKind> on = ShotCard::startsWith(settings);
    QWidget* chips = nullptr;
    // An empty set would leave the card with a blank row, so a sentence that says how to turn a
    // destination on takes its place.
    if (on.isEmpty()) {
        chips = new KeySentence(QStringLiteral("Nothing on. Turn a destination on in [Destinations](") +
                                    link(QStringLiteral("settings/destinations")) +
                                    QStringLiteral("), or tick chips on each card."),
                                Deck::small(), Deck::Token::ink);
    } else {
        chips = new QWidget;
        chips->setObjectName(QStringLiteral("starting-chips"));
        auto* flow = new WordFlow(6, 6, chips);
        flow->setContentsMargins(0, 0, 0, 0);
        // A QSet has no dependable order. Walking the enum's own list and testing membership puts
        // the chips in the same order at each rebuild: a set holding Photos and Clipboard looks
        // the same whichever was inserted first.
        for (DestinationKind kind : allCases<DestinationKind>())
            if (on.contains(kind)) flow->addWidget(new SketchChip(kind, true));
    }
    auto* start = new Card(QStringLiteral("The Card Starts With"));
    start->addRow(
        new Stack(std::nullopt,
                  QStringLiteral("Flip any chip on the card before it sends. Change the starting set in "
                                 "[Destinations](") +
                      link(QStringLiteral("settings/destinations")) + QStringLiteral(")."),
                  true, chips));
    layout->addWidget(start);

    auto* where = new Card(QStringLiteral("Where Everything Is"));
    where->addRow(place(QStringLiteral("Settings"),
                        QStringLiteral("The mark in the panel, then [Settings\u2026](") +
                            link(QStringLiteral("settings/general")) +
                            QStringLiteral("), or [[\u2303,]] while the menu is open."),
                        QStringLiteral("gearshape")));
    where->addRow(
        place(QStringLiteral("Send a shot again"),
              QStringLiteral("The [Shot Log](") + link(QStringLiteral("settings/log")) +
                  QStringLiteral(") keeps each shot for the days set in General (a week to start) and can "
                                 "send it again, after your password."),
              QStringLiteral("list.bullet.rectangle")));
    where->addRow(place(QStringLiteral("This tour"),
                        QStringLiteral("Always under [Welcome Tour](") +
                            link(QStringLiteral("welcome")) +
                            QStringLiteral(") in the panel menu; Destinations links each step too."),
                        std::nullopt));
    layout->addWidget(where);
    // The stretch takes the spare height, which keeps the cards together at the top.
    layout->addStretch(1);
}
