/*
 * Puts the shot card into named sample states and shows it, either in a live window whose
 * callbacks report by name or as PNG files in both looks. setUp() is the shared core: it fills a
 * CardModel with a common baseline and then changes what the named state needs. build() and
 * drawAll() each make a new model, set it up, and only then create the view on it.
 */
#include "gallery/CardGallery.h"

#include "card/CardView.h"
#include "deck/Deck.h"

#include <QApplication>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>

namespace CardGallery {

namespace {

using K = DestinationKind;

// A made-up screenshot: a window with a title bar, a sidebar and lines of text on a desktop.
QImage samplePicture(bool movie) {
    // 600 by 375 has the same 1.6 ratio as the 2880 by 1800 pixel size that sampleShot() claims,
    // so picture and stated size agree in shape.
    QImage image(600, 375, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient desktop(0, 0, 600, 375);
    desktop.setColorAt(0, movie ? QColor(0x23, 0x3d, 0x5c) : QColor(0x4d, 0x14, 0x8c));
    desktop.setColorAt(1, movie ? QColor(0x16, 0x7d, 0x7f) : QColor(0xff, 0x66, 0x00));
    painter.fillRect(image.rect(), desktop);
    const QRectF window(60, 40, 480, 295);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xfa, 0xfa, 0xfa));
    painter.drawRoundedRect(window, 8, 8);
    painter.setBrush(QColor(0xe6, 0xe6, 0xea));
    painter.drawRoundedRect(QRectF(window.left(), window.top(), window.width(), 28), 8, 8);
    // Squares off the lower corners of the title bar: the rounded shape is 28 high, and this plain
    // one covers its bottom 14.
    painter.drawRect(QRectF(window.left(), window.top() + 14, window.width(), 14));
    const QColor dots[] = {QColor(0xff, 0x5f, 0x57), QColor(0xfe, 0xbc, 0x2e), QColor(0x28, 0xc8, 0x40)};
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(dots[i]);
        painter.drawEllipse(QPointF(window.left() + 16 + 16 * i, window.top() + 14), 5, 5);
    }
    painter.setBrush(QColor(0xee, 0xee, 0xf2));
    // Ends 8 above the window's bottom edge (28 + 295 - 36 = 287 of 295), which keeps its square
    // corners clear of the window's rounded ones.
    painter.drawRect(QRectF(window.left(), window.top() + 28, 110, window.height() - 36));
    painter.setBrush(QColor(0xc8, 0xc8, 0xd0));
    for (int i = 0; i < 6; ++i)
        painter.drawRoundedRect(QRectF(window.left() + 14, window.top() + 48 + 26 * i, 76, 8), 4, 4);
    // Line widths cycle through 310, 250 and 190, so the rows look like ragged text. The longest
    // ends at 442 of the window's 480.
    for (int i = 0; i < 9; ++i)
        painter.drawRoundedRect(
            QRectF(window.left() + 132, window.top() + 50 + 26 * i, 310 - (i % 3) * 60, 8), 4, 4);
    return image;
}

Shot sampleShot(bool movie) {
    Shot shot;
    shot.id = QStringLiteral("gallery");
    shot.url = movie ? QStringLiteral("/tmp/Recording.mp4") : QStringLiteral("/tmp/Shot.png");
    shot.isMovie = movie;
    shot.pixelSize = QSizeF(2880, 1800);
    shot.bytes = movie ? 18'400'000 : 1'240'000;
    if (movie) shot.duration = 12;
    return shot;
}

} // namespace

// drawAll() walks this list, and each name also goes into a file name. "choosing" has no branch in
// setUp() because it is the plain baseline; a new name without a branch would silently draw that
// same picture.
QStringList states() {
    return {QStringLiteral("choosing"),  QStringLiteral("unready"),   QStringLiteral("private"),
            QStringLiteral("pinned"),    QStringLiteral("reading"),   QStringLiteral("marked"),
            QStringLiteral("sending"),   QStringLiteral("success"),   QStringLiteral("failure"),
            QStringLiteral("recording"), QStringLiteral("nopicture"), QStringLiteral("keyring")};
}

