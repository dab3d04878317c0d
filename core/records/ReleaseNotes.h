#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Reduces a release-notes page to headed lists: every h2 starts a section, every li is an item.
// Items are Markdown whose only formatting is bold; everything else of the page is dropped.
// Pages of several megabytes, malformed ones included, are parsed in linear time.
namespace ReleaseNotes {

struct Section {
    QString heading;     // plain text
    QStringList items;   // Markdown: bold as "**", other Markdown characters escaped

    bool operator==(const Section&) const = default;
};

// The page's sections in page order; items before the first heading form a section with an empty
// heading. Never fails: a page without h2 and li elements gives no sections.
QList<Section> parse(const QString& html);

// The text of an element's inner HTML: b and strong become "**", other tags are removed, a few
// common entities are decoded and white space is collapsed and trimmed.
QString markdown(const QString& innerHtml);

} // namespace ReleaseNotes
