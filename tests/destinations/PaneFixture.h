#pragma once

#include "../app/ModelHarness.h"

#include "EventWait.h"

#include "deck/DeckButton.h"
#include "deck/DeckQuestion.h"
#include "records/SettingsFile.h"
#include "parts/FolderPicker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

// A model over doubles (ModelHarness) and a plain window on the display, shown and exposed, for
// the pieces of the Destinations page to put their sheets on.
class PaneFixture : public ModelHarness {
protected:
    void SetUp() override {
        ModelHarness::SetUp();
        // A home folder of this test's own, so that folders made in it (a Dropbox folder) end with it.
        m_home = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/vantrel-pane-home-XXXXXX");
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", m_home->path().toUtf8());
        make();
        // Qt's own chooser at once: the desktop's is the business of the tests that play the portal.
        FolderPicker::setDesktopChooser(nullptr);
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Destinations under test"));
        window->resize(760, 640);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != window.get() && top->isVisible() && top->windowModality() == Qt::WindowModal)
                top->close();
        window.reset();
        pump();
        FolderPicker::setDesktopChooser(FolderPicker::portalChooser());
        ModelHarness::TearDown();
        qputenv("HOME", m_oldHome);
        m_home.reset();
    }

    // The settings as the file on disk holds them now.
    static AppSettings saved() { return SettingsFile(Paths::settings()).load(); }

    // The visible window-modal window of this type over the test's window (a sheet), once it shows.
    template <class T> T* sheet() {
        T* found = nullptr;
        processUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* typed = qobject_cast<T*>(top); typed && typed->isVisible()) found = typed;
            return found != nullptr;
        });
        return found;
    }
    template <class T> bool noSheet() {
        pump();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<T*>(top) && top->isVisible()) return false;
        return true;
    }

    // The button of a message box with this title.
    static QAbstractButton* button(DeckQuestion* box, const QString& title) {
        for (DeckButton* b : box->buttons())
            if (b->text() == title) return b;
        return nullptr;
    }

    QString home() const { return QDir::homePath(); }

    std::unique_ptr<QWidget> window;

private:
    std::unique_ptr<QTemporaryDir> m_home;
    QByteArray m_oldHome;
};