// Expects a newly made model. The baseline resets the fields just below, but others, such as
// phase, note, pinned and deliveries, are touched only in the branches and would carry over from
// an earlier state.
void setUp(CardModel& m, const QString& state) {
    const bool movie = state == QLatin1String("recording");
    m.visible = true;
    m.shot = sampleShot(movie);
    m.image = state == QLatin1String("nopicture") ? QImage() : samplePicture(movie);
    m.on = {K::clipboard, K::photos};
    m.unready = {K::dropbox, K::icloud};
    m.total = 6;
    m.remaining = 4.2;
    m.keep = true;
    m.keepDays = 7;
    if (state == QLatin1String("unready")) {
        m.on = {K::folder, K::link};
        m.unready = {K::folder, K::dropbox, K::icloud, K::link};
        m.makeDefault = true;
        m.keep = false;
        m.remaining = 2.5;
    } else if (state == QLatin1String("private")) {
        m.isPrivate = true;
    } else if (state == QLatin1String("pinned")) {
        m.pinned = true;
        m.remaining = 5.0;
    } else if (state == QLatin1String("reading")) {
        m.reading = true;
        m.note = QStringLiteral("Reading the words\u2026");
        m.hovering = true;
    } else if (state == QLatin1String("marked")) {
        m.markedUp = true;
        m.note = QStringLiteral("Saved from Drawing. Send puts the marked shot where you tick.");
        m.hovering = true;
    } else if (state == QLatin1String("sending")) {
        m.phase = CardModel::Phase::sending;
    } else if (state == QLatin1String("success")) {
        m.phase = CardModel::Phase::done;
        m.deliveries = {Delivery(K::clipboard, true),
                        Delivery(K::photos, true, QStringLiteral("Screenshots"))};
    } else if (state == QLatin1String("failure")) {
        m.phase = CardModel::Phase::done;
        m.on = {K::clipboard, K::dropbox, K::link};
        m.unready = {};
        // One delivery that worked beside two that did not, one of them with a long sentence, so
        // the picture shows mixed results and wrapped text.
        m.deliveries = {
            Delivery(K::clipboard, true),
            Delivery(K::dropbox, false, std::nullopt,
                     QStringLiteral("Dropbox's folder is not on this computer (~/Dropbox/Screenshots). Open "
                                    "Dropbox, or choose another folder in Settings → Destinations.")),
            Delivery(K::link, false, std::nullopt, QStringLiteral("The bucket refused the secret key."))};
    } else if (state == QLatin1String("recording")) {
        m.on = {K::folder};
        m.unready = {};
        m.keepMode = KeepMode::never;
    } else if (state == QLatin1String("keyring")) {
        // Link's chip while the keyring asks the person for its secret.
        m.unready = {K::folder, K::dropbox, K::icloud, K::link};
        m.keyring = CardModel::Keyring::asking;
    } else if (state == QLatin1String("nopicture")) {
        m.on = {};
        m.topAligned = true;
    }
}

// The caller owns the returned window and has to show it. Model and view are its children and go
// with it; said is copied into each callback, so it may outlive this call.
QWidget* build(const QString& state, Deck::Look look, std::function<void(const QString&)> said) {
    auto* window = new QWidget;
    window->setWindowTitle(QStringLiteral("Shot card"));
    auto* model = new CardModel;
    model->setParent(window);
    setUp(*model, state);
    // The inner function keeps just the pointer, which is sound because each name passed below is
    // a string literal.
    const auto tell = [said](const char* what) { return [said, what] { said(QString::fromLatin1(what)); }; };
    model->onSend = tell("send");
    model->onClose = tell("close");
    model->onDismiss = tell("forget");
    model->onOpen = tell("open");
    model->onCopyText = tell("copy-text");
    model->onMarkUp = tell("mark-up");
    model->onSetUp = [said](DestinationKind kind) { said(QStringLiteral("set-up ") + rawValue(kind)); };
    Deck::setLook(window, look);
    auto* view = new CardView(*model, window);
    view->setEditorName(QStringLiteral("Drawing"));
    // The view has taken its size from the model by now, so a state set later does not resize the
    // window.
    window->setFixedSize(view->size());
    return window;
}

bool drawAll(const QString& folder, QString* error) {
    // mkpath also succeeds when the folder is already there, so repeated runs write over the
    // earlier pictures.
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("Could not make the folder %1.").arg(folder);
        return false;
    }
    for (const QString& state : states()) {
        for (const Deck::Look look : {Deck::Look::light, Deck::Look::dark}) {
            const QString name = look == Deck::Look::dark ? QStringLiteral("dark") : QStringLiteral("light");
            // The order of these locals matters. They are destroyed in reverse, so the view goes
            // before the window that is its parent, which would otherwise try to delete an object
            // on the stack, and before the model it refers to.
            CardModel model;
            setUp(model, state);
            QWidget window;
            window.setAttribute(Qt::WA_TranslucentBackground);
            Deck::setLook(&window, look);
            CardView view(model, &window);
            view.setEditorName(QStringLiteral("Drawing"));
            view.resize(view.sizeHint());
            window.resize(view.size());
            // Lets events queued by the set-up and the resizing be handled before the picture is
            // taken.
            QApplication::processEvents();
            // On a plain backdrop, so that the shadow shows.
            QImage picture(view.size(), QImage::Format_ARGB32_Premultiplied);
            picture.fill(look == Deck::Look::dark ? QColor(0x3a, 0x3c, 0x42) : QColor(0xd9, 0xdc, 0xe3));
            // DrawChildren without DrawWindowBackground keeps the view's own background from being
            // painted over the backdrop filled in above.
            view.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
            const QString file = QDir(folder).filePath(QStringLiteral("card-%1-%2.png").arg(state, name));
            // The format follows from the .png ending. The first failure ends the run, and
            // pictures already written stay in the folder.
            if (!picture.save(file)) {
                if (error) *error = QStringLiteral("Could not write %1.").arg(file);
                return false;
            }
        }
    }
    return true;
}

} // namespace CardGallery
