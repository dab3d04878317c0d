/*
 * Puts an icon in the desktop's tray over the session bus, as a StatusNotifierItem. The
 * constructor exports the object, asks for a bus name and reports it to the watcher, and reports
 * again when a watcher appears later. setIcon and setToolTip store the new value and emit a signal
 * that the adaptor passes on; hosts then read the property, which the adaptor builds from the
 * item. Clicks travel the other way, from the adaptor's slots to the item's activated signal.
 * askHosts uses no item state: it finds out by two bus calls whether a tray is there.
 */
#include "menu/NotifierItem.h"

#include "platform/BusAnswer.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QtEndian>

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemPath = QStringLiteral("/StatusNotifierItem");

} // namespace

// One picture of an icon as the StatusNotifierItem interface carries it: width, height and ARGB32 pixels in
// network byte order.
struct NotifierPixmap {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
Q_DECLARE_METATYPE(NotifierPixmap)
using NotifierPixmaps = QList<NotifierPixmap>;
Q_DECLARE_METATYPE(NotifierPixmaps)

struct NotifierToolTip {
    QString iconName;
    NotifierPixmaps pixmaps;
    QString title;
    QString text;
};
Q_DECLARE_METATYPE(NotifierToolTip)

QDBusArgument& operator<<(QDBusArgument& argument, const NotifierPixmap& pixmap) {
    // The order of writing gives the wire signature (iiay), so it must match the interface and the
    // reading operator below.
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.pixels;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, NotifierPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.pixels;
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const NotifierToolTip& tip) {
    argument.beginStructure();
    argument << tip.iconName << tip.pixmaps << tip.title << tip.text;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, NotifierToolTip& tip) {
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

namespace {

NotifierPixmaps pixmapsOf(const QImage& image) {
    if (image.isNull()) return {};
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    NotifierPixmap pixmap{argb.width(), argb.height(), QByteArray()};
    // Widening the width first keeps the product out of int; 22 by 22 pixels take 1936 bytes.
    pixmap.pixels.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto* out = reinterpret_cast<uchar*>(pixmap.pixels.data());
    for (int y = 0; y < argb.height(); ++y) {
        // A pixel is a number in the machine's own byte order, so 0xFF102030 must be turned into
        // the bytes FF 10 20 30, alpha first.
        const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x, out += 4)
            qToBigEndian(line[x], out);
    }
    return {pixmap};
}

// The item's interface on the bus.
class NotifierAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(NotifierPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(NotifierPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(NotifierPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(NotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
public:
    explicit NotifierAdaptor(NotifierItem* item) : QDBusAbstractAdaptor(item), m_item(item) {
        connect(item, &NotifierItem::NewIcon, this, &NotifierAdaptor::NewIcon);
        connect(item, &NotifierItem::NewToolTip, this, &NotifierAdaptor::NewToolTip);
    }
    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QCoreApplication::applicationName().toLower(); }
    QString title() const { return QCoreApplication::applicationName(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString empty() const { return {}; }
    NotifierPixmaps iconPixmap() const { return pixmapsOf(m_item->icon()); }
    NotifierPixmaps noPixmaps() const { return {}; }
    NotifierToolTip toolTip() const { return {QString(), {}, m_item->toolTip(), QString()}; }
    bool itemIsMenu() const { return false; }
    // The menu is the application's own, opened where the host was clicked.
    QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/NO_DBUSMENU")); }

public Q_SLOTS:
    // This and the next two slots emit the same signal, so a listener gets the position but not
    // which kind of click it was.
    void Activate(int x, int y) { Q_EMIT m_item->activated(QPoint(x, y)); }
    void SecondaryActivate(int x, int y) { Q_EMIT m_item->activated(QPoint(x, y)); }
    void ContextMenu(int x, int y) { Q_EMIT m_item->activated(QPoint(x, y)); }
    void Scroll(int, const QString&) {}

Q_SIGNALS:
    void NewIcon();
    void NewToolTip();
    void NewTitle();
    void NewStatus(const QString& status);

private:
    NotifierItem* m_item;
};

} // namespace

namespace {

// A call to the bus itself.
QDBusMessage busCall(const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), method);
    call.setArguments(arguments);
    return call;
}

} // namespace

NotifierItem::NotifierItem(QObject* parent) : QObject(parent) {
    // QtDBus can marshal these types only once they are registered, so this precedes the export.
    qDBusRegisterMetaType<NotifierPixmap>();
    qDBusRegisterMetaType<NotifierPixmaps>();
    qDBusRegisterMetaType<NotifierToolTip>();
    new NotifierAdaptor(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Process 4242 gets org.kde.StatusNotifierItem-4242-1. The last number is fixed, as is
    // itemPath, so a process has room for one item.
    m_service = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid());
    // Exported before the watcher hears of the item, so a host that looks at once finds the
    // object.
    bus.registerObject(itemPath, this, QDBusConnection::ExportAdaptors);
    // The name is asked for without waiting; the bus takes our messages in order, so the watcher
    // hears of the item after the name is ours.
    bus.asyncCall(busCall(QStringLiteral("RequestName"), {m_service, 0u}));
    m_watcher = new QDBusServiceWatcher(watcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &NotifierItem::registerWithWatcher);
    // Covers a watcher that already runs; the connection above covers one that starts or restarts
    // later.
    registerWithWatcher();
}

NotifierItem::~NotifierItem() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(itemPath);
    // Giving up the name is how the watcher and hosts learn that the item is gone; the reply isn't
    // awaited.
    bus.asyncCall(busCall(QStringLiteral("ReleaseName"), {m_service}));
}

void NotifierItem::askHosts(QObject* context, std::function<void(Hosts)> answer) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Queued so that the answer comes after askHosts has returned, as it does with a bus
        // reply; it is dropped if context dies first.
        QMetaObject::invokeMethod(context, [answer] { answer({}); }, Qt::QueuedConnection);
        return;
    }
    // Asks first whether the watcher's name has an owner, so the property is requested only from
    // one that runs. As a child of context the pending call dies with it, and then answer is never
    // called.
    auto* first = new QDBusPendingCallWatcher(
        bus.asyncCall(busCall(QStringLiteral("NameHasOwner"), {watcherService}), askTimeoutMs), context);
    QObject::connect(first, &QDBusPendingCallWatcher::finished, context, [context, answer](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<bool> there = *call;
        // A timeout arrives as an error too, so it counts as no watcher.
        if (there.isError() || !there.value()) {
            answer({});
            return;
        }
        QDBusMessage get = QDBusMessage::createMethodCall(watcherService, watcherPath,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
        // This call has its own timeout, so the whole question can take twice askTimeoutMs.
        auto* second = new QDBusPendingCallWatcher(
            QDBusConnection::sessionBus().asyncCall(get, askTimeoutMs), context);
        QObject::connect(second, &QDBusPendingCallWatcher::finished, context, [answer](QDBusPendingCallWatcher* got) {
            got->deleteLater();
            // A host is there only when the watcher says so with a boolean.
            const std::optional<QVariant> host = BusAnswer::valueOf(
                got->reply(), QStringLiteral("b"), QStringLiteral("the tray watcher's IsStatusNotifierHostRegistered"));
            // The watcher is known to be there; a missing value and false both mean no host.
            answer({true, host && host->toBool()});
        });
    });
}

void NotifierItem::setIcon(const QImage& image) {
    m_icon = image;
    Q_EMIT NewIcon();
}

void NotifierItem::setToolTip(const QString& text) {
    m_toolTip = text;
    Q_EMIT NewToolTip();
}

void NotifierItem::registerWithWatcher() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, watcherPath, watcherService,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    // Only the name is sent; hosts then look for the object at the standard path, the one in
    // itemPath.
    call << m_service;
    // No reply is looked at: without a watcher the call just fails, and serviceRegistered brings
    // the next try.
    bus.asyncCall(call);
}

#include "NotifierItem.moc"
