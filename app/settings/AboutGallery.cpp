/*
 * Draws the About page in the light and the dark look and saves each as a PNG in the given folder.
 * The first failure ends the run with false, so the light picture may already be written when the
 * dark one fails.
 */
#include "settings/AboutGallery.h"

#include "settings/AboutPane.h"

#include "deck/Deck.h"
#include "shell/AppModel.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

namespace AboutGallery {

namespace {

// Handling events can post new ones, such as layout requests, which the next pass picks up. Three
// passes are a fixed number, not a wait for an empty queue.
void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// The page on the window's paper, padded as the settings window pads its pages.
class Page final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Deck::color(Deck::Token::paper, this));
    }
};

} // namespace

bool drawAll(const QString& folder, QString* error) {
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("Could not make the folder %1.").arg(folder);
        return false;
    }
    // A model that is never started, with the stock settings.
    AppServices inert;
    inert.loadSettings = [] { return AppSettings(); };
    inert.screenshots.location = [] { return std::optional<QString>(); };
    AppModel model(inert);
    for (const Deck::Look look : {Deck::Look::light, Deck::Look::dark}) {
        Page page;
        auto* layout = new QVBoxLayout(&page);
        // 26 on both sides leaves the pane 588 of the page's 640.
        layout->setContentsMargins(26, 26, 26, 26);
        layout->addWidget(new AboutPane(&page, &model));
        page.setFixedWidth(640);
        // Wrapped text makes the height depend on the width, so it is asked for at 640. QWidget
        // answers -1 when no such dependence exists, and the size hint is used then.
        page.setFixedHeight(page.heightForWidth(640) > 0 ? page.heightForWidth(640)
                                                         : page.sizeHint().height());
        Deck::setLook(&page, look);
        page.show();
        settle();
        const QImage picture = page.grab().toImage();
        page.hide();
        settle();
        const QString name = look == Deck::Look::dark ? QStringLiteral("dark") : QStringLiteral("light");
        const QString file = QDir(folder).filePath(QStringLiteral("about-page-%1.png").arg(name));
        if (!picture.save(file)) {
            if (error) *error = QStringLiteral("Could not write %1.").arg(file);
            return false;
        }
    }
    return true;
}

} // namespace AboutGallery
