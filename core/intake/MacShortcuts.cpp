/*
 * Works out which keys take the screen, selection and toolbar captures, and puts them into words.
 * The stored hot-key dictionary is used when there is one, otherwise what the desktop reports. In
 * a map, a capture with an empty value is turned off, while an absent capture stands for its
 * default key; code that reads a map has to keep the two apart. Maps read here can then be
 * narrowed to the keys that the desktop does not lose, turned into text, or handed to KeyTakers
 * together with the screenshot programs.
 */
#include "intake/MacShortcuts.h"

#include "intake/DesktopShortcuts.h"
#include "intake/ScreenshotTools.h"
#include "platform/KeyTakers.h"
#include "platform/PreferencesDomain.h"

#include <QJsonArray>
#include <QVariant>

#include <cmath>

namespace MacShortcuts {

namespace {

constexpr quint64 stockModifiers = KeyCombo::shift | KeyCombo::command;

// The integer value of a JSON number, as the platform's numbers give it (a fraction is cut off).
// Nothing for anything that is not a number, and for numbers outside the 64-bit range, which
// cannot be converted.
std::optional<qint64> integerOf(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    // A number held as an integer is taken as it is, because a double would round large values
    // beyond 2^53.
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong || number.typeId() == QMetaType::Int)
        return number.toLongLong();
    const double d = value.toDouble();
    // 2^63 itself does not fit; every double below it does.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    // Cuts towards zero: 20.9 gives 20 and -0.5 gives 0.
    return qint64(std::trunc(d));
}

// The truth of an "enabled" flag, when it is a number (a stored boolean counts as the number 0 or 1).
std::optional<bool> truthOf(const QJsonValue& value) {
    if (value.isBool()) return value.toBool();
    if (!value.isDouble()) return std::nullopt;
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong || number.typeId() == QMetaType::Int)
        return number.toLongLong() != 0;
    // Not cut to an integer first: 0.5 counts as true, though integerOf would make it 0.
    return value.toDouble() != 0.0;
}

// The shortcut one entry describes, or nothing when the entry does not describe one.
std::optional<KeyCombo> comboOf(const QJsonObject& entry) {
    const QJsonValue value = entry.value(QStringLiteral("value"));
    if (!value.isObject()) return std::nullopt;
    const QJsonValue parameters = value.toObject().value(QStringLiteral("parameters"));
    if (!parameters.isArray()) return std::nullopt;
    const QJsonArray list = parameters.toArray();
    if (list.size() < 3) return std::nullopt;
    // The first element is not read; the key code is the second and the modifiers the third.
    const std::optional<qint64> keyCode = integerOf(list.at(1));
    const std::optional<qint64> modifiers = integerOf(list.at(2));
    if (!keyCode || !modifiers) return std::nullopt;
    // Checked before narrowing, as a key code of 65536 would otherwise wrap to 0 and pass for
    // another key.
    if (*keyCode < 0 || *keyCode >= 0x10000 || *modifiers < 0) return std::nullopt;
    return KeyCombo(quint16(*keyCode), quint64(*modifiers));
}

} // namespace

QList<Capture> allCases() {
    return {Capture::screen, Capture::selection, Capture::toolbar};
}

// Compares with the known cases instead of casting, so an unknown number gives nothing rather than
// a Capture that has no default.
std::optional<Capture> fromRawValue(int raw) {
    for (const Capture capture : allCases())
        if (int(capture) == raw) return capture;
    return std::nullopt;
}

// Needs an entry for each capture in allCases, because callers use at(), which throws on a missing
// one. Built on the first call and shared from then on.
const std::map<Capture, KeyCombo>& defaults() {
    static const std::map<Capture, KeyCombo> stock{
        {Capture::screen, KeyCombo(20, stockModifiers)},
        {Capture::selection, KeyCombo(21, stockModifiers)},
        {Capture::toolbar, KeyCombo(23, stockModifiers)},
    };
    return stock;
}

namespace {

// The symbolic hot-key dictionary, when the preference holds one.
std::optional<QJsonObject> storedHotKeys() {
    // A stored value that is not an object counts as none, which sends the callers to the
    // desktop's shortcuts.
    const std::optional<QJsonValue> value = PreferencesDomain::current().copyValue(hotKeysKey, domainName);
    if (!value || !value->isObject()) return std::nullopt;
    return value->toObject();
}

} // namespace

Map read() {
    return readWithWindow().map;
}

// With a stored dictionary, captures it does not mention still count with their default keys,
// because parse fills them in; those turned off are left out.
QList<KeyCombo> held() {
    if (const std::optional<QJsonObject> hotKeys = storedHotKeys()) {
        QList<KeyCombo> combos;
        for (const auto& [capture, combo] : parse(*hotKeys))
            if (combo) combos << *combo;
        return combos;
    }
    return DesktopShortcuts::read().held;
}

