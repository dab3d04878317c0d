#pragma once

#include "records/AppSettings.h"
#include "records/UpdateState.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AppModel;

// Shows the update window staged at a stage with sample content. For now a plain window naming
// the stage and the notes; the update window itself comes with the updater.
class UpdateDriver {
public:
    // "checking", "downloading", "installing", "failed", or a found update for any other name;
    // the notes file, when readable, supplies the notes.
    void preview(const QString& stage, const std::optional<QString>& notesFile);

private:
    QPointer<QWidget> m_window;
};

// The application's updater. No update feed is configured in this build, so there is never an
// updater: start() and the operations that need one do nothing.
class UpdateController {
public:
    UpdateDriver& driver() { return m_driver; }
    // Whether an updater was made.
    bool hasUpdater() const { return m_hasUpdater; }
    UpdateStatus status;
    // Given every new status.
    std::function<void(const UpdateStatus&)> onChange;

    // Makes and starts the updater when a feed is configured and there is none yet.
    void start();
    // The update feed address of the build; none here.
    static std::optional<QString> feedURL();

    void migrateCombinedSwitch(AppModel& model);
    void applyAutomation(const AppSettings& settings);
    void checkQuietly();
    void install();
    void readFeedQuietlyAfterLaunch();
    bool automaticChecks() const { return false; }
    void setAutomaticChecks(bool) {}

private:
    UpdateDriver m_driver;
    bool m_hasUpdater = false;
};
