/*
 * Builds a dialog of fixed size with a header, a scrolling column of paragraphs and a Done button,
 * and fills it for one topic at a time. The constructor lays out the parts that stay and then
 * calls setTopic(), which swaps the title and paragraphs and can be called again for another
 * topic. Clicks on links arrive through the handler given to Links and go to follow(), which
 * decides who opens the address.
 */
#include "settings/HelpSheet.h"

#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/Hairline.h"
#include "deck/KeySentence.h"
#include "deck/Links.h"
#include "deck/MenuBarMark.h"
#include "deck/ScrollPage.h"
#include "model/WindowRequests.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

HelpSheet::HelpSheet(HelpTopic topic, Navigate navigate, QWidget* parent)
    : QDialog(parent), m_topic(topic), m_navigate(std::move(navigate)) {
    Deck::initialize();
    setObjectName(QStringLiteral("helpSheet"));
    setFixedSize(width, height);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* head = new QHBoxLayout;
    head->setContentsMargins(22, 16, 22, 16);
    head->setSpacing(10);
    auto* mark = new QLabel(this);
    // The ratio tells Qt how many picture pixels make one logical pixel: at a ratio of 2, a
    // picture 48 pixels wide is drawn 24 wide and fills the label.
    QPixmap picture = QPixmap::fromImage(MenuBarMark::lockupOn(24, this));
    picture.setDevicePixelRatio(devicePixelRatioF());
    mark->setPixmap(picture);
    mark->setFixedSize(24, 24);
    mark->setAccessibleName(QStringLiteral("Vantrel"));
    head->addWidget(mark);
    m_title = new DeckLabel(HelpTopics::title(topic), Deck::heading(), Deck::Token::ink,
                            DeckLabel::Lines::wrap, this);
    head->addWidget(m_title, 1);
    column->addLayout(head);
    column->addWidget(new Hairline(0, this));

    m_scroll = new ScrollPage(Deck::Token::card, this);
    m_texts = new QWidget;
    m_paragraphs = new QVBoxLayout(m_texts);
    m_paragraphs->setContentsMargins(22, 22, 22, 22);
    m_paragraphs->setSpacing(12);
    m_scroll->setContent(m_texts); // the card colour shows through
    column->addWidget(m_scroll, 1);
    column->addWidget(new Hairline(0, this));

    auto* foot = new QHBoxLayout;
    foot->setContentsMargins(22, 12, 22, 12);
    foot->addStretch(1);
    m_done = new DeckButton(QStringLiteral("Done"), PrimaryButtonStyle{}, this);
    m_done->setAccessibleName(QStringLiteral("Done"));
    connect(m_done, &QAbstractButton::clicked, this, &QDialog::accept);
    foot->addWidget(m_done);
    column->addLayout(foot);

    // The handler's answer says whether the click has been dealt with; false leaves the address to
    // the browser.
    Links::setHandler(this, [this](const QUrl& address) { return follow(address); });
    // Comes last, because it writes to the title, the paragraph layout and the scroll page made
    // above.
    setTopic(topic);
}

void HelpSheet::setTopic(HelpTopic topic) {
    m_topic = topic;
    m_title->setText(HelpTopics::title(topic));
    setWindowTitle(HelpTopics::title(topic));
    setAccessibleName(HelpTopics::title(topic));
    // takeAt() hands over the layout item but not its widget, so both are deleted. The stretch at
    // the end is taken too; its widget is null, which delete accepts.
    while (QLayoutItem* item = m_paragraphs->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& paragraph : HelpTopics::paragraphs(topic))
        m_paragraphs->addWidget(new KeySentence(paragraph, Deck::body(), Deck::Token::ink, m_texts));
    // Takes up the spare height, so that the paragraphs of a short topic stay together at the top.
    m_paragraphs->addStretch(1);
    m_scroll->scrollToTop(); // another topic starts at its top
}

bool HelpSheet::follow(const QUrl& address) {
    const HelpTopics::LinkRoute route = HelpTopics::route(address);
    switch (route.kind) {
    case HelpTopics::LinkRoute::Kind::page:
        // A page route has to carry a pane, as it is read unchecked here. Without a navigate
        // function the click is used up and nothing happens.
        if (m_navigate) m_navigate(*route.pane);
        return true;
    case HelpTopics::LinkRoute::Kind::deepLink:
        WindowRequests::openLink(address);
        return true;
    case HelpTopics::LinkRoute::Kind::browser:
        return false; // the desktop's browser
    case HelpTopics::LinkRoute::Kind::refuse:
        // Counts as handled, so that a refused address does not go on to the browser.
        return true;
    }
    return true;
}

void HelpSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Deck::color(Deck::Token::card, this));
}

void HelpSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return closes the sheet directly, without needing the focus on Done. Other keys go on to
        // QDialog, where Escape rejects the dialog.
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
