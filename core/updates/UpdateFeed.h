#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One offered release of the update feed.
struct UpdateItem {
    QString title;
    QString version;        // the build that the comparison uses ("142")
    QString displayVersion; // the version shown to people ("1.4"); the build when the feed has none
    std::optional<QDateTime> date;
    QString description; // HTML release notes carried in the feed; may be empty
    std::optional<QString> minimumSystemVersion;
    std::optional<QString> maximumSystemVersion;
    std::optional<QUrl> releaseNotesURL;
    std::optional<QUrl> fullReleaseNotesURL;
    QUrl archiveURL;
    qint64 archiveLength = -1; // bytes; -1 when the feed gives none
    QString signature;         // base64 Ed25519 signature of the archive; empty when the feed gives none

    bool operator==(const UpdateItem&) const = default;
};

// The update feed: an RSS 2.0 document whose items describe releases in the namespace below.
//
//   <rss version="2.0" xmlns:vantrel="https://vantrel.orvane.com/xml/update">
//    <channel>
//     <item>
//      <title>Vantrel 1.4</title>
//      <pubDate>Tue, 03 Mar 2026 10:00:00 +0000</pubDate>
//      <vantrel:version>142</vantrel:version>
//      <vantrel:shortVersionString>1.4</vantrel:shortVersionString>
//      <vantrel:minimumSystemVersion>12</vantrel:minimumSystemVersion>
//      <vantrel:maximumSystemVersion>13</vantrel:maximumSystemVersion>
//      <vantrel:releaseNotesLink>https://…/Vantrel-1.4.html</vantrel:releaseNotesLink>
//      <vantrel:fullReleaseNotesLink>https://…/history.html</vantrel:fullReleaseNotesLink>
//      <description><![CDATA[<h2>New</h2><ul><li>…</li></ul>]]></description>
//      <enclosure url="https://…/Vantrel-1.4.tar.xz" length="123456" type="application/x-xz"
//                 vantrel:edSignature="…base64…"/>
//     </item>
//    </channel>
//   </rss>
//
// The system versions are those of the operating system (its os-release VERSION_ID), compared with
// the standard version comparison.
namespace UpdateFeed {

inline const QString xmlNamespace = QStringLiteral("https://vantrel.orvane.com/xml/update");
// A feed larger than this is not read.
inline constexpr qint64 maxBytes = 1'000'000;

struct Parsed {
    QList<UpdateItem> items; // in feed order
    QString error;           // empty when the document was read; else why it could not be
};

// Reads a feed. Items without a version or without an enclosure address are left out; a document
// that is not well-formed XML or whose root is not <rss> gives an error and no items.
Parsed parse(const QByteArray& document);

// Whether the item's system requirements hold for `systemVersion` (empty: unknown, which meets no
// requirement but meets an item that states none).
bool minimumSystemMet(const UpdateItem& item, const QString& systemVersion);
bool maximumSystemMet(const UpdateItem& item, const QString& systemVersion);

// The best update for a running build: among the items whose both requirements hold and whose
// version is newer than `runningBuild`, the newest; of equal versions the earlier in the list.
std::optional<UpdateItem> best(const QList<UpdateItem>& items, const QString& runningBuild,
                               const QString& systemVersion);

// The operating system's version as the requirements read it; empty when unknown.
QString systemVersion();

} // namespace UpdateFeed
