#include "reports/ReportEditor.h"

#include "reports/ReportProblem.h"

#include <QLocale>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>

ReportEditor::ReportEditor(QWidget* parent) : QPlainTextEdit(parent) {
    connect(document(), &QTextDocument::contentsChange, this, &ReportEditor::changed);
    // A new text set from outside starts without a cut of its own.
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        if (document()->isEmpty()) m_cut = false;
    });
}

QString ReportEditor::boundLine() const {
    const QString limit = QLocale(QLocale::English, QLocale::UnitedStates).toString(qlonglong(ReportProblem::textLimit));
    if (m_cut) return QStringLiteral("Cut to %1 characters: the rest was left out.").arg(limit);
    return QStringLiteral("Up to %1 characters.").arg(limit);
}

void ReportEditor::markCut() {
    m_cut = true;
    Q_EMIT cut();
}

void ReportEditor::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText() || isReadOnly()) return;
    const QTextCursor cursor = textCursor();
    const qsizetype length = document()->characterCount() - 1; // without the closing paragraph mark
    const qsizetype selected = cursor.selectionEnd() - cursor.selectionStart();
    const qsizetype room = qMax<qsizetype>(0, ReportProblem::textLimit - (length - selected));
    const QString text = source->text();
    const QString fitting = ReportProblem::bounded(text, room);
    if (fitting.size() < text.size()) markCut();
    if (fitting.isEmpty() && selected == 0) return;
    QTextCursor inserting = textCursor();
    inserting.insertText(fitting);
    setTextCursor(inserting);
    ensureCursorVisible();
}

// Whatever went past the limit by another way (typing, an input method, setPlainText) is taken off
// the end of what was just added.
void ReportEditor::changed(int position, int, int added) {
    if (m_trimming || added <= 0) return;
    const qsizetype excess = document()->characterCount() - 1 - ReportProblem::textLimit;
    if (excess <= 0) return;
    const qsizetype end = qsizetype(position) + added;
    // From the last boundary between characters as a reader sees them, at or before the excess.
    const qsizetype from = ReportProblem::bounded(toPlainText(), qMax<qsizetype>(position, end - excess)).size();
    QTextCursor trim(document());
    trim.setPosition(int(from));
    trim.setPosition(int(end), QTextCursor::KeepAnchor);
    m_trimming = true;
    trim.removeSelectedText();
    m_trimming = false;
    markCut();
}
