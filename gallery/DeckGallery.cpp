/*
 * Builds one window that shows the design kit's colours, type, controls and cards with sample
 * content, then saves pictures of it and a JSON map of where each named widget lies. Object names
 * tie the parts together: the card builders set them, build() finds the symbol placeholders by
 * them, drawAll() finds the scroll area and the choice list by them, and map() uses them as keys.
 * Renaming a widget therefore changes the JSON and can make a step of drawAll() drop out without
 * an error.
 */
#include "gallery/DeckGallery.h"

#include "gallery/GalleryShot.h"

#include "deck/Card.h"
#include "deck/DeckButton.h"
#include "deck/DeckField.h"
#include "deck/DeckLabel.h"
#include "deck/DeckSegmented.h"
#include "deck/DeckSelect.h"
#include "deck/DeckSwitch.h"
#include "deck/Hairline.h"
#include "deck/KeyCap.h"
#include "deck/KeySentence.h"
#include "deck/Kicker.h"
#include "deck/MenuBarMark.h"
#include "deck/PathWell.h"
#include "deck/Row.h"
#include "deck/ScrollPage.h"
#include "deck/SecretField.h"
#include "deck/SquarePopup.h"
#include "deck/Stack.h"
#include "deck/Symbols.h"
#include "deck/WordFlow.h"
#include "records/Branding.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace DeckGallery {

namespace {

// A surface painted in one token (the window's paper, the masthead's board).
class Surface final : public QWidget {
public:
    // A radius of 0 selects the plain rectangle in paintEvent, which fills the corners too; a
    // larger one leaves them to whatever lies behind.
    Surface(Deck::Token token, qreal radius, QWidget* parent = nullptr)
        : QWidget(parent), m_token(token), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (m_radius > 0)
            Deck::fillRounded(painter, rect(), m_radius, Deck::color(m_token, this));
        else
            painter.fillRect(rect(), Deck::color(m_token, this));
    }

private:
    Deck::Token m_token;
    qreal m_radius;
};

// One colour swatch with a hairline-coloured frame around the token's own square.
class Swatch final : public QWidget {
public:
    Swatch(Deck::Token token, QWidget* parent) : QWidget(parent), m_token(token) { setFixedSize(24, 24); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // These two colours belong on the board, so its colour is laid down first and shows
        // through wherever the token's own colour is not opaque.
        if (m_token == Deck::Token::onBoard || m_token == Deck::Token::onBoardMuted)
            Deck::fillRounded(painter, rect(), 5, Deck::color(Deck::Token::board, this));
        Deck::fillRounded(painter, rect(), 5, Deck::color(m_token, this));
        Deck::strokeInside(painter, rect(), 5, Deck::color(Deck::Token::cardBorder, this));
    }

private:
    Deck::Token m_token;
};

// The mark at a size, drawn from MenuBarMark::lockup.
class Mark final : public QWidget {
public:
    Mark(qreal size, bool onBoard, QWidget* parent) : QWidget(parent), m_size(size), m_onBoard(onBoard) {
        // Rounds up so that a fractional size is not clipped: a mark of 22.5 gets a box of 23 by
        // 23.
        setFixedSize(qCeil(size), qCeil(size));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The screen's pixel ratio is read at each paint, so the mark is drawn again at the right
        // density if the window moves to another screen.
        painter.drawImage(QPointF(0, 0), MenuBarMark::lockup(m_size, m_onBoard, devicePixelRatioF()));
    }

private:
    qreal m_size;
    bool m_onBoard;
};

