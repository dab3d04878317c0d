#include "records/ReleaseNotes.h"

#include "records/TextReplace.h"

#include <QRegularExpression>

#include <functional>
#include <utility>

namespace ReleaseNotes {

namespace {

// The tag patterns below all end with ">", so no match lies past the text's last ">". Leaving that
// tail out keeps the engine from scanning it again from every "<" in it, which on a long text
// without a closing ">" would take quadratic time.
QString replaceTags(const QString& text, const QRegularExpression& pattern, const QString& with) {
    const qsizetype last = text.lastIndexOf(QLatin1Char('>'));
    if (last < 0) return text;
    QString head = text.left(last + 1);
    head.replace(pattern, with);
    head.append(QStringView(text).mid(last + 1));
    return head;
}

bool isWordChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

char16_t lowerAscii(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') ? char16_t(u + ('a' - 'A')) : u;
}

// The element name ("h2" or "li", any letter case) at `at`, or nothing.
QLatin1String elementAt(QStringView text, qsizetype at) {
    if (at + 2 > text.size()) return {};
    const char16_t a = lowerAscii(text.at(at)), b = lowerAscii(text.at(at + 1));
    if (a == 'h' && b == '2') return QLatin1String("h2");
    if (a == 'l' && b == 'i') return QLatin1String("li");
    return {};
}

// Finds the first position at or after a rising sequence of starting points where `found` holds.
// Because the starting points only grow, every character is examined at most once overall.
class ForwardSearch {
public:
    ForwardSearch(QStringView text, std::function<qsizetype(QStringView, qsizetype)> find)
        : m_text(text), m_find(std::move(find)) {}

    // -1 when there is none at or after `from` (and so none after any later starting point).
    qsizetype from(qsizetype from) {
        if (m_exhausted) return -1;
        if (m_found < from) {
            m_found = m_find(m_text, from);
            if (m_found < 0) m_exhausted = true;
        }
        return m_found;
    }

private:
    QStringView m_text;
    std::function<qsizetype(QStringView, qsizetype)> m_find;
    qsizetype m_found = -1;
    bool m_exhausted = false;
};

qsizetype findClosing(QStringView text, qsizetype from, QLatin1String name) {
    for (qsizetype at = text.indexOf(QLatin1String("</"), from); at >= 0; at = text.indexOf(QLatin1String("</"), at + 1)) {
        if (at + 5 <= text.size() && elementAt(text, at + 2) == name && text.at(at + 4) == QLatin1Char('>')) return at;
    }
    return -1;
}

// An item's Markdown: bold ("**") kept, every other character that Markdown would read escaped with
// a backslash. One pass, equal to marking "**" (left to right), escaping "\\", "`", "*", "_", "[",
// "]", "<", "~" and turning the marks back into "**" (a U+0001 already in the text included).
QString item(const QString& text) {
    static const QString escaped = QStringLiteral("\\`*_[]<~");
    QString out;
    out.reserve(text.size() + text.size() / 8 + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('*') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('*')) {
            out += QLatin1String("**");
            ++i;
        } else if (c == QChar(0x0001)) {
            out += QLatin1String("**");
        } else {
            if (escaped.contains(c)) out += QLatin1Char('\\');
            out += c;
        }
    }
    return out;
}

} // namespace