// Only the desktop's shortcuts can bring a window key; a stored dictionary leaves it empty.
Shortcuts readWithWindow() {
    if (const std::optional<QJsonObject> hotKeys = storedHotKeys()) return {parse(*hotKeys), std::nullopt};
    const DesktopShortcuts::Keys keys = DesktopShortcuts::read();
    return {keys.map, keys.window};
}

// Gives each capture a value: the default key when its entry is missing or unreadable, empty when
// the entry is turned off, and otherwise the key described.
Map parse(const QJsonObject& hotKeys) {
    Map map;
    for (const Capture capture : allCases()) {
        const KeyCombo stock = defaults().at(capture);
        const QJsonValue entry = hotKeys.value(QString::number(int(capture)));
        if (!entry.isObject()) {
            map[capture] = stock;
            continue;
        }
        const QJsonObject fields = entry.toObject();
        // An empty optional does not equal false, so a flag that is missing or not a number leaves
        // the shortcut on.
        if (truthOf(fields.value(QStringLiteral("enabled"))) == false) {
            map[capture] = std::nullopt;
            continue;
        }
        map[capture] = comboOf(fields).value_or(stock);
    }
    return map;
}

std::optional<QString> caps(Capture capture, const Map& map) {
    KeyCombo combo = defaults().at(capture);
    if (const auto it = map.find(capture); it != map.end()) {
        if (!it->second) return std::nullopt;
        combo = *it->second;
    }
    return QStringLiteral("[[") + combo.parts().join(QString()) + QStringLiteral("]]");
}

Map caught(const Map& map, const DesktopTraits& desktop) {
    Map out = map;
    // Done before the loop, which then finds the toolbar turned off and passes over it.
    if (!desktop.toolbarKeyCaught()) out[Capture::toolbar] = std::nullopt;
    for (const Capture capture : allCases()) {
        const auto it = out.find(capture);
        const KeyCombo combo = it == out.end() ? defaults().at(capture) : it->second.value_or(KeyCombo());
        // A capture that is turned off has only a placeholder combo here, so its value is tested
        // before the desktop is asked. An absent one is judged by its default key, and stays
        // absent unless that key is lost.
        if ((it == out.end() || it->second) && desktop.lost(combo)) out[capture] = std::nullopt;
    }
    return out;
}

std::optional<KeyCombo> caught(const std::optional<KeyCombo>& window, const DesktopTraits& desktop) {
    if (window && desktop.lost(*window)) return std::nullopt;
    return window;
}

// A toolbar key that is turned off does not count against recordings; only a lost one does. The
// map has to be one not yet narrowed by caught, which turns a lost key into an empty value that
// passes here.
bool recordingsCaught(const Map& map, const DesktopTraits& desktop) {
    if (!desktop.recordingsCaught()) return false;
    const auto it = map.find(Capture::toolbar);
    const std::optional<KeyCombo> key = it == map.end() ? std::optional<KeyCombo>(defaults().at(Capture::toolbar))
                                                        : it->second;
    return !key || !desktop.lost(*key);
}

void lookWhoAnswers() {
    const Shortcuts shortcuts = readWithWindow();
    QList<KeyCombo> keys;
    for (const Capture capture : allCases()) {
        const auto it = shortcuts.map.find(capture);
        if (it == shortcuts.map.end())
            keys << defaults().at(capture);
        else if (it->second)
            keys << *it->second;
        // The window key follows the selection key, the order trio writes them in, and is added
        // even when the selection is turned off.
        if (capture == Capture::selection && shortcuts.window) keys << *shortcuts.window;
    }
    KeyTakers::shared().look(keys, ScreenshotTools::programs());
}

QString trio(const Map& map, const std::optional<KeyCombo>& window) {
    QStringList tokens;
    for (const Capture capture : allCases()) {
        if (const std::optional<QString> token = caps(capture, map)) tokens << *token;
        if (capture == Capture::selection && window)
            tokens << QStringLiteral("[[") + window->parts().join(QString()) + QStringLiteral("]]");
    }
    if (tokens.isEmpty())
        return QStringLiteral(
            "the computer's screenshot shortcuts (all turned off in the desktop's settings)");
    if (tokens.size() == 1) return tokens.first();
    // Taken off the list first, so that the commas join only the rest: three tokens A, B and C
    // become "A, B and C", and two become "A and B".
    const QString last = tokens.takeLast();
    return tokens.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

} // namespace MacShortcuts
