// The desktop in use as the windows' words describe it, read from the session's environment and
// the programs on the search path.
#include "PrivateDesktop.h"

#include "platform/DesktopTraits.h"

namespace {

class DesktopTraitsTest : public PrivateDesktop {
protected:
    void SetUp() override {
        PrivateDesktop::SetUp();
        m_desktop = qgetenv("XDG_CURRENT_DESKTOP");
    }
    void TearDown() override {
        qputenv("XDG_CURRENT_DESKTOP", m_desktop);
        PrivateDesktop::TearDown();
    }

private:
    QByteArray m_desktop;
};

// KDE's screenshot keys are Spectacle's: without it installed they take nothing, and the words say so.
TEST_F(DesktopTraitsTest, KdesKeysTakeShotsOnlyWithSpectacleInstalled) {
    struct Case {
        const char* desktop;
        bool spectacle;
        bool program;
    };
    for (const Case& c : {Case{"KDE", false, false}, Case{"KDE", true, true}, Case{"GNOME", false, true},
                          Case{"", false, true}}) {
        SCOPED_TRACE(std::string(c.desktop) + (c.spectacle ? " with Spectacle" : " without Spectacle"));
        qputenv("XDG_CURRENT_DESKTOP", c.desktop);
        QFile::remove(bin() + "/spectacle");
        if (c.spectacle) install("spectacle");
        const DesktopTraits traits = DesktopTraits::current();
        EXPECT_EQ(traits.screenshotProgram, c.program);
        EXPECT_EQ(traits.keysTakeNothing().isEmpty(), c.program) << traits.keysTakeNothing().toStdString();
    }
}

} // namespace
