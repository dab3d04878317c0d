#pragma once

#include "reports/ReportProblem.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <memory>

class AccentButton;
class DeckButton;
class DeckSwitch;
class QPlainTextEdit;
class QVBoxLayout;

// The report kit's own view of a model, for a configuration without content of its own: the writing
// screen (also while sending), then the sent, not sent, saved and mailed screens, in the kit's
// containers with the configuration's accent on the main buttons. Ctrl+Return sends while sending is
// possible, Escape closes, and Return presses the default button of the screens after writing. The
// editor takes the keyboard focus whenever the writing screen comes on screen. Main thread only.
class ReportView : public QWidget {
    Q_OBJECT

public:
    explicit ReportView(std::shared_ptr<ReportProblem::Model> model, QWidget* parent = nullptr);

    const std::shared_ptr<ReportProblem::Model>& model() const { return m_model; }

    static constexpr int viewWidth = 520;
    static constexpr int viewHeight = 400;

    // The lead sentence of the mailed screen: the support address, or "support" without one.
    static QString mailLead(const ReportProblem::Config& config);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void build();
    void buildWriting();
    void buildSent();
    void buildFailed();
    void buildSaved(bool mailed);
    void updateWriting();
    void focusEditor();
    void pressDefault();

    QWidget* head(const QString& title, const QString& symbol);
    QWidget* line(const QString& text, qreal size, bool secondary);
    DeckButton* plain(const QString& title, QWidget* parent);
    AccentButton* accent(const QString& title, QWidget* parent);

    std::shared_ptr<ReportProblem::Model> m_model;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_screen = nullptr;
    ReportProblem::Phase::Kind m_built = ReportProblem::Phase::Kind::writing;
    bool m_hasScreen = false;

    QPointer<QPlainTextEdit> m_editor;
    QPointer<DeckSwitch> m_consent;
    QPointer<AccentButton> m_emailAccent;
    QPointer<DeckButton> m_emailPlain;
    QPointer<AccentButton> m_send;
    QPointer<QAbstractButton> m_default;
};