// A chip-like box with the dashed border of a destination that is not set up.
class Dashed final : public QWidget {
public:
    explicit Dashed(QWidget* parent) : QWidget(parent) { setFixedSize(150, 30); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        Deck::fillRounded(painter, rect(), 6, Deck::color(Deck::Token::card, this));
        Deck::strokeInside(painter, rect(), 6, Deck::color(Deck::Token::control, this),
                           std::pair<qreal, qreal>{3, 3});
        const QColor muted = Deck::color(Deck::Token::muted, this);
        // The symbol is centred, with 8 above and below its 14 in a height of 30. It ends at x 24,
        // and the text starts at 30 and stops 6 short of the right edge.
        painter.drawPixmap(QPoint(10, 8),
                           Symbols::pixmap(QStringLiteral("circle.dashed"), 14, muted, devicePixelRatioF()));
        painter.setFont(Deck::small());
        painter.setPen(muted);
        painter.drawText(QRectF(30, 0, width() - 36, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Not set up"));
    }
};

// Returns the widget under its own type, so a name can be given inside the call that adds the
// widget to a layout. Names should be unique in the window, because map() keeps one entry per
// name.
template <class W> W* named(W* widget, const QString& name) {
    widget->setObjectName(name);
    return widget;
}

QWidget* column(QWidget* parent, int width) {
    auto* box = new QWidget(parent);
    box->setFixedWidth(width);
    // build() casts this layout back to QVBoxLayout to add a stretch, so the type must change in
    // both places at once.
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    return box;
}

// Everything in here sits on the board colour, so the labels take the onBoard tokens and the mark
// its onBoard form; header() shows the same pair on the window's paper.
QWidget* masthead(QWidget* parent) {
    auto* board = named(new Surface(Deck::Token::board, 8, parent), QStringLiteral("masthead"));
    auto* layout = new QHBoxLayout(board);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);
    layout->addWidget(named(new Mark(22, true, board), QStringLiteral("mark.onBoard")));
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    auto* name = new DeckLabel(Branding::productName, Deck::wordmark(18), Deck::Token::onBoard,
                               DeckLabel::Lines::whole, board);
    words->addWidget(named(name, QStringLiteral("wordmark")));
    words->addWidget(new DeckLabel(QStringLiteral("Design kit"), Deck::caption(), Deck::Token::onBoardMuted,
                                   DeckLabel::Lines::whole, board));
    layout->addLayout(words);
    layout->addStretch(1);
    return board;
}

// The menu header's face: the mark in colour beside the wordmark in ink.
QWidget* header(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(10);
    // The second argument is false here and true in masthead(), so the gallery shows both forms of
    // the mark.
    layout->addWidget(named(new Mark(26, false, box), QStringLiteral("mark.colour")));
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    words->addWidget(named(new DeckLabel(Branding::productName, Deck::wordmark(14), Deck::Token::ink,
                                         DeckLabel::Lines::whole, box),
                           QStringLiteral("wordmark.ink")));
    words->addWidget(new DeckLabel(QStringLiteral("Every shot: Clipboard, Photos"), Deck::caption(),
                                   Deck::Token::muted, DeckLabel::Lines::whole, box));
    layout->addLayout(words);
    layout->addStretch(1);
    return box;
}

QWidget* palette(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    const auto all = tokens();
    for (int i = 0; i < all.size(); ++i) {
        // Fills downwards in blocks of ten, each block taking one column for swatches and one for
        // names. Token 13, "accent", lands in row 3 with its swatch in column 2 and its name in
        // column 3.
        const int row = i % 10, col = (i / 10) * 2;
        grid->addWidget(named(new Swatch(all.at(i).first, box), swatchName(all.at(i).first)), row, col);
        grid->addWidget(
            new DeckLabel(all.at(i).second, Deck::small(), Deck::Token::ink, DeckLabel::Lines::whole, box),
            row, col + 1);
    }
    // The two name columns share the spare width, so the swatches stay next to their names. The 20
    // tokens fill exactly these two blocks; a 21st would open columns 4 and 5, which have no
    // stretch.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    return box;
}

QWidget* typeScale(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // The sizes and weights in the sample texts are typed by hand while the fonts come from Deck,
    // so a change to a font there has to be repeated here.
    const QList<QPair<QFont, QString>> samples{
        {Deck::title(), QStringLiteral("Title 20 bold")},
        {Deck::heading(), QStringLiteral("Heading 15 semibold")},
        {Deck::body(), QStringLiteral("Body 13: where every shot goes")},
        {Deck::small(), QStringLiteral("Small 12: the card waits 6 seconds")},
        {Deck::caption(), QStringLiteral("Caption 11: kept for 7 days")}};
    for (const auto& [font, text] : samples)
        layout->addWidget(new DeckLabel(text, font, Deck::Token::ink, DeckLabel::Lines::whole, box));
    layout->addWidget(new Kicker(QStringLiteral("kicker 11 bold"), box));
    return box;
}

Card* settingsCard(QWidget* parent) {
    // The sample text carries both a [[key]] mark and a [words](address) link, so the card's
    // description exercises both kinds of inline markup.
    auto* card = named(new Card(QStringLiteral("General"),
                                QStringLiteral("Press [[\u21E7\u23185]] for the capture toolbar, or see "
                                               "[Destinations](vantrel://settings/destinations)."),
                                parent),
                       QStringLiteral("card.general"));
    auto* launch = named(deckSwitch(QStringLiteral("Launch at login")), QStringLiteral("switch.launch"));
    launch->setChecked(true);
    card->addRow(new Row(QStringLiteral("Launch at login"), QStringLiteral("Starts Vantrel when you log in."),
                         false, launch));
    auto* sounds = named(deckSwitch(QStringLiteral("Play sounds")), QStringLiteral("switch.sounds"));
    card->addRow(new Row(QStringLiteral("Play sounds"),
                         QStringLiteral("A short sound after each shot; [[\u2318Z]] undoes a send."), true,
                         sounds));
    const DeckSelect::Options keep{{QStringLiteral("Keep"), QStringLiteral("keep")},
                                   {QStringLiteral("Discard"), QStringLiteral("discard")},
                                   {QStringLiteral("As the last shot"), QStringLiteral("last")},
                                   {QStringLiteral("Never keep"), QStringLiteral("never")}};
    // drawAll() looks this widget up by name to open its list. It starts on "last", the third of
    // four options, so the chosen row has neighbours on both sides.
    auto* select = named(new DeckSelect(keep, QStringLiteral("last"), 180), QStringLiteral("select.keep"));
    select->setAccessibleName(QStringLiteral("Keep copies"));
    card->addRow(new Row(QStringLiteral("Keep copies"),
                         QStringLiteral("A copy stays in Recent for resending."), false, select));
    const DeckSegmented::Options forms{{QStringLiteral("Picture"), QStringLiteral("image")},
                                       {QStringLiteral("File path"), QStringLiteral("path")},
                                       {QStringLiteral("Both"), QStringLiteral("both")}};
    card->addRow(
        new Row(QStringLiteral("Clipboard"), std::nullopt, false,
                named(new DeckSegmented(QStringLiteral("Clipboard form"), forms, QStringLiteral("image")),
                      QStringLiteral("segmented.clipboard"))));
    return card;
}

Card* fieldsCard(QWidget* parent) {
    auto* card = named(new Card(QStringLiteral("Link"), std::nullopt, parent), QStringLiteral("card.fields"));
    auto* fields = new QWidget;
    auto* layout = new QVBoxLayout(fields);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Endpoint and secret are given text and the bucket is left without any, so the picture shows
    // filled and empty fields together.
    auto* endpoint = named(new DeckField(QStringLiteral("Endpoint"), true), QStringLiteral("field.endpoint"));
    endpoint->setText(QStringLiteral("https://s3.example.net"));
    layout->addWidget(endpoint);
    auto* secret =
        named(new SecretField(QStringLiteral("Secret access key"), true), QStringLiteral("field.secret"));
    secret->setText(QStringLiteral("correct-horse"));
    layout->addWidget(secret);
    auto* bucket = named(new DeckField(QStringLiteral("Bucket")), QStringLiteral("field.bucket"));
    layout->addWidget(bucket);
    card->addRow(new Stack(QStringLiteral("Bucket"),
                           QStringLiteral("Fill every field; the link is copied when an upload finishes."),
                           false, fields));
    auto* region = named(new DeckField(QStringLiteral("auto")), QStringLiteral("field.region"));
    // The field's own text says just "auto", which tells a screen reader nothing about its
    // purpose, so the name is set by hand.
    region->setAccessibleName(QStringLiteral("Region"));
    card->addRow(new Row(QStringLiteral("Region"), std::nullopt, false, region));
    return card;
}

Card* buttonsCard(QWidget* parent) {
    auto* card =
        named(new Card(QStringLiteral("Buttons"), std::nullopt, parent), QStringLiteral("card.buttons"));
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    // The buttons have no handlers connected: they are here to be looked at, one for each style
    // and variant.
    first->addWidget(
        named(new DeckButton(QStringLiteral("Send Test"), PrimaryButtonStyle{true, std::nullopt}),
              QStringLiteral("button.primary")));
    first->addWidget(named(new DeckButton(QStringLiteral("Change\u2026"), OutlineButtonStyle{}),
                           QStringLiteral("button.outline")));
    first->addStretch(1);
    layout->addLayout(first);
    auto* second = new QHBoxLayout;
    second->setSpacing(14);
    auto* pressed = named(new DeckButton(QStringLiteral("Pressed"), PrimaryButtonStyle{}),
                          QStringLiteral("button.pressed"));
    // Holds the button in its pressed look without a mouse, so that a still picture can show that
    // state.
    pressed->setDown(true);
    second->addWidget(pressed);
    second->addWidget(named(new DeckButton(QStringLiteral("Release notes"), LinkButtonStyle{true}),
                            QStringLiteral("button.link")));
    second->addWidget(named(new DeckButton(QStringLiteral("Privacy"), LinkButtonStyle{false}),
                            QStringLiteral("button.link.plain")));
    second->addStretch(1);
    layout->addLayout(second);
    card->addRow(new Stack(std::nullopt, std::nullopt, false, box));
    return card;
}

Card* keysCard(QWidget* parent) {
    auto* card = named(new Card(QStringLiteral("Keys"), std::nullopt, parent), QStringLiteral("card.keys"));
    auto* caps = new QWidget;
    auto* flow = new WordFlow(8, 6, caps);
    // The samples range from a single glyph to three modifiers with a letter, plus a key written
    // as a word, so caps of different widths meet in one flow.
    for (const QString& combo : {QStringLiteral("\u21E7\u23183"), QStringLiteral("\u21E7\u23184"),
                                 QStringLiteral("\u2303\u2325\u2318V"), QStringLiteral("Space"),
                                 QStringLiteral("\u238B"), QStringLiteral("\u2318,")})
        flow->addWidget(new KeyCaps(combo, false, caps));
    card->addRow(new Stack(QStringLiteral("Key caps"), std::nullopt, false, caps));
    auto* board = named(new Surface(Deck::Token::board, 6), QStringLiteral("board.caps"));
    auto* onInk = new QHBoxLayout(board);
    onInk->setContentsMargins(10, 8, 10, 8);
    onInk->setSpacing(10);
    // The same combination as in the list above, now with the second argument true, which allows a
    // direct comparison of the caps on the card and on the board.
    onInk->addWidget(
        named(new KeyCaps(QStringLiteral("\u2303\u2325\u2318V"), true, board), QStringLiteral("caps.onInk")));
    onInk->addWidget(new DeckLabel(QStringLiteral("pastes the other form"), Deck::small(),
                                   Deck::Token::onBoardMuted, DeckLabel::Lines::whole, board));
    onInk->addStretch(1);
    card->addRow(new Stack(QStringLiteral("On the board"), std::nullopt, false, board));
    // This Stack gets no title and no control, just a sentence. The text is long and mixes key
    // marks with a link, so it shows how both behave when the line wraps.
    card->addRow(
        named(new Stack(std::nullopt,
                        QStringLiteral("Drag a rectangle; press [[Space]] for a window, [[\u238B]] to stop. "
                                       "Hold [[\u2318]], [[\u2303]] or [[\u2325]] with it. More in "
                                       "[the help](https://vantrel.orvane.com/help), any time."),
                        true, nullptr),
              QStringLiteral("sentence")));
    return card;
}

Card* folderCard(QWidget* parent) {
    auto* card =
        named(new Card(QStringLiteral("Folder"), std::nullopt, parent), QStringLiteral("card.folder"));
    // Sample text under the user's home folder; nothing here creates the folder or checks for it.
    // Since the home path differs between machines, the text handed to the line does too.
    const QString path =
        QDir::homePath() + QStringLiteral("/Pictures/Vantrel/Shots for the weekly report/2024");
    // Both actions are empty functions, so the line shows its controls while a click changes
    // nothing.
    auto* line = named(new PathLine(
                           path, [] {}, PathLine::Action{QStringLiteral("Use This Folder"), [] {}}),
                       QStringLiteral("pathline"));
    card->addRow(new Stack(std::nullopt, std::nullopt, false, line));
    auto* chips = new QWidget;
    auto* row = new QHBoxLayout(chips);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(named(new Dashed(chips), QStringLiteral("dashed")));
    for (const QString& symbol :
         {QStringLiteral("doc.on.clipboard"), QStringLiteral("photo.on.rectangle.angled"),
          QStringLiteral("folder"), QStringLiteral("shippingbox"), QStringLiteral("icloud"),
          QStringLiteral("link"), QStringLiteral("checkmark.circle.fill")}) {
        // A plain placeholder that cannot draw a symbol itself. Its object name carries the
        // symbol's name, and SymbolPainter paints over it once build() has installed the filter.
        auto* icon = new Surface(Deck::Token::card, 0, chips);
        icon->setFixedSize(16, 16);
        icon->setObjectName(QStringLiteral("symbol.") + symbol);
        row->addWidget(icon);
    }
    row->addStretch(1);
    card->addRow(new Stack(std::nullopt, std::nullopt, false, chips));
    return card;
}

// The symbols drawn over their placeholders, tinted with the accent's text colour.
class SymbolPainter final : public QObject {
public:
    using QObject::QObject;
    // Takes over the paint event of the placeholders. Returning true keeps the event from the
    // Surface's own paintEvent, which is why the card colour has to be filled in here before the
    // symbol is drawn; other events pass through untouched.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && event->type() == QEvent::Paint && w->objectName().startsWith(QLatin1String("symbol."))) {
            QPainter painter(w);
            painter.fillRect(w->rect(), Deck::color(Deck::Token::card, w));
            // mid(7) cuts off the prefix "symbol.", which is seven characters long, so
            // "symbol.link" asks for "link". The prefix is also tested in build(), and the three
            // places must agree.
            painter.drawPixmap(0, 0,
                               Symbols::pixmap(w->objectName().mid(7), 16,
                                               Deck::color(Deck::Token::accentText, w),
                                               w->devicePixelRatioF()));
            return true;
        }
        return false;
    }
};

