#pragma once

#include "deck/Deck.h"
#include "deck/DeckAccessible.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

// A sentence of the application's small markup, drawn as one flowing, wrapping line of words:
// "[[⌘V]]" draws key caps, "[title](address)" an underlined link; the characters right after the
// closing brackets (up to the next blank) stay with them, and so do those right before the opening
// brackets of keys ("([[⇧⌘3]]" is "(" then the caps, with no gap). Words take the font and colour the
// owner gives; caps keep their own.
class KeySentence : public QWidget, public DeckAccessibleControl {
    Q_OBJECT
public:
    struct Piece {
        enum class Kind { word, keys, link };
        Kind kind = Kind::word;
        QString text;     // the word, the combination, or the link's title
        QUrl address;     // links only
        QString trailing; // keys and links
        QString leading;  // keys: the characters right before the opening brackets ("(")
        bool operator==(const Piece&) const = default;

        static Piece word(const QString& text) { return {Kind::word, text, {}, {}, {}}; }
        static Piece keys(const QString& combo, const QString& trailing, const QString& leading = {}) {
            return {Kind::keys, combo, {}, trailing, leading};
        }
        static Piece link(const QString& title, const QUrl& address, const QString& trailing) {
            return {Kind::link, title, address, trailing, {}};
        }
    };

    // The pieces of a markup text. Never fails: malformed markup falls back to plain words.
    static QList<Piece> parse(const QString& markup);
    // The sentence as read aloud: words as written, keys by their spoken names, links by title.
    static QString spoken(const QList<Piece>& pieces);

    KeySentence(const QString& markup, const QFont& font, Deck::Token token, QWidget* parent = nullptr);

    void setMarkup(const QString& markup);
    QList<Piece> pieces() const { return m_pieces; }
    // Where each piece is drawn at the current width.
    QList<QRectF> pieceRects() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
    QString accessibleValue() const override { return spoken(m_pieces); }

    static constexpr qreal space = 3.6;
    static constexpr qreal lineSpacing = 3;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QList<QSizeF> sizes() const;
    // The room above the first line and below the last, for a link's focus ring (none without links).
    qreal ringRoom() const;
    void rebuildLinks();
    void placeLinks();

    QString m_markup;
    QList<Piece> m_pieces;
    QFont m_font;
    Deck::Token m_token;
    QList<QWidget*> m_links; // one per link piece, in order
};