QString markdown(const QString& innerHtml) {
    static const QRegularExpression openBold(QStringLiteral(R"(<\s*(b|strong)\b[^>]*>)"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression closeBold(QStringLiteral(R"(<\s*/\s*(b|strong)\s*>)"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression anyTag(QStringLiteral("<[^>]+>"));
    static const QRegularExpression space(QStringLiteral(R"(\s+)"), QRegularExpression::UseUnicodePropertiesOption);

    const QString bold = QStringLiteral("**");
    QString text = replaceTags(innerHtml, openBold, bold);
    text = replaceTags(text, closeBold, bold);
    text = replaceTags(text, anyTag, QString());

    static const std::pair<QString, QString> entities[] = {
        {QStringLiteral("&amp;"), QStringLiteral("&")},
        {QStringLiteral("&lt;"), QStringLiteral("<")},
        {QStringLiteral("&gt;"), QStringLiteral(">")},
        {QStringLiteral("&quot;"), QStringLiteral("\"")},
        {QStringLiteral("&#39;"), QStringLiteral("'")},
        {QStringLiteral("&rsquo;"), QStringLiteral("\u2019")},
        {QStringLiteral("&lsquo;"), QStringLiteral("\u2018")},
        {QStringLiteral("&ldquo;"), QStringLiteral("\u201C")},
        {QStringLiteral("&rdquo;"), QStringLiteral("\u201D")},
        {QStringLiteral("&hellip;"), QStringLiteral("\u2026")},
        {QStringLiteral("&nbsp;"), QStringLiteral(" ")},
    };
    for (const auto& [entity, character] : entities) text = TextReplace::all(text, entity, character);

    text.replace(space, QStringLiteral(" "));
    return text.trimmed();
}

QList<Section> parse(const QString& html) {
    // An h2 or li element (any letter case, any attributes) up to the nearest closing tag of its name.
    static const QRegularExpression element(QStringLiteral(R"(<(h2|li)\b[^>]*>(.*?)</\1>)"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::DotMatchesEverythingOption);
    QList<Section> sections;
    if (!element.isValid()) return sections;

    const qsizetype body = html.indexOf(QLatin1String("<body"), 0, Qt::CaseInsensitive);
    const QString page = body >= 0 ? html.mid(body) : html;
    const QStringView view(page);

    // The expression is only tried where a linear pre-scan shows it matches: an element name after
    // "<", a ">" after it and a closing tag after that. Where any of these is missing the expression
    // cannot match, and trying it there would scan the rest of the page once per "<" in it.
    ForwardSearch nextGt(view, [](QStringView t, qsizetype from) { return t.indexOf(QLatin1Char('>'), from); });
    ForwardSearch nextLi(view, [](QStringView t, qsizetype from) { return findClosing(t, from, QLatin1String("li")); });
    ForwardSearch nextH2(view, [](QStringView t, qsizetype from) { return findClosing(t, from, QLatin1String("h2")); });

    QString heading;
    QStringList items;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype lt = view.indexOf(QLatin1Char('<'), pos);
        if (lt < 0) break;
        pos = lt + 1;
        const QLatin1String name = elementAt(view, lt + 1);
        if (name.isEmpty() || (lt + 3 < view.size() && isWordChar(view.at(lt + 3)))) continue;
        const qsizetype gt = nextGt.from(lt + 3);
        if (gt < 0) break;   // no ">" anywhere after this point: nothing further can match
        const qsizetype close = (name == QLatin1String("li") ? nextLi : nextH2).from(gt + 1);
        if (close < 0) continue;

        // Matched on the element's own stretch of the page: the engine checks the text it is given
        // for valid UTF-16 at every call, which on the whole page would cost a pass per element.
        // The pre-scan has found exactly what the expression matches here; when the engine gives up
        // on an element longer than its match limit, the pre-scan's bounds stand in for its groups.
        const qsizetype end = close + 5;
        const QRegularExpressionMatch match = element.match(view.mid(lt, end - lt), 0, QRegularExpression::NormalMatch,
                                                            QRegularExpression::AnchorAtOffsetMatchOption);
        const bool matched = match.hasMatch() && match.capturedLength(0) == end - lt;
        const bool isHeading = name == QLatin1String("h2");
        const QString inner = matched ? match.captured(2) : view.mid(gt + 1, close - gt - 1).toString();
        pos = end;

        const QString text = markdown(inner);
        if (text.isEmpty()) continue;
        if (isHeading) {
            if (!heading.isEmpty() || !items.isEmpty()) sections.append({heading, items});
            heading = TextReplace::all(text, u"**", u"");
            items.clear();
        } else {
            items.append(item(text));
        }
    }
    if (!heading.isEmpty() || !items.isEmpty()) sections.append({heading, items});
    return sections;
}

} // namespace ReleaseNotes