Card* scrollCard(QWidget* parent) {
    auto* card =
        named(new Card(QStringLiteral("Scroll"), std::nullopt, parent), QStringLiteral("card.scroll"));
    // drawAll() finds this area by its name and scrolls it to the middle before taking the
    // picture.
    auto* area = named(new ScrollPage(Deck::Token::card), QStringLiteral("scroll"));
    // Low enough to force scrolling: the 13 gaps of 6 between the lines alone take 78 of the 118,
    // which leaves less than 3 for each of the 14 lines of text.
    area->setFixedHeight(118);
    auto* page = new Surface(Deck::Token::card, 0);
    auto* lines = new QVBoxLayout(page);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    for (int i = 1; i <= 14; ++i)
        lines->addWidget(new DeckLabel(QStringLiteral("Line %1 of a long page of release notes").arg(i),
                                       Deck::small(), Deck::Token::ink, DeckLabel::Lines::one, page));
    area->setContent(page);
    card->addRow(new Stack(std::nullopt, std::nullopt, false, area));
    return card;
}

// QSaveFile writes to a temporary file and puts it in place at commit, so a failure leaves an
// earlier file at this path as it was. The steps run left to right and stop at the first that
// fails; a short write counts as a failure.
bool writeFile(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error) *error = QStringLiteral("Could not write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool savePicture(const QImage& image, const QString& path, QString* error) {
    // The format is named outright, so it does not depend on the ending of the path.
    if (!image.save(path, "PNG")) {
        if (error) *error = QStringLiteral("Could not write %1.").arg(path);
        return false;
    }
    return true;
}

} // namespace

