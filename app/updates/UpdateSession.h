#pragma once

#include "records/ReleaseNotes.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The state of one update run as the update window shows it: the stage, the offered version and
// its notes, the progress counters, and the five answers the window's buttons give. Written by the
// update driver; every change emits changed(). Main thread.
class UpdateSession : public QObject {
    Q_OBJECT
public:
    struct Stage {
        enum class Kind { checking, found, downloading, extracting, installing, upToDate, failed };
        Kind kind = Kind::checking;
        QString sentence; // the failure shown; only for failed

        static Stage of(Kind kind) { return {kind, {}}; }
        static Stage failed(QString sentence) { return {Kind::failed, std::move(sentence)}; }
        bool operator==(const Stage& other) const {
            return kind == other.kind && (kind != Kind::failed || sentence == other.sentence);
        }
    };

    explicit UpdateSession(QObject* parent = nullptr);

    const Stage& stage() const { return m_stage; }
    void setStage(const Stage& stage);
    void setStage(Stage::Kind kind) { setStage(Stage::of(kind)); }
    const QString& version() const { return m_version; }
    void setVersion(const QString& version);
    // The running application's version, fixed when the session is made.
    const QString& running() const { return m_running; }
    const std::optional<QDateTime>& released() const { return m_released; }
    void setReleased(const std::optional<QDateTime>& released);
    const QList<ReleaseNotes::Section>& notes() const { return m_notes; }
    void setNotes(const QList<ReleaseNotes::Section>& notes);
    const std::optional<QUrl>& notesURL() const { return m_notesURL; }
    void setNotesURL(const std::optional<QUrl>& url);
    bool notesFailed() const { return m_notesFailed; }
    void setNotesFailed(bool failed);
    quint64 received() const { return m_received; }
    void setReceived(quint64 bytes);
    quint64 expected() const { return m_expected; }
    void setExpected(quint64 bytes);
    double extraction() const { return m_extraction; }
    void setExtraction(double fraction);

    // The progress shown: the unpacking's while extracting, received of expected (at most 1) while
    // downloading with a known size; none otherwise (a bar without a known end).
    std::optional<double> fraction() const;

    std::function<void()> onInstall = [] {};
    std::function<void()> onLater = [] {};
    std::function<void()> onCancel = [] {};
    std::function<void()> onClose = [] {};
    std::function<void()> onRetry = [] {};

Q_SIGNALS:
    void changed();

private:
    template <class T> void assign(T& field, const T& value) {
        if (field == value) return;
        field = value;
        Q_EMIT changed();
    }

    Stage m_stage;
    QString m_version;
    QString m_running;
    std::optional<QDateTime> m_released;
    QList<ReleaseNotes::Section> m_notes;
    std::optional<QUrl> m_notesURL;
    bool m_notesFailed = false;
    quint64 m_received = 0;
    quint64 m_expected = 0;
    double m_extraction = 0;
};
