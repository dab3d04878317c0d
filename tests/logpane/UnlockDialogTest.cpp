// The unlock dialog on a real X display: a dialog of the window that asked (transient for it,
// modal to it alone), centred on it below the page's title.
#include "EventWait.h"
#include "LogPaneFixture.h"

#include "settings/SettingsState.h"
#include "settings/SettingsView.h"
#include "settings/UnlockDialog.h"
#include "settings/UnlockPrompt.h"

#include <QWindow>

namespace {

class UnlockDialogTest : public LogPaneFixture {};

TEST_F(UnlockDialogTest, IsADialogOfTheSettingsWindowCentredBelowThePageTitle) {
    SettingsState state;
    auto settings = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(settings.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new SettingsView(*model, state, gate.get(), settings.get());
    layout->addWidget(view);
    // A short window: in its middle the dialog would cover the title.
    settings->resize(840, 260);
    settings->move(120, 90);
    settings->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings.get()));
    // Another window of the application has the keyboard when the check starts.
    QWidget other;
    other.setWindowTitle(QStringLiteral("Another window"));
    other.setGeometry(1000, 600, 200, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));

    UnlockPrompt prompt;
    UnlockDialog::attach(prompt, [&] { return settings.get(); });
    prompt.show(LogLock::reason, [] {});
    ASSERT_TRUE(processUntil([] { return UnlockDialog::current() && UnlockDialog::current()->isVisible(); }));
    UnlockDialog* dialog = UnlockDialog::current();
    EXPECT_EQ(dialog->parentWidget(), settings.get());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(dialog->windowHandle());
    EXPECT_EQ(dialog->windowHandle()->transientParent(), settings->windowHandle());
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::Dialog));
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));

    const QRect window(settings->mapToGlobal(QPoint(0, 0)), settings->size());
    const QRect shown(dialog->pos(), dialog->size());
    EXPECT_LE(std::abs(shown.center().x() - window.center().x()), 1);
    const QWidget* title = view->pageTitle();
    const int titleBottom = title->mapToGlobal(QPoint(0, title->height())).y();
    EXPECT_GE(shown.top(), titleBottom) << "never over the page's title";

    prompt.close();
    EXPECT_TRUE(processUntil([] { return !UnlockDialog::current(); }));
}

} // namespace