// The order here is the order of the palette, read downwards in tens. Each name serves both as the
// visible label and as the end of the swatch's object name. The list is kept by hand, so a token
// added to Deck appears in the gallery only after it is added here.
QList<QPair<Deck::Token, QString>> tokens() {
    using T = Deck::Token;
    return {{T::board, QStringLiteral("board")},
            {T::onBoard, QStringLiteral("onBoard")},
            {T::onBoardMuted, QStringLiteral("onBoardMuted")},
            {T::orange, QStringLiteral("orange")},
            {T::orangeText, QStringLiteral("orangeText")},
            {T::paper, QStringLiteral("paper")},
            {T::card, QStringLiteral("card")},
            {T::well, QStringLiteral("well")},
            {T::ink, QStringLiteral("ink")},
            {T::muted, QStringLiteral("muted")},
            {T::hairline, QStringLiteral("hairline")},
            {T::cardBorder, QStringLiteral("cardBorder")},
            {T::control, QStringLiteral("control")},
            {T::accent, QStringLiteral("accent")},
            {T::accentDeep, QStringLiteral("accentDeep")},
            {T::accentText, QStringLiteral("accentText")},
            {T::onAccent, QStringLiteral("onAccent")},
            {T::warn, QStringLiteral("warn")},
            {T::good, QStringLiteral("good")},
            {T::warnMenu, QStringLiteral("warnMenu")}};
}

