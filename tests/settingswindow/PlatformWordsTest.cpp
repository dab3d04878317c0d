#include "deck/KeySentence.h"
#include "platform/PlatformWords.h"
#include "records/SettingsRecords.h"
#include "settings/DestinationsPane.h"
#include "model/HelpTopic.h"
#include "parts/PhotosPermissionRow.h"
#include "model/SettingsPane.h"

#include <gtest/gtest.h>

namespace {

// A text as it is drawn and spoken: key caps by their names, links by their titles.
QString said(const QString& markup) { return KeySentence::spoken(KeySentence::parse(markup)); }

// The settings window's own texts that are not laid out only in a page: the footer lines, the
// help pages (with the stock keys and with every capture turned off), the Destinations notes and
// the Photos permission row in every state.
TEST(SettingsTexts, NameNoForeignPiece) {
    QStringList texts;
    for (SettingsPane pane : SettingsPanes::allCases())
        texts << SettingsPanes::label(pane) << SettingsPanes::blurb(pane);
    for (HelpTopic topic : HelpTopics::allCases()) {
        texts << HelpTopics::title(topic);
        for (const QString& paragraph : HelpTopics::paragraphs(topic, MacShortcuts::Map{}))
            texts << said(paragraph);
    }
    for (DestinationKind kind : allCases<DestinationKind>())
        texts << said(DestinationsPane::note(kind));
    using Access = PhotosDestination::Access;
    for (Access access : {Access::granted, Access::limited, Access::denied, Access::restricted, Access::notAsked}) {
        const PhotosPermissionRow::State state = PhotosPermissionRow::state(access, "~/Pictures/Vantrel Photos");
        texts << state.status << state.detail << state.action.value_or(QString());
    }
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(PlatformWords::foreignWord(text), "");
    }
}

} // namespace
