/*
 * Orders two version texts by cutting each into number and word parts and comparing the parts
 * pairwise until one pair differs. If the shared parts are equal, the leftover parts of the longer
 * text decide. The helpers are pure functions, and compare() ties them together.
 */
#include "updates/VersionComparison.h"

#include <QList>

namespace VersionComparison {

namespace {

struct Part {
    bool number = false;
    QString text; // a number without its leading zeros ("" for zero)
};

bool isSeparator(QChar c) {
    return c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('+') ||
           c.isSpace();
}

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// "1.0b10" becomes 1, "", b, 10: a part ends at a separator or where digits meet other characters.
// An empty text gives an empty list.
QList<Part> partsOf(const QString& version) {
    QList<Part> parts;
    qsizetype i = 0;
    while (i < version.size()) {
        const QChar c = version.at(i);
        if (isSeparator(c)) {
            ++i;
            continue;
        }
        const bool number = isDigit(c);
        qsizetype j = i;
        while (j < version.size() && !isSeparator(version.at(j)) && isDigit(version.at(j)) == number)
            ++j;
        QString text = version.mid(i, j - i);
        if (number) {
            qsizetype zeros = 0;
            while (zeros < text.size() && text.at(zeros) == QLatin1Char('0'))
                ++zeros;
            text = text.mid(zeros);
        }
        parts.append({number, text});
        i = j;
    }
    return parts;
}

Order ordered(int difference) {
    if (difference < 0) return Order::ascending;
    if (difference > 0) return Order::descending;
    return Order::same;
}

Order compareParts(const Part& a, const Part& b) {
    if (a.number && b.number) {
        // With leading zeros gone, more digits means a larger number, so 10 beats 9 without any
        // conversion that could overflow. Equal lengths compare correctly as text.
        if (a.text.size() != b.text.size()) return ordered(a.text.size() < b.text.size() ? -1 : 1);
        return ordered(a.text.compare(b.text));
    }
    if (a.number != b.number) return a.number ? Order::descending : Order::ascending;
    const int folded = a.text.compare(b.text, Qt::CaseInsensitive);
    // Case matters just as a tie-break, for words that are equal without it.
    return folded != 0 ? ordered(folded) : ordered(a.text.compare(b.text));
}

// What the parts of the longer version beyond the shorter one's end say of the longer one.
Order tail(const QList<Part>& longer, qsizetype from) {
    for (qsizetype i = from; i < longer.size(); ++i) {
        const Part& part = longer.at(i);
        if (!part.number) return Order::ascending; // a pre-release of the shorter version
        if (!part.text.isEmpty()) return Order::descending;
    }
    return Order::same;
}

Order reversed(Order order) {
    if (order == Order::ascending) return Order::descending;
    if (order == Order::descending) return Order::ascending;
    return Order::same;
}

} // namespace

Order compare(const QString& first, const QString& second) {
    const QList<Part> a = partsOf(first);
    const QList<Part> b = partsOf(second);
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const Order order = compareParts(a.at(i), b.at(i));
        if (order != Order::same) return order;
    }
    if (a.size() > common) return tail(a, common);
    // tail() speaks of the longer version as if it came first, so its answer is turned round when
    // the second is the longer.
    if (b.size() > common) return reversed(tail(b, common));
    return Order::same;
}

} // namespace VersionComparison
