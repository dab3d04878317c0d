#pragma once

#include "deck/DeckAccessible.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class DeckLabel;
class Workspace;

// One file or folder location shown read-only in a recessed well: a folder or document symbol and
// the path with the home folder written "~", cut in the middle when too long.
class PathWell : public QWidget, public DeckAccessibleControl {
    Q_OBJECT
public:
    explicit PathWell(const QString& path, QWidget* parent = nullptr);

    // Whether a location shows as a folder: an application bundle (".app") never does; something
    // that exists does when it is a directory; a location that does not exist does when its path
    // ends with a separator.
    static bool isFolder(const QString& path);
    // The path with the home folder written "~" (only the home folder itself or what lies inside).
    static QString abbreviated(const QString& path, const QString& home);
    static QString abbreviated(const QString& path);

    QString path() const { return m_path; }
    void setPath(const QString& path);
    // The path as it is drawn at the current width.
    QString shownPath() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
    QString accessibleValue() const override { return abbreviated(m_path); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_path;
};

// A path well above a row of buttons at the trailing edge: an optional main action (primary), an
// optional "Change…" and always "Show in Files"; under them a line when nothing could show it.
class PathLine : public QWidget {
    Q_OBJECT
public:
    struct Action {
        QString title;
        std::function<void()> run;
    };

    PathLine(const QString& path, std::function<void()> onChange = {},
             std::optional<Action> action = std::nullopt, QWidget* parent = nullptr);

    PathWell* well() const { return m_well; }
    QList<QWidget*> buttons() const { return m_buttons; }
    // The line under the buttons that says when nothing could show the location (hidden until then).
    DeckLabel* notice() const { return m_notice; }
    // Where "Show in Files" opens a folder when no file manager answers (the desktop's by default).
    void setWorkspace(Workspace* workspace) { m_workspace = workspace; }

private:
    void reveal();

    PathWell* m_well;
    QList<QWidget*> m_buttons;
    DeckLabel* m_notice = nullptr;
    Workspace* m_workspace = nullptr;
};
