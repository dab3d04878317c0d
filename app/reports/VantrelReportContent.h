#pragma once

#include "reports/ReportProblem.h"
#include "reports/ReportSheetPhase.h"

#include <QObject>
#include <QString>

#include <memory>

// The application's report content for one report window: it turns the window's model into the plain
// inputs of the report sheet (its text, phase, flags and actions), places the text staged on the
// command line into an empty report, and keeps the copy buttons' "Copied" confirmation. It draws
// nothing; the sheet draws what it gives and calls its actions. Main thread only.
class VantrelReportContent : public QObject {
    Q_OBJECT

public:
    // How long a copy button shows "Copied".
    static constexpr qint64 copiedMs = 1500;

    explicit VantrelReportContent(std::shared_ptr<ReportProblem::Model> model, QObject* parent = nullptr);
    ~VantrelReportContent() override;

    const std::shared_ptr<ReportProblem::Model>& model() const { return m_model; }

    // ---- What the sheet shows
    QString text() const;
    void setText(const QString& text);
    ReportSheetPhase phase() const;
    bool canSend() const;
    bool sendingAllowed() const;
    void setSendingAllowed(bool allowed);
    // Writing, a support address and text that is not blank.
    bool canEmail() const;
    // The "Open the Report Page" button exists (the configuration has a fallback page).
    bool hasOpenPage() const;
    // A copy button shows "Copied".
    bool copied() const { return m_copied; }

    // ---- The sheet's actions
    void email();
    void send();
    void close();
    // Shows the saved or mailed file selected in Files, and says so over the sheet when nothing showed
    // it; nothing in other phases.
    void showFile();
    // Opens the fallback page in the browser (only a web address).
    void openPage();
    void back();
    // "Copy Report": the report on the clipboard, then "Copied" for a while.
    void copyReport();
    void tryAgain();
    // "Copy" on the sent screen: the identifier on the clipboard, then "Copied" for a while.
    void copyIdentifier();

    // The content came on screen: a staged text (Reports::reviewText) goes into an empty report, once.
    void appeared();

    // The sheet's phase for a model phase.
    static ReportSheetPhase phase(const ReportProblem::Phase& phase);

Q_SIGNALS:
    // Anything the sheet shows changed.
    void changed();

private:
    void confirmCopy();

    std::shared_ptr<ReportProblem::Model> m_model;
    bool m_copied = false;
    std::shared_ptr<bool> m_alive;
};
