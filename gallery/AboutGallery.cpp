#include "gallery/AboutGallery.h"

#include "settings/AboutPane.h"

#include "deck/Deck.h"
#include "gallery/GalleryShot.h"
#include "model/AppModel.h"

#include <QPainter>
#include <QVBoxLayout>

namespace AboutGallery {

namespace {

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
    if (!GalleryShot::prepare(folder, error)) return false;
    // A model that is never started, with the stock settings.
    AppServices inert;
    inert.loadSettings = [] { return AppSettings(); };
    inert.screenshots.location = [] { return std::optional<QString>(); };
    AppModel model(inert);
    for (const Deck::Look look : {Deck::Look::light, Deck::Look::dark}) {
        Page page;
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(26, 26, 26, 26);
        layout->addWidget(new AboutPane(&page, &model));
        page.setFixedWidth(640);
        page.setFixedHeight(page.heightForWidth(640) > 0 ? page.heightForWidth(640)
                                                         : page.sizeHint().height());
        if (!GalleryShot::draw(&page, look, folder, QStringLiteral("about-page"), error)) return false;
    }
    return true;
}

} // namespace AboutGallery
