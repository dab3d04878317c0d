/*
 * Keeps the values of one update run; the setters go through assign(), which stays silent when the
 * value is the same, so a repeated value causes no redraw.
 */
#include "updates/UpdateSession.h"

#include "records/Branding.h"

UpdateSession::UpdateSession(QObject* parent) : QObject(parent), m_running(Branding::version()) {}

void UpdateSession::setStage(const Stage& stage) {
    assign(m_stage, stage);
}

void UpdateSession::setVersion(const QString& version) {
    assign(m_version, version);
}

void UpdateSession::setReleased(const std::optional<QDateTime>& released) {
    assign(m_released, released);
}

void UpdateSession::setNotes(const QList<ReleaseNotes::Section>& notes) {
    assign(m_notes, notes);
}

void UpdateSession::setNotesURL(const std::optional<QUrl>& url) {
    assign(m_notesURL, url);
}

void UpdateSession::setNotesFailed(bool failed) {
    assign(m_notesFailed, failed);
}

void UpdateSession::setReceived(quint64 bytes) {
    assign(m_received, bytes);
}

void UpdateSession::setExpected(quint64 bytes) {
    assign(m_expected, bytes);
}

void UpdateSession::setExtraction(double fraction) {
    assign(m_extraction, fraction);
}

// Capped because more bytes than announced may arrive: 5 of 10 gives 0.5, 12 of 10 gives 1. An
// expected size of 0 counts as unknown, which also avoids dividing by zero.
std::optional<double> UpdateSession::fraction() const {
    if (m_stage.kind == Stage::Kind::extracting) return m_extraction;
    if (m_stage.kind == Stage::Kind::downloading && m_expected != 0)
        return std::min(1.0, double(m_received) / double(m_expected));
    return std::nullopt;
}
