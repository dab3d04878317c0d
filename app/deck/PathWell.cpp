/*
 * Shows one file path in a rounded box and, around it, a row of buttons that act on that path. The
 * box keeps the full path and derives everything else from it: the icon and accessible name from
 * whether it counts as a folder, the tooltip and painted text from its home-shortened form. The
 * surrounding widget owns the box and a warning label, and reads the path back from the box when
 * asked to reveal it. The label stays hidden until a reveal reports that nothing was shown.
 */
#include "deck/PathWell.h"

#include "deck/Deck.h"
#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/FileReveal.h"
#include "deck/Symbols.h"
#include "platform/PlatformWords.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

constexpr int symbolSide = 13;
constexpr int gap = 7;

QFont pathFont() {
    return Deck::systemFont(12, QFont::Normal, true);
}

} // namespace

// Trailing slashes are cut first because QFileInfo gives an empty file name for "Foo.app/". A name
// ending in ".app" counts as a file even where it is a directory on disk. Otherwise the disk
// decides, and for a path that does not exist a trailing slash means folder.
bool PathWell::isFolder(const QString& path) {
    QString bare = path;
    while (bare.size() > 1 && bare.endsWith(QLatin1Char('/')))
        bare.chop(1);
    if (QFileInfo(bare).fileName().endsWith(QLatin1String(".app"))) return false;
    const QFileInfo info(path);
    if (info.exists()) return info.isDir();
    return path.endsWith(QLatin1Char('/'));
}

QString PathWell::abbreviated(const QString& path, const QString& home) {
    QString base = home;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // With a home of "/" every absolute path would lie under it, so nothing is shortened.
    if (base.isEmpty() || base == QLatin1String("/")) return path;
    if (path == base) return QStringLiteral("~");
    // The slash in the prefix keeps siblings out: with home "/home/me", "/home/me/a.txt" becomes
    // "~/a.txt" but "/home/men/a.txt" stays whole.
    if (path.startsWith(base + QLatin1Char('/'))) return QLatin1Char('~') + path.mid(base.size());
    return path;
}

QString PathWell::abbreviated(const QString& path) {
    return abbreviated(path, QDir::homePath());
}

PathWell::PathWell(const QString& path, QWidget* parent) : QWidget(parent) {
    Deck::initialize();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setPath(path);
}

void PathWell::setPath(const QString& path) {
    m_path = path;
    setAccessibleName(isFolder(path) ? QStringLiteral("Folder") : QStringLiteral("File"));
    setToolTip(abbreviated(path));
    update();
    Deck::announceValue(this);
}

QString PathWell::shownPath() const {
    // 16 is the 8-point margin on both sides, so a width of 200 leaves 164 for text. The same sum
    // sets the text rectangle in paintEvent and must stay equal to it.
    const qreal room = width() - 16 - symbolSide - gap;
    return QFontMetricsF(pathFont()).elidedText(abbreviated(m_path), Qt::ElideMiddle, qMax<qreal>(0, room));
}

QSize PathWell::sizeHint() const {
    const QFontMetricsF metrics(pathFont());
    // Asks for room for the unelided path; the height never drops below 28.
    return QSize(qCeil(16 + symbolSide + gap + metrics.horizontalAdvance(abbreviated(m_path))),
                 qMax(28, qCeil(metrics.height()) + 12));
}

QSize PathWell::minimumSizeHint() const {
    // A long path cannot force the window wide: 76 points suffice, and the middle of the text is
    // elided.
    return QSize(16 + symbolSide + gap + 40, sizeHint().height());
}

void PathWell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF whole = rect();
    Deck::fillRounded(painter, whole, 6, Deck::color(Deck::Token::well, this));
    Deck::strokeInside(painter, whole, 6, Deck::color(Deck::Token::control, this));
    painter.drawPixmap(QPoint(8, (height() - symbolSide) / 2),
                       Symbols::pixmap(isFolder(m_path) ? QStringLiteral("folder") : QStringLiteral("doc"),
                                       symbolSide, Deck::color(Deck::Token::muted, this),
                                       devicePixelRatioF()));
    painter.setFont(pathFont());
    painter.setPen(Deck::color(Deck::Token::ink, this));
    painter.drawText(QRectF(8 + symbolSide + gap, 0, width() - 16 - symbolSide - gap, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, shownPath());
}

void PathLine::reveal() {
    // Clears the message of an earlier attempt before the new result arrives.
    m_notice->hide();
    FileReveal::show(
        m_well->path(), this, [notice = QPointer<DeckLabel>(m_notice)](FileReveal::Shown shown) {
            // The guarded pointer covers a label destroyed before the callback runs.
            if (notice) notice->setVisible(shown == FileReveal::Shown::nothing);
        },
        m_workspace);
}

PathLine::PathLine(const QString& path, std::function<void()> onChange, std::optional<Action> action,
                   QWidget* parent)
    : QWidget(parent) {
    Deck::initialize();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_well = new PathWell(path, this);
    layout->addWidget(m_well);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    if (action) {
        auto* main = new DeckButton(action->title, PrimaryButtonStyle{}, this);
        connect(main, &QAbstractButton::clicked, this, [run = action->run] {
            // An action without a function still gets its button, which then does nothing.
            if (run) run();
        });
        row->addWidget(main);
        m_buttons.append(main);
    }
    // An empty function leaves the button out, so its handler can call onChange unchecked.
    if (onChange) {
        auto* change = new DeckButton(QStringLiteral("Change\u2026"), OutlineButtonStyle{}, this);
        connect(change, &QAbstractButton::clicked, this, [onChange] { onChange(); });
        row->addWidget(change);
        m_buttons.append(change);
    }
    auto* reveal = new DeckButton(PlatformWords::showInFiles, OutlineButtonStyle{}, this);
    connect(reveal, &QAbstractButton::clicked, this, &PathLine::reveal);
    row->addWidget(reveal);
    m_buttons.append(reveal);
    layout->addLayout(row);
    m_notice = new DeckLabel(FileReveal::nothingShowsIt(), Deck::caption(), Deck::Token::warn,
                             DeckLabel::Lines::wrap, this);
    m_notice->setObjectName(QStringLiteral("revealNotice"));
    // Hidden explicitly so that showing the parent does not show it; the layout reserves no room
    // for it meanwhile.
    m_notice->hide();
    layout->addWidget(m_notice);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}
