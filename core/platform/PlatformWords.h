#pragma once

#include <QRegularExpression>
#include <QString>

#include <array>
#include <utility>

// The one table of platform words: where a text of the application names a piece of another
// desktop, Vantrel names the Linux piece instead. Event names, JSON keys, file names and stored
// values never go through it. Change a wording here and every text that uses it follows.
namespace PlatformWords {

// Whole phrases, longest first, so that a longer phrase wins over a shorter one inside it.
inline const std::array<std::pair<const char*, const char*>, 21> phrases{{
    {"Touch ID, an Apple Watch or the account password", "your password"},
    {"Touch ID, Apple Watch or password", "your password"},
    {"Show in Finder", "Show in Files"},
    {"in System Settings", "in the desktop's settings"},
    // The third screenshot key opens the desktop's screen recorder (GNOME's, Spectacle, the stock
    // recording key), not a toolbar.
    {"screenshot toolbar", "screen recorder"},
    {"for the toolbar", "for a recording"},
    {"Leaves This Mac", "Leaves This Computer"},
    {"This Mac's", "This computer's"},
    {"the Mac's", "the computer's"},
    {"The Mac", "The computer"},
    {"this Mac", "this computer"},
    {"This Mac", "This Computer"},
    {"Match Mac", "Match System"},
    {"the Mac", "the computer"},
    {"menu bar", "panel"},
    {"Menu bar", "Panel"},
    {"Keychain", "keyring"},
    {"toolbar", "recorder"},
    {"Finder", "Files"},
    {"macOS", "the system"},
    {"Dock", "taskbar"},
}};

// The key where a PC keyboard has Print Screen, spelt as one word wherever a text, a key cap or a
// menu names it.
inline const QString printScreen = QStringLiteral("PrintScreen");

// The words of the user-visible texts of the design kit.
inline const QString showInFiles = QStringLiteral("Show in Files");
inline const QString files = QStringLiteral("Files");

// The label of a key cap: Ctrl, Alt, Shift and Super for the four modifier symbols, and the words
// printed on a PC keyboard for the keys named by a symbol elsewhere (Esc, Tab, Return, Enter,
// Backspace, Delete); the arrows and any other label unchanged. The markup inside texts keeps the
// symbols; only the drawn and spoken caps change.
inline QString capLabel(const QString& label) {
    static const std::array<std::pair<const char16_t*, const char*>, 10> names{{
        {u"\u2303", "Ctrl"},
        {u"\u2325", "Alt"},
        {u"\u21E7", "Shift"},
        {u"\u2318", "Super"},
        {u"\u238B", "Esc"},
        {u"\u21E5", "Tab"},
        {u"\u21A9", "Return"},
        {u"\u2324", "Enter"},
        {u"\u232B", "Backspace"},
        {u"\u2326", "Delete"},
    }};
    for (const auto& [symbol, name] : names)
        if (label == QStringView(symbol)) return QString::fromLatin1(name);
    return label;
}

// A key combination as it is spoken: "⇧⌘4" reads "Shift+Super+4".
inline QString spokenCombo(const QStringList& caps) {
    QStringList words;
    for (const QString& cap : caps)
        words << capLabel(cap);
    return words.join(QLatin1Char('+'));
}

// A text with every phrase of the table replaced, each only where it stands as whole words.
inline QString say(const QString& text) {
    static const auto words = [] {
        std::array<std::pair<QRegularExpression, QString>, phrases.size()> compiled;
        for (std::size_t i = 0; i < phrases.size(); ++i)
            compiled[i] = {
                QRegularExpression(QStringLiteral("(?<![\\w])") +
                                   QRegularExpression::escape(QString::fromUtf8(phrases[i].first)) +
                                   QStringLiteral("(?![\\w])")),
                QString::fromUtf8(phrases[i].second)};
        return compiled;
    }();
    QString out = text;
    for (const auto& [word, to] : words)
        out.replace(word, to);
    return out;
}

// Words that name another desktop's pieces and have no place in a text shown on Linux: its
// devices and services, its folders under ~/Library, its settings and its key symbols. The
// markup inside texts keeps the key symbols ("[[⌘V]]"); only what is drawn or spoken must not.
inline const std::array<const char*, 20> foreignWords{{
    "iPhone", "iPad", "iCloud Photos", "Mac", "macOS", "Finder", "Keychain", "Touch ID", "Apple Watch",
    "System Preferences", "System Settings", "Privacy & Security", "menu bar", "Dock", "Library/",
    "Mobile Documents", "CloudStorage", "\u2318", "\u2325", "\u2303",
}};

// The first of foreignWords in `text` (each only where it stands as whole words), or an empty
// text. KDE's own settings program is named where Vantrel tells a KDE user where to look, so
// "System Settings" may be allowed by the caller for that text alone.
inline QString foreignWord(const QString& text) {
    static const auto words = [] {
        std::array<QRegularExpression, foreignWords.size()> compiled;
        for (std::size_t i = 0; i < foreignWords.size(); ++i) {
            const QString word = QString::fromUtf8(foreignWords[i]);
            const bool letters = word.front().isLetter();
            compiled[i] = QRegularExpression(letters ? QStringLiteral("(?<![\\w])") + QRegularExpression::escape(word) +
                                                           (word.back().isLetter() ? QStringLiteral("(?![\\w])") : QString())
                                                     : QRegularExpression::escape(word));
        }
        return compiled;
    }();
    for (std::size_t i = 0; i < words.size(); ++i)
        if (text.contains(words[i])) return QString::fromUtf8(foreignWords[i]);
    return {};
}

} // namespace PlatformWords
