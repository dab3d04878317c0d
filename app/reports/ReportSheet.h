#pragma once

#include "reports/ReportProblem.h"
#include "reports/ReportSheetPhase.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class DeckButton;
class DeckLabel;
class DeckSwitch;
class QPlainTextEdit;
class QShortcut;
class QVBoxLayout;
class VantrelReportContent;

// The application's problem-report sheet: under a masthead in the board colour it draws one screen
// per phase (writing, also while sending; sent; ready to email; saved on the Desktop; not sent) from
// the design kit's containers and buttons. It shows what its content gives and calls the content's
// actions; it holds nothing of the report itself. Ctrl+Return sends from the writing screen, Escape
// closes, and Return presses the default button of the other screens. The writing screen has the
// full height; the others are as tall as what they show, so no empty band sits above their buttons.
// Main thread only.
class ReportSheet : public QWidget {
    Q_OBJECT

public:
    // The sheet over `content` (which it takes as its child).
    explicit ReportSheet(VantrelReportContent* content, QWidget* parent = nullptr);

    // A sheet with its own content for a report window's model: the configuration's `content`.
    static QWidget* make(const std::shared_ptr<ReportProblem::Model>& model);
    // The line under Send while it cannot be pressed on the writing screen; empty when it can.
    static QString whySendIsOff(bool writing, bool sendingAllowed, bool hasText);

    VantrelReportContent* content() const { return m_content; }
    // The screen on show now: the phase it was built for (writing stands for sending too).
    ReportSheetPhase::Kind screen() const { return m_screen; }

    static constexpr int sheetWidth = 580;
    static constexpr int sheetHeight = 520;
    static constexpr int mastheadHeight = 38;
    // The least height of the writing screen's text well.
    static constexpr int wellLeast = 72;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void build();
    void buildWriting();
    void buildSent(const ReportSheetPhase& phase);
    void buildEmailed(const ReportSheetPhase& phase);
    void buildSaved(const ReportSheetPhase& phase);
    void buildFailed(const ReportSheetPhase& phase);
    void updateWriting();
    void styleMainButtons(bool sendPrimary, bool emailPrimary);
    void fitHeight();
    void defaultAction();

    // Screen helpers.
    QWidget* head(const QString& title);
    QWidget* note(const QString& text);
    QWidget* readout(const QString& value, const QString& name);
    DeckButton* button(const QString& title, bool primary, bool column,
                       void (VantrelReportContent::*action)(), std::optional<qreal> width = std::nullopt);

    VantrelReportContent* m_content;
    QWidget* m_area = nullptr;
    QVBoxLayout* m_areaLayout = nullptr;
    ReportSheetPhase::Kind m_screen = ReportSheetPhase::Kind::writing;
    bool m_built = false;
    ReportSheetPhase m_shown; // the phase the screen was last drawn for
    bool m_appeared = false;

    // The writing screen's live parts.
    QPointer<QPlainTextEdit> m_editor;
    QPointer<DeckSwitch> m_consent;
    QPointer<QWidget> m_buttonRow;
    QPointer<DeckButton> m_email;
    QPointer<DeckButton> m_send;
    QPointer<DeckLabel> m_sendWhy;
    QPointer<QWidget> m_spinner;
    // The copy button of the sent or not-sent screen, and its resting label.
    QPointer<DeckButton> m_copy;
    QString m_copyLabel;
    // The button Return presses on the screens other than writing.
    QPointer<DeckButton> m_default;
    QShortcut* m_sendKeys = nullptr;
    QShortcut* m_sendKeysPad = nullptr;
    QList<QShortcut*> m_defaultKeys;
};