// Gives "swatch.paper" for the paper token and an empty text for a token that is not in the list.
// A swatch without a name would be left out of map().
QString swatchName(Deck::Token token) {
    for (const auto& [t, name] : tokens())
        if (t == token) return QStringLiteral("swatch.") + name;
    return {};
}

// The caller owns the returned window and has to show it. The order inside matters: the kit is
// initialised before any widget is made, the look is set before the children are built, and the
// symbol filters come last because they search the finished tree.
QWidget* build(Deck::Look look) {
    Deck::initialize();
    auto* window = new Surface(Deck::Token::paper, 0);
    window->setObjectName(QStringLiteral("gallery"));
    Deck::setLook(window, look);
    window->setWindowTitle(look == Deck::Look::dark ? QStringLiteral("Vantrel design kit (dark)")
                                                    : QStringLiteral("Vantrel design kit (light)"));
    window->setAccessibleName(window->windowTitle());
    auto* outer = new QHBoxLayout(window);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(20);
    // Ties the window to the size its layout asks for, so it cannot be resized by hand. The width
    // comes to 1240: columns of 280, 440 and 440, two gaps of 20 and a margin of 20 on each side.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    QWidget* left = column(window, 280);
    left->layout()->addWidget(masthead(left));
    left->layout()->addWidget(header(left));
    left->layout()->addWidget(new Kicker(QStringLiteral("Palette"), left));
    left->layout()->addWidget(palette(left));
    left->layout()->addWidget(new Kicker(QStringLiteral("Type"), left));
    left->layout()->addWidget(typeScale(left));
    // layout() returns a plain QLayout, which has no addStretch; the cast is valid because
    // column() installs a QVBoxLayout. The stretch takes up spare height below the last item.
    static_cast<QVBoxLayout*>(left->layout())->addStretch(1);
    outer->addWidget(left, 0, Qt::AlignTop);

    QWidget* middle = column(window, 440);
    middle->layout()->addWidget(settingsCard(middle));
    middle->layout()->addWidget(fieldsCard(middle));
    static_cast<QVBoxLayout*>(middle->layout())->addStretch(1);
    outer->addWidget(middle, 0, Qt::AlignTop);

    QWidget* right = column(window, 440);
    right->layout()->addWidget(buttonsCard(right));
    right->layout()->addWidget(keysCard(right));
    right->layout()->addWidget(folderCard(right));
    right->layout()->addWidget(scrollCard(right));
    static_cast<QVBoxLayout*>(right->layout())->addStretch(1);
    outer->addWidget(right, 0, Qt::AlignTop);
    // The window is its parent, so the filter lives as long as the placeholders it watches and is
    // freed with them.
    auto* symbols = new SymbolPainter(window);
    // Must run after every column is filled, since findChildren sees just the widgets that already
    // hang below the window. A placeholder added later would stay a blank square.
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->objectName().startsWith(QLatin1String("symbol."))) w->installEventFilter(symbols);
    return window;
}

