/*
 * Turns the XML of an update feed into a list of releases and picks the one to offer. parse walks
 * the document with a streaming reader, hands each <item> to readItem and keeps those that can be
 * compared and downloaded. best then filters such a list by system requirements and running build,
 * with systemVersion supplying the text the requirements are compared with. Reading problems come
 * back as a sentence in Parsed and are not thrown.
 */
#include "updates/UpdateFeed.h"

#include "updates/VersionComparison.h"

#include <QSysInfo>
#include <QXmlStreamReader>

namespace UpdateFeed {

namespace {

bool isOurs(const QXmlStreamReader& reader) {
    return reader.namespaceUri() == xmlNamespace;
}

// An element of another namespace fails this test even when its local name fits, so a
// <media:title> does not replace the release's title.
bool isPlain(const QXmlStreamReader& reader, QLatin1String name) {
    return reader.namespaceUri().isEmpty() && reader.name() == name;
}

std::optional<QUrl> link(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // A relative address such as "notes.html" is valid to QUrl but has no scheme, so it is dropped
    // here.
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    return url;
}

// Makes a blank element count as absent: an empty minimumSystemVersion states no requirement.
std::optional<QString> present(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// Reads one <item>; the reader stands on its start and ends on its end.
UpdateItem readItem(QXmlStreamReader& reader) {
    UpdateItem item;
    while (reader.readNextStartElement()) {
        if (isOurs(reader)) {
            const QStringView name = reader.name();
            // Reads up to the element's end tag even when the name matches nothing below, so
            // unknown elements are passed over and the loop goes on with the next sibling.
            const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
            if (name == QLatin1String("version"))
                item.version = text.trimmed();
            else if (name == QLatin1String("shortVersionString"))
                item.displayVersion = text.trimmed();
            else if (name == QLatin1String("minimumSystemVersion"))
                item.minimumSystemVersion = present(text);
            else if (name == QLatin1String("maximumSystemVersion"))
                item.maximumSystemVersion = present(text);
            else if (name == QLatin1String("releaseNotesLink"))
                item.releaseNotesURL = link(text);
            else if (name == QLatin1String("fullReleaseNotesLink"))
                item.fullReleaseNotesURL = link(text);
        } else if (isPlain(reader, QLatin1String("title"))) {
            item.title = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        } else if (isPlain(reader, QLatin1String("description"))) {
            // Notes written as child elements instead of CDATA keep their text but lose their
            // tags.
            item.description = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (isPlain(reader, QLatin1String("pubDate"))) {
            const QDateTime date = QDateTime::fromString(
                reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed(), Qt::RFC2822Date);
            // A date that does not parse leaves the field unset; the item itself is kept.
            if (date.isValid()) item.date = date;
        } else if (isPlain(reader, QLatin1String("enclosure"))) {
            const QXmlStreamAttributes attributes = reader.attributes();
            if (const std::optional<QUrl> url = link(attributes.value(QLatin1String("url")).toString()))
                item.archiveURL = *url;
            bool ok = false;
            const qint64 length =
                attributes.value(QLatin1String("length")).toString().trimmed().toLongLong(&ok);
            // toLongLong gives 0 on failure, so `ok` is what separates a stated 0 from a missing
            // or unreadable length. "123456" is kept as it is, while "-5" and "abc" both become
            // -1.
            item.archiveLength = ok && length >= 0 ? length : -1;
            // Looked up by namespace address, so the feed may use any prefix, but a plain
            // edSignature attribute is not found.
            item.signature =
                attributes.value(xmlNamespace, QLatin1String("edSignature")).toString().trimmed();
            reader.skipCurrentElement();
        } else {
            reader.skipCurrentElement();
        }
    }
    if (item.displayVersion.isEmpty()) item.displayVersion = item.version;
    return item;
}

} // namespace

Parsed parse(const QByteArray& document) {
    Parsed parsed;
    // A document of exactly 1,000,000 bytes still passes.
    if (document.size() > maxBytes) {
        parsed.error = QStringLiteral("The update feed is larger than it may be.");
        return parsed;
    }
    QXmlStreamReader reader(document);
    bool sawRoot = false;
    while (!reader.atEnd()) {
        reader.readNext();
        // A document type stands ahead of the root element, so this return comes before any item
        // is read and no entity declared there reaches an item's text.
        if (reader.tokenType() == QXmlStreamReader::DTD) {
            parsed.error =
                QStringLiteral("The update feed declares a document type, which a feed never needs.");
            return {{}, parsed.error};
        }
        if (reader.tokenType() != QXmlStreamReader::StartElement) continue;
        // The first start element is the root and is judged once; everything after it is only
        // searched for items.
        if (!sawRoot) {
            sawRoot = true;
            if (!isPlain(reader, QLatin1String("rss"))) {
                parsed.error = QStringLiteral("The update feed is not an RSS document.");
                return parsed;
            }
            continue;
        }
        if (isPlain(reader, QLatin1String("item"))) {
            UpdateItem item = readItem(reader);
            // An item that fails here is skipped without making the whole feed an error.
            if (!item.version.isEmpty() && item.archiveURL.isValid() && !item.archiveURL.isEmpty())
                parsed.items.append(std::move(item));
        }
    }
    // The reader may fail after some items were already complete. They are cleared too, so a feed
    // cut off halfway offers nothing instead of a partial list.
    if (reader.hasError()) {
        parsed.error = QStringLiteral("The update feed could not be read (line %1: %2).")
                           .arg(reader.lineNumber())
                           .arg(reader.errorString());
        parsed.items.clear();
    } else if (!sawRoot) {
        parsed.error = QStringLiteral("The update feed is empty.");
    }
    return parsed;
}

bool minimumSystemMet(const UpdateItem& item, const QString& systemVersion) {
    if (!item.minimumSystemVersion) return true;
    if (systemVersion.isEmpty()) return false;
    // Fails only when the minimum sorts above the system: a minimum of "12" admits "12" and "13"
    // but not "11".
    return VersionComparison::compare(*item.minimumSystemVersion, systemVersion) !=
           VersionComparison::Order::descending;
}

bool maximumSystemMet(const UpdateItem& item, const QString& systemVersion) {
    if (!item.maximumSystemVersion) return true;
    if (systemVersion.isEmpty()) return false;
    // The arguments are the other way round from the minimum's, so the same test now bounds from
    // above: a maximum of "13" admits "13" but not "14".
    return VersionComparison::compare(systemVersion, *item.maximumSystemVersion) !=
           VersionComparison::Order::descending;
}

std::optional<UpdateItem> best(const QList<UpdateItem>& items, const QString& runningBuild,
                               const QString& systemVersion) {
    std::optional<UpdateItem> chosen;
    for (const UpdateItem& item : items) {
        if (!minimumSystemMet(item, systemVersion) || !maximumSystemMet(item, systemVersion)) continue;
        if (!VersionComparison::isNewer(item.version, runningBuild)) continue;
        // The strict comparison keeps the first of equal versions. With build 140 running and
        // items 141, 142 and 142, the choice moves from 141 to the first 142 and stays there.
        if (!chosen || VersionComparison::isNewer(item.version, chosen->version)) chosen = item;
    }
    return chosen;
}

QString systemVersion() {
    const QString version = QSysInfo::productVersion();
    // QSysInfo answers "unknown" when it cannot tell. Made empty, it takes the early returns of
    // the requirement checks instead of being compared as if it were a version.
    return version == QLatin1String("unknown") ? QString() : version;
}

} // namespace UpdateFeed
