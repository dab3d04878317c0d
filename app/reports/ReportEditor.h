#pragma once

#include <QPlainTextEdit>

// The editor of a report's text, bounded to ReportProblem::textLimit characters. A paste or a drop
// is cut to the room left before it reaches the editor, so a page of megabytes never gets laid
// out; anything else that would go past the limit (typing, an input method) is cut right after.
// wasCut() tells that something was left out since the text was last set.
class ReportEditor final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ReportEditor(QWidget* parent = nullptr);

    // The line the window shows under the editor: the limit, or what became of a longer paste.
    QString boundLine() const;
    bool wasCut() const { return m_cut; }

Q_SIGNALS:
    // Something typed, pasted or dropped did not fit and was left out.
    void cut();

protected:
    void insertFromMimeData(const QMimeData* source) override;

private:
    void changed(int position, int removed, int added);
    void markCut();

    bool m_cut = false;
    bool m_trimming = false;
};
