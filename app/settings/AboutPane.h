#pragma once

#include "records/SettingsRecords.h"

#include <QPointer>
#include <QWidget>

class AppModel;
class DeckLabel;
class KeySentence;

// The settings window's About page: what Vantrel is, its updates card, which requests leave this
// computer, the way to report a problem, and where its data lives. It keeps no state of its own: the
// Recent detail and the last row follow the model's settings as they change.
class AboutPane : public QWidget {
    Q_OBJECT
public:
    // With no model, the application's own (AppModel::shared()).
    explicit AboutPane(QWidget* parent = nullptr, AppModel* model = nullptr);

    // The detail of the "Recent shots" entry for these settings.
    static QString recentDetail(KeepMode mode, qint64 keepRecentDays);
    // The detail of the "Before you delete" row for the previous screenshot folder's label.
    static QString deleteDetail(const QString& previousLocationLabel);

private:
    QWidget* whatLeaves();
    void follow();

    QPointer<AppModel> m_model;
    DeckLabel* m_recent = nullptr;
    DeckLabel* m_delete = nullptr;
    KeySentence* m_leavesNote = nullptr;
    QList<QPointer<QWidget>> m_updateRows; // the rows about updates, hidden while this copy has none
};