// Describes the window as it stands now, so it should be called after the layout has settled.
// Positions are relative to the window's top left corner, whatever the nesting of the widget.
QJsonObject map(QWidget* window) {
    QJsonObject out;
    const QRect whole = window->rect();
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Unnamed widgets have no key to be stored under, and names starting with "qt_" belong to
        // Qt's own helper widgets, such as the viewport of a scroll area.
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
        const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
        // A repeated name replaces the earlier entry. Comparing h with needH shows whether a
        // widget is too low for its content: needH is the height wanted at the current width where
        // height depends on width, and the minimum hint otherwise. A false "inside" means that
        // part of the widget lies beyond the window's edge.
        out.insert(w->objectName(), QJsonObject{{QStringLiteral("x"), r.x()},
                                                {QStringLiteral("y"), r.y()},
                                                {QStringLiteral("w"), r.width()},
                                                {QStringLiteral("h"), r.height()},
                                                {QStringLiteral("hintW"), w->sizeHint().width()},
                                                {QStringLiteral("hintH"), w->sizeHint().height()},
                                                {QStringLiteral("minW"), w->minimumSizeHint().width()},
                                                {QStringLiteral("needH"),
                                                 w->hasHeightForWidth() ? w->heightForWidth(w->width())
                                                                        : w->minimumSizeHint().height()},
                                                {QStringLiteral("inside"), whole.contains(r)},
                                                {QStringLiteral("shown"), w->isVisibleTo(window)}});
    }
    // The hairlines of the settings card, top to bottom.
    if (auto* card = window->findChild<Card*>(QStringLiteral("card.general"))) {
        QJsonArray lines;
        // These are listed apart from the named widgets, with their inset, so the lines between
        // the rows can be checked by position.
        for (Hairline* line : card->shownHairlines()) {
            const QRect r(line->mapTo(window, QPoint(0, 0)), line->size());
            lines.append(QJsonObject{{QStringLiteral("x"), r.x()},
                                     {QStringLiteral("y"), r.y()},
                                     {QStringLiteral("w"), r.width()},
                                     {QStringLiteral("inset"), line->inset()}});
        }
        // "hairlines", and "window" below, share one object with the widget names, so no widget
        // may use either as its name.
        out.insert(QStringLiteral("hairlines"), lines);
    }
    out.insert(QStringLiteral("window"),
               QJsonObject{{QStringLiteral("w"), whole.width()}, {QStringLiteral("h"), whole.height()}});
    return out;
}

