/*
 * Keeps a menu row's full description on its QAction and turns rows into the words assistive
 * technology reads. apply stores the row as a property and puts the spoken title in the action's
 * text; rowOf and title read it back. RowMenu passes the action through the style option, so a
 * style can call actionOf and then rowOf to reach the row it must draw.
 */
#include "menu/MenuRows.h"

#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <QHash>
#include <QStyleOptionMenuItem>

namespace MenuRows {

namespace {

const char* const rowProperty = "vantrelMenuRow";

const QHash<QString, QString>& capWords() {
    static const QHash<QString, QString> words{
        {QStringLiteral("\u2318"), QStringLiteral("Super")},
        {QStringLiteral("\u2325"), QStringLiteral("Alt")},
        {QStringLiteral("\u2303"), QStringLiteral("Control")},
        {QStringLiteral("\u21E7"), QStringLiteral("Shift")},
        {QStringLiteral("\u21EA"), QStringLiteral("Caps Lock")},
        {QStringLiteral("\u21E5"), QStringLiteral("Tab")},
        {QStringLiteral("\u21A9"), QStringLiteral("Return")},
        {QStringLiteral("\u23CE"), QStringLiteral("Enter")},
        {QStringLiteral("\u232B"), QStringLiteral("Delete")},
        {QStringLiteral("\u2326"), QStringLiteral("Forward Delete")},
        {QStringLiteral("\u238B"), QStringLiteral("Escape")},
        {QStringLiteral("\u2190"), QStringLiteral("Left Arrow")},
        {QStringLiteral("\u2192"), QStringLiteral("Right Arrow")},
        {QStringLiteral("\u2191"), QStringLiteral("Up Arrow")},
        {QStringLiteral("\u2193"), QStringLiteral("Down Arrow")},
        {QStringLiteral(","), QStringLiteral("Comma")},
        {QStringLiteral("."), QStringLiteral("Period")},
        {QStringLiteral("/"), QStringLiteral("Slash")},
        {QStringLiteral(";"), QStringLiteral("Semicolon")},
        {QStringLiteral("'"), QStringLiteral("Quote")},
        {QStringLiteral("`"), QStringLiteral("Grave")},
        {QStringLiteral("["), QStringLiteral("Left Bracket")},
        {QStringLiteral("]"), QStringLiteral("Right Bracket")},
        {QStringLiteral("-"), QStringLiteral("Minus")},
        {QStringLiteral("="), QStringLiteral("Equals")},
        {QStringLiteral("\\"), QStringLiteral("Backslash")},
        {QStringLiteral("Space"), QStringLiteral("Space")},
        {QStringLiteral("\u2423"), QStringLiteral("Space")},
    };
    return words;
}

// The word joiner: invisible, and it keeps "[[" and "](" from ever standing together.
const QChar joiner(0x2060);

} // namespace

// Caps without an entry speak for themselves: the Control sign with a comma gives "Control Comma",
// with Q "Control Q".
QString spoken(const QStringList& caps) {
    QStringList words;
    for (const QString& cap : caps)
        words << capWords().value(cap, cap);
    return words.join(QLatin1Char(' '));
}

// Puts a joiner after each bracket, so brackets in plain text can't pass for the "[[" and "]]"
// markers that accessibleTitle strips.
QString escaped(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        out += c;
        if (c == QLatin1Char('[') || c == QLatin1Char(']')) out += joiner;
    }
    return out;
}

QString accessibleTitle(const Row& row) {
    if (!row.subtitle) return row.title;
    QString subtitle = *row.subtitle;
    subtitle.replace(QStringLiteral("[["), QString()).replace(QStringLiteral("]]"), QString());
    // Joiners go last: removed first, an escaped "[[" would close up and be stripped as a marker.
    subtitle.remove(joiner);
    return row.title + QStringLiteral(". ") + subtitle;
}

std::optional<QString> accessibleValue(const Row& row) {
    // A row's own spoken words win over its key caps or trailing text.
    if (row.spokenTrailing) return row.spokenTrailing;
    switch (row.trailing.kind) {
    case Trailing::Kind::keys:
        return spoken(row.trailing.caps);
    case Trailing::Kind::text:
        return row.trailing.text;
    case Trailing::Kind::none:
        break;
    }
    return std::nullopt;
}

void apply(const Row& row, QAction* action) {
    if (!action) return;
    const QVariant old = action->property(rowProperty);
    // An equal row stops here and spares the menus a new measuring; an action without a row yet
    // goes on.
    if (old.isValid() && old.value<Row>() == row) return;
    // The property comes before the text because setText already notifies the menus, which must
    // then find the new row.
    action->setProperty(rowProperty, QVariant::fromValue(row));
    action->setText(accessibleTitle(row));
    // The menus showing the action measure it again (a changed property alone tells them nothing).
    QActionEvent changed(QEvent::ActionChanged, action);
    for (QObject* shown : action->associatedObjects())
        QCoreApplication::sendEvent(shown, &changed);
}

std::optional<Row> rowOf(const QAction* action) {
    if (!action) return std::nullopt;
    const QVariant value = action->property(rowProperty);
    if (!value.isValid()) return std::nullopt;
    return value.value<Row>();
}

QString title(const QAction* action) {
    // The row's title comes without the subtitle, which apply has joined on in action->text().
    if (const std::optional<Row> row = rowOf(action)) return row->title;
    return action ? action->text() : QString();
}

RowMenu::RowMenu(QWidget* parent) : QMenu(parent) {}

const QAction* RowMenu::actionOf(const QStyleOption* option) {
    // Null when the style object is not an action, as with a plain QMenu's option.
    return option ? qobject_cast<const QAction*>(option->styleObject) : nullptr;
}

void RowMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
    // The base call goes first, since it sets styleObject to the menu and would overwrite the
    // action.
    QMenu::initStyleOption(option, action);
    // The row style finds the row through the action.
    option->styleObject = const_cast<QAction*>(action);
}

} // namespace MenuRows
