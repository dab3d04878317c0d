#pragma once

#include "updates/UpdateSession.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <optional>

class DeckButton;
class DeckLabel;
class QLabel;
class QVBoxLayout;
class UpdateProgressBar;

// The update window: draws one UpdateSession at every stage of a run (the search, the offer with
// its release notes, the download, the unpacking, the installation, nothing newer, a failure) and
// calls the session's answers from its buttons. It follows the session on every change; its
// height follows the stage. The close button and the keys go to `onCloseButton`, which the update
// driver answers. Main thread.
class UpdateWindow : public QWidget {
    Q_OBJECT
public:
    explicit UpdateWindow(UpdateSession& session, QWidget* parent = nullptr);

    UpdateSession& session() const { return m_session; }
    // The window's close button; the driver decides what it means (the window stays unless the
    // answer hides it).
    std::function<void()> onCloseButton = [] {};

    static constexpr int windowWidth = 560;
    static constexpr int notesMaxHeight = 280;

    // ---- What the window says, by stage and session
    using Kind = UpdateSession::Stage::Kind;
    static QString kicker(Kind kind);
    static QString title(const UpdateSession& session);
    // "You have v1.0. This one came out Mar 4, 2025."; none in the stages without it.
    static std::optional<QString> releaseLine(const UpdateSession& session,
                                              const QLocale& locale = QLocale());
    // The sentence of checking, nothing newer and the failure's reassurance; empty otherwise.
    static QString sentence(Kind kind);
    static QString progressKicker(Kind kind);
    static QString progressLine(const UpdateSession& session);
    // The buttons of the footer, left to right (the "Release Notes" link is not one of them).
    static QStringList buttons(Kind kind);
    // The release day as "MMM d, yyyy" in New York time, in `locale`'s words.
    static QString day(const QDateTime& when, const QLocale& locale = QLocale());
    // Bytes as megabytes of 1,000,000 bytes with one decimal: "12.3 MB".
    static QString megabytes(quint64 bytes);
    // Whether a release-notes address may be offered as a link: https on the product's web site.
    static bool isOurs(const QUrl& address);
    // One release-notes item (Markdown whose only formatting is bold, other characters escaped)
    // as safe rich text: the text HTML-escaped, bold as <b>. An item that is not valid Markdown
    // is shown as its raw text.
    static QString itemHtml(const QString& markdown);
    // The frame moved and shortened into the visible part of its screen (the width stays).
    static QRect fitted(const QRect& frame, const QRect& visible);

    // Lets a wrapping kit text take every line it needs inside a box layout (the kit keeps texts
    // at one line's height there otherwise).
    static void letWrap(QWidget* text);

    // The notes' box: the list's own height up to 280, 280 before it is measured.
    static int notesBoxHeight(int measured);

    // For tests and the gallery: the buttons shown now, left to right, and the texts shown.
    QList<DeckButton*> shownButtons() const;
    DeckButton* releaseNotesLink() const { return m_releaseNotes; }
    DeckButton* readThemLink() const { return m_readThem; }
    UpdateProgressBar* progressBar() const { return m_bar; }
    QWidget* notesBox() const { return m_notesBox; }

protected:
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void follow();
    void rebuild();
    void refreshProgress();
    void fitHeight();
    QWidget* content(QWidget* parent);
    QWidget* notesArea(QWidget* parent);
    QWidget* progressCard(QWidget* parent);
    QWidget* footer(QWidget* parent);
    DeckButton* footerButton(const QString& title, QWidget* parent);
    void open(const QUrl& address);

    UpdateSession& m_session;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_body = nullptr;
    QString m_shape; // what the body was built from, apart from the progress counters
    DeckButton* m_default = nullptr;
    DeckButton* m_cancel = nullptr;
    QList<DeckButton*> m_buttons;
    DeckButton* m_releaseNotes = nullptr;
    DeckButton* m_readThem = nullptr;
    UpdateProgressBar* m_bar = nullptr;
    DeckLabel* m_progressLine = nullptr;
    QWidget* m_notesBox = nullptr;
};

// The progress bar of the window: a rounded track filled in the accent colour to a fraction, or,
// without one, a stripe that runs along it.
class UpdateProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit UpdateProgressBar(QWidget* parent = nullptr);
    void setFraction(std::optional<double> fraction);
    std::optional<double> fraction() const { return m_fraction; }
    QSize sizeHint() const override { return {200, 6}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void timerEvent(QTimerEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void runTimer();
    std::optional<double> m_fraction;
    int m_timer = 0;
    int m_phase = 30; // a still picture shows the stripe inside the track
};