// Works through the looks one after the other, with a new window for each, and stops at the first
// file that cannot be written. The JSON comes last, so it is written only after the pictures of
// both looks were saved.
bool drawAll(const QString& folder, QString* error) {
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("Could not make the folder %1.").arg(folder);
        return false;
    }
    QJsonObject maps;
    for (const Deck::Look look : {Deck::Look::light, Deck::Look::dark}) {
        const QString name = look == Deck::Look::dark ? QStringLiteral("dark") : QStringLiteral("light");
        QWidget* window = build(look);
        window->move(40, 40);
        window->show();
        // The window needs time to be laid out and painted first: the range of the scroll bar,
        // read next, depends on the finished layout.
        GalleryShot::settleFor(400);
        if (auto* area = window->findChild<QScrollArea*>(QStringLiteral("scroll"))) {
            QScrollBar* bar = area->verticalScrollBar();
            // Halfway, so the picture shows text cut off at both ends and the bar away from its
            // stops: a range of 0 to 200 gives 100.
            bar->setValue((bar->minimum() + bar->maximum()) / 2);
        }
        GalleryShot::settleFor(400);
        // Taken while the choice list is still closed. It is used again below as the backdrop for
        // the picture with the list open.
        const QImage picture = window->grab().toImage();
        if (!savePicture(picture, QDir(folder).filePath(QStringLiteral("deck-%1.png").arg(name)), error))
            return false;
        // Measured before the list opens, so the entries match the picture just saved.
        maps.insert(name, map(window));

        // The choice list open under its field.
        if (auto* select = window->findChild<DeckSelect*>(QStringLiteral("select.keep"))) {
            select->toggle();
            GalleryShot::settleFor(400);
            // If no popup comes up, this look gets no select picture and no "popup" entry, and the
            // run goes on without an error.
            if (SquarePopup* popup = select->popup()) {
                const QRect field(select->mapTo(window, QPoint(0, 0)), select->size());
                // Goes through global coordinates because mapTo works only towards a parent, and a
                // popup can be a window of its own. The difference of the two corners gives the
                // list's place relative to the gallery window.
                const QRect list(popup->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0)),
                                 popup->size());
                // The smallest rectangle around field and list, widened by 24 on the left and
                // right and by 16 above and below: a joined area of 180 by 150 becomes 228 by 182.
                const QRect around = field.united(list).adjusted(-24, -16, 24, 16);
                QImage shot(around.size(), QImage::Format_ARGB32_Premultiplied);
                shot.fill(Qt::transparent);
                QPainter painter(&shot);
                // The picture is put together from two grabs, because a grab of the gallery window
                // does not include a separate popup. The list goes on second, so it covers what
                // lies under it.
                painter.drawImage(QPoint(0, 0), picture.copy(around));
                painter.drawImage(list.topLeft() - around.topLeft(), popup->grab().toImage());
                // The painter has to let go of the image before the image is saved.
                painter.end();
                if (!savePicture(shot, QDir(folder).filePath(QStringLiteral("deck-select-%1.png").arg(name)),
                                 error))
                    return false;
                // value() hands out a copy, so the changed object has to be inserted again below
                // to take effect.
                QJsonObject current = maps.value(name).toObject();
                // Unlike the other entries, this position is relative to the cropped select
                // picture and not to the window: a list starting at the left edge of the joined
                // area gets x 24.
                current.insert(QStringLiteral("popup"),
                               QJsonObject{{QStringLiteral("x"), list.x() - around.x()},
                                           {QStringLiteral("y"), list.y() - around.y()},
                                           {QStringLiteral("w"), list.width()},
                                           {QStringLiteral("h"), list.height()},
                                           {QStringLiteral("margin"), popup->hasMargin()}});
                maps.insert(name, current);
                select->close();
            }
        }
        window->close();
        // close() merely hides the window here; the delete frees it with its children before the
        // next look builds its own.
        delete window;
    }
    return writeFile(QDir(folder).filePath(QStringLiteral("deck-gallery.json")),
                     QJsonDocument(maps).toJson(QJsonDocument::Indented), error);
}

} // namespace DeckGallery
