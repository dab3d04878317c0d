#include "platform/WaylandClipboard.h"

#include "platform/Clock.h"
#include "platform/LazyLibrary.h"
#include "platform/ThreadsAtExit.h"

#include <QCoreApplication>

#include <wayland-client-core.h>
#include <wayland-client-protocol.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

const QByteArray wlrManager = "zwlr_data_control_manager_v1";
const QByteArray extManager = "ext_data_control_manager_v1";

// Plain text, and the other names programs ask for it by.
const QString plainText = QStringLiteral("text/plain");
const QStringList textNames{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("UTF8_STRING"),
                            QStringLiteral("STRING"), QStringLiteral("TEXT")};

// libwayland-client, opened only at the first look: an X11 application never maps it otherwise.
struct Wayland {
    LazyLibrary library{"libwayland-client.so.0"};
    decltype(::wl_display_connect)* connect = library.function<decltype(::wl_display_connect)>("wl_display_connect");
    decltype(::wl_display_disconnect)* disconnect =
        library.function<decltype(::wl_display_disconnect)>("wl_display_disconnect");
    decltype(::wl_display_roundtrip)* roundtrip =
        library.function<decltype(::wl_display_roundtrip)>("wl_display_roundtrip");
    decltype(::wl_display_dispatch_pending)* dispatchPending =
        library.function<decltype(::wl_display_dispatch_pending)>("wl_display_dispatch_pending");
    decltype(::wl_display_flush)* flush = library.function<decltype(::wl_display_flush)>("wl_display_flush");
    decltype(::wl_display_get_fd)* fd = library.function<decltype(::wl_display_get_fd)>("wl_display_get_fd");
    decltype(::wl_display_prepare_read)* prepareRead =
        library.function<decltype(::wl_display_prepare_read)>("wl_display_prepare_read");
    decltype(::wl_display_read_events)* readEvents =
        library.function<decltype(::wl_display_read_events)>("wl_display_read_events");
    decltype(::wl_display_cancel_read)* cancelRead =
        library.function<decltype(::wl_display_cancel_read)>("wl_display_cancel_read");
    decltype(::wl_display_get_error)* error = library.function<decltype(::wl_display_get_error)>("wl_display_get_error");
    decltype(::wl_proxy_marshal_flags)* marshal =
        library.function<decltype(::wl_proxy_marshal_flags)>("wl_proxy_marshal_flags");
    decltype(::wl_proxy_add_listener)* listen =
        library.function<decltype(::wl_proxy_add_listener)>("wl_proxy_add_listener");
    decltype(::wl_proxy_get_version)* version =
        library.function<decltype(::wl_proxy_get_version)>("wl_proxy_get_version");
    decltype(::wl_proxy_destroy)* destroy = library.function<decltype(::wl_proxy_destroy)>("wl_proxy_destroy");
    const wl_interface* registryInterface = static_cast<const wl_interface*>(library.symbol("wl_registry_interface"));
    const wl_interface* seatInterface = static_cast<const wl_interface*>(library.symbol("wl_seat_interface"));

    bool complete() const {
        return connect && disconnect && roundtrip && dispatchPending && flush && fd && prepareRead && readEvents &&
               cancelRead && error && marshal && listen && version && destroy && registryInterface && seatInterface;
    }
};

Wayland& wayland() {
    static Wayland* loaded = new Wayland; // lives as long as the process; writers may outlive anything
    return *loaded;
}

// The data-control protocol's four interfaces, as the protocol files describe them, once for each of
// its two names (wlroots' unstable one and the staged one): the same requests and events in the same
// order. A seat argument carries no interface here: only events are checked against theirs.
struct Protocol {
    wl_interface manager, device, source, offer;
};

enum Opcode : uint32_t {
    managerCreateSource = 0,
    managerGetDevice = 1,
    deviceSetSelection = 0,
    sourceOffer = 0,
    sourceDestroy = 1,
    offerReceive = 0,
    offerDestroy = 1,
};

extern Protocol wlrProtocol;
extern Protocol extProtocol;

const wl_interface* wlrTypes[] = {nullptr, nullptr, &wlrProtocol.source, &wlrProtocol.device, nullptr,
                                  &wlrProtocol.offer};
const wl_interface* extTypes[] = {nullptr, nullptr, &extProtocol.source, &extProtocol.device, nullptr,
                                  &extProtocol.offer};

// Each list of messages names its types as offsets into the lists above:
// 0, 1: nothing; 2: a source; 3, 4: a device and a seat; 5: an offer.
#define VANTREL_DATA_CONTROL(types)                                                                          \
    const wl_message managerRequests[] = {                                                                   \
        {"create_data_source", "n", types + 2}, {"get_data_device", "no", types + 3}, {"destroy", "", types}}; \
    const wl_message deviceRequests[] = {                                                                    \
        {"set_selection", "?o", types + 2}, {"destroy", "", types}, {"set_primary_selection", "?o", types + 2}}; \
    const wl_message deviceEvents[] = {{"data_offer", "n", types + 5}, {"selection", "?o", types + 5},     \
                                       {"finished", "", types}, {"primary_selection", "?o", types + 5}};    \
    const wl_message sourceRequests[] = {{"offer", "s", types}, {"destroy", "", types}};                    \
    const wl_message sourceEvents[] = {{"send", "sh", types}, {"cancelled", "", types}};                    \
    const wl_message offerRequests[] = {{"receive", "sh", types}, {"destroy", "", types}};                  \
    const wl_message offerEvents[] = {{"offer", "s", types}};

namespace wlr {
VANTREL_DATA_CONTROL(wlrTypes)
}
namespace ext {
VANTREL_DATA_CONTROL(extTypes)
}
#undef VANTREL_DATA_CONTROL

#define VANTREL_PROTOCOL(space, prefix)                                                                      \
    Protocol space##Protocol{                                                                                \
        {prefix "data_control_manager_v1", 1, 3, space::managerRequests, 0, nullptr},                        \
        {prefix "data_control_device_v1", 1, 3, space::deviceRequests, 4, space::deviceEvents},              \
        {prefix "data_control_source_v1", 1, 2, space::sourceRequests, 2, space::sourceEvents},              \
        {prefix "data_control_offer_v1", 1, 2, space::offerRequests, 1, space::offerEvents}};

VANTREL_PROTOCOL(wlr, "zwlr_")
VANTREL_PROTOCOL(ext, "ext_")
#undef VANTREL_PROTOCOL

// A form's bytes, made at the first request and kept for the others; every request waits for the
// same making.
class Made {
public:
    explicit Made(std::function<QByteArray()> make) : m_make(std::move(make)) {}
    QByteArray bytes() {
        std::lock_guard hold(m_lock);
        if (m_make) m_bytes = std::exchange(m_make, nullptr)();
        return m_bytes;
    }

private:
    std::mutex m_lock;
    std::function<QByteArray()> m_make;
    QByteArray m_bytes;
};

// Writes a form to a program that asked for it, on a thread of its own, and closes the pipe. A
// reader that went away ends the write with EPIPE: the signal it raises is blocked on this thread and
// dropped with it. A reader that stops reading holds the thread only until the process's exit, which
// waits for it within its own bound (ThreadsAtExit).
void serve(std::shared_ptr<Made> made, int fd) {
    const bool started = ThreadsAtExit::start([made = std::move(made), fd] {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        const QByteArray bytes = made->bytes();
        qsizetype written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += n;
        }
        ::close(fd);
    });
    if (!started) ::close(fd);
}

void post(const QPointer<QObject>& context, std::function<void()> work) {
    QObject* target = context.data();
    if (!target) return;
    QMetaObject::invokeMethod(target, std::move(work), Qt::QueuedConnection);
}

} // namespace

// The connection to the compositor, on the clipboard's thread only: the data-control device of the
// first seat, the source of our newest offer, and what the clipboard holds as its device sees it.
class WaylandClipboard::Connection {
public:
    // `changes` counts the changes of what the clipboard holds, as they come.
    Connection(std::function<void(quint64)> lost, std::atomic<quint64>& changes)
        : m_lost(std::move(lost)), m_changes(changes) {}
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects to the session's compositor and takes a data-control device; false where there is
    // no Wayland display, no data-control or no seat.
    bool open() {
        Wayland& wl = wayland();
        const QByteArray name = qgetenv("WAYLAND_DISPLAY");
        if (name.isEmpty() || !wl.complete()) return false;
        m_display = wl.connect(name.constData());
        if (!m_display) return false;
        auto* display = reinterpret_cast<wl_proxy*>(m_display);
        m_registry = wl.marshal(display, WL_DISPLAY_GET_REGISTRY, wl.registryInterface, wl.version(display), 0, nullptr);
        if (!m_registry) return close(), false;
        static const wl_registry_listener globals{
            [](void* data, wl_registry*, uint32_t name, const char* interface, uint32_t) {
                auto* self = static_cast<Connection*>(data);
                const QByteArray kind(interface);
                if (kind == extManager || (kind == wlrManager && !self->m_extName)) {
                    (kind == extManager ? self->m_extName : self->m_wlrName) = name;
                } else if (kind == "wl_seat" && !self->m_seatName) {
                    self->m_seatName = name;
                }
            },
            [](void*, wl_registry*, uint32_t) {},
        };
        wl.listen(m_registry, reinterpret_cast<void (**)(void)>(const_cast<wl_registry_listener*>(&globals)), this);
        if (wl.roundtrip(m_display) < 0 || !m_seatName || !(m_extName || m_wlrName)) return close(), false;
        m_protocol = m_extName ? &extProtocol : &wlrProtocol;
        m_manager = bind(m_extName ? m_extName : m_wlrName, &m_protocol->manager);
        m_seat = bind(m_seatName, wl.seatInterface);
        if (!m_manager || !m_seat) return close(), false;
        m_device = wl.marshal(m_manager, managerGetDevice, &m_protocol->device, 1, 0, nullptr, m_seat);
        if (!m_device) return close(), false;
        static const DeviceListener device{&Connection::dataOffer, &Connection::selection, &Connection::finished,
                                           &Connection::primarySelection};
        wl.listen(m_device, reinterpret_cast<void (**)(void)>(const_cast<DeviceListener*>(&device)), this);
        if (wl.roundtrip(m_display) < 0) return close(), false;
        return !m_broken;
    }

    bool broken() const { return m_broken || !m_display || wayland().error(m_display) != 0; }

    // Makes `forms` the clipboard's contents. Took when the clipboard holds our source afterwards,
    // or holds the same copy in another's name (the compositor's bridge from the X clipboard, which
    // may take our copy there and put it here itself).
    Outcome set(const QList<Form>& forms, quint64 generation) {
        Wayland& wl = wayland();
        QStringList types;
        for (const Form& form : forms)
            types << form.type;
        auto source = std::make_unique<Source>();
        source->owner = this;
        source->generation = generation;
        source->types = types;
        for (const Form& form : forms)
            source->made << std::make_shared<Made>(form.make);
        source->proxy = wl.marshal(m_manager, managerCreateSource, &m_protocol->source, 1, 0, nullptr);
        if (!source->proxy) return {Outcome::State::failed, refusedSentence({})};
        static const SourceListener listener{&Connection::send, &Connection::cancelled};
        wl.listen(source->proxy, reinterpret_cast<void (**)(void)>(const_cast<SourceListener*>(&listener)),
                  source.get());
        const QStringList offered = offeredTypes(types);
        for (const QString& type : offered)
            wl.marshal(source->proxy, sourceOffer, nullptr, 1, 0, type.toUtf8().constData());
        wl.marshal(m_device, deviceSetSelection, nullptr, 1, 0, source->proxy);
        dropSource();
        m_source = std::move(source);
        if (wl.roundtrip(m_display) < 0 || broken()) return {Outcome::State::failed, refusedSentence({})};
        if (m_source && !m_source->cancelled) return {Outcome::State::took, {}};
        // Taken from us at once: by another program, or by the compositor in its own name with our
        // copy (its bridge from the X clipboard, where the same copy is ours).
        if (holdsTypes(types)) return {Outcome::State::took, {}};
        return {Outcome::State::failed, notTakenSentence()};
    }

    // Waits until the clipboard is given, after the selection change numbered `since`, a copy with
    // every type of `forms` in another's name: the compositor's bridge carrying our X copy over. At
    // most until `deadline` (boot time, ms); false when it did not come by then, or when `wake`
    // tells of something newer to do first.
    bool await(const QList<Form>& forms, quint64 since, qint64 deadline, int wake) {
        QStringList types;
        for (const Form& form : forms)
            types << form.type;
        while (!broken()) {
            if (m_changes > since && holdsTypes(types)) return true;
            const qint64 left = deadline - Clock::bootTimeMs();
            if (left <= 0 || !dispatch(wake, int(left))) return false;
            pollfd woken{wake, POLLIN, 0};
            if (::poll(&woken, 1, 0) > 0) return m_changes > since && holdsTypes(types);
        }
        return false;
    }

    // Whether the clipboard holds a copy with every type of `types`.
    bool holdsTypes(const QStringList& types) const {
        const auto held = m_offers.find(m_selection);
        if (held == m_offers.end() || types.isEmpty()) return false;
        for (const QString& type : types)
            if (!held->second.contains(type.toUtf8())) return false;
        return true;
    }

    // Lets the clipboard go when it holds our source: the compositor empties it when the source it
    // holds goes (never another program's copy that took its place meanwhile).
    void clear() {
        if (!m_display) return;
        dropSource();
        wayland().roundtrip(m_display);
    }

    // Waits for the compositor's events or for `wake`, at most `waitMs` (-1: without end), and
    // handles what came; false once the connection is broken.
    bool dispatch(int wake, int waitMs = -1) {
        Wayland& wl = wayland();
        while (wl.prepareRead(m_display) != 0)
            if (wl.dispatchPending(m_display) < 0) return false;
        wl.flush(m_display);
        pollfd ready[2] = {{wl.fd(m_display), POLLIN, 0}, {wake, POLLIN, 0}};
        int polled;
        do {
            polled = ::poll(ready, 2, waitMs);
        } while (polled < 0 && errno == EINTR);
        if (polled > 0 && (ready[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (wl.readEvents(m_display) < 0) return false;
        } else {
            wl.cancelRead(m_display);
        }
        if (wl.dispatchPending(m_display) < 0) return false;
        return !broken();
    }

private:
    struct Source {
        Connection* owner = nullptr;
        wl_proxy* proxy = nullptr;
        quint64 generation = 0;
        QStringList types;
        QList<std::shared_ptr<Made>> made;
        bool cancelled = false;
    };
    struct DeviceListener {
        void (*dataOffer)(void*, wl_proxy*, wl_proxy*);
        void (*selection)(void*, wl_proxy*, wl_proxy*);
        void (*finished)(void*, wl_proxy*);
        void (*primarySelection)(void*, wl_proxy*, wl_proxy*);
    };
    struct SourceListener {
        void (*send)(void*, wl_proxy*, const char*, int32_t);
        void (*cancelled)(void*, wl_proxy*);
    };
    struct OfferListener {
        void (*offer)(void*, wl_proxy*, const char*);
    };

    wl_proxy* bind(uint32_t name, const wl_interface* interface) {
        Wayland& wl = wayland();
        return wl.marshal(m_registry, WL_REGISTRY_BIND, interface, 1, 0, name, interface->name, 1u, nullptr);
    }

    static void dataOffer(void* data, wl_proxy*, wl_proxy* offer) {
        auto* self = static_cast<Connection*>(data);
        if (!offer) return;
        self->m_offers[offer] = {};
        static const OfferListener listener{[](void* data, wl_proxy* offer, const char* type) {
            auto* self = static_cast<Connection*>(data);
            if (const auto it = self->m_offers.find(offer); it != self->m_offers.end()) it->second << QByteArray(type);
        }};
        wayland().listen(offer, reinterpret_cast<void (**)(void)>(const_cast<OfferListener*>(&listener)), self);
    }
    static void selection(void* data, wl_proxy*, wl_proxy* offer) {
        auto* self = static_cast<Connection*>(data);
        if (self->m_selection && self->m_selection != offer) self->dropOffer(self->m_selection);
        self->m_selection = offer;
        ++self->m_changes;
    }
    static void primarySelection(void* data, wl_proxy*, wl_proxy* offer) {
        auto* self = static_cast<Connection*>(data);
        if (offer && offer != self->m_selection) self->dropOffer(offer);
    }
    static void finished(void* data, wl_proxy*) { static_cast<Connection*>(data)->m_broken = true; }
    static void send(void* data, wl_proxy*, const char* type, int32_t fd) {
        auto* source = static_cast<Source*>(data);
        const QString form = formFor(QString::fromUtf8(type), source->types);
        const qsizetype index = source->types.indexOf(form);
        if (index < 0) {
            ::close(fd);
            return;
        }
        serve(source->made[index], fd);
    }
    static void cancelled(void* data, wl_proxy*) {
        auto* source = static_cast<Source*>(data);
        source->cancelled = true;
        if (source->owner->m_lost) source->owner->m_lost(source->generation);
    }

    void dropOffer(wl_proxy* offer) {
        m_offers.erase(offer);
        wayland().marshal(offer, offerDestroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    }
    void dropSource() {
        if (!m_source) return;
        wayland().marshal(m_source->proxy, sourceDestroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
        m_source.reset();
    }

    void close() {
        if (!m_display) return;
        Wayland& wl = wayland();
        dropSource();
        for (const auto& [offer, types] : m_offers)
            wl.destroy(offer);
        m_offers.clear();
        m_selection = nullptr;
        for (wl_proxy* proxy : {m_device, m_seat, m_manager, m_registry})
            if (proxy) wl.destroy(proxy);
        m_device = m_seat = m_manager = m_registry = nullptr;
        wl.disconnect(m_display);
        m_display = nullptr;
    }

    std::function<void(quint64)> m_lost;
    std::atomic<quint64>& m_changes;
    wl_display* m_display = nullptr;
    wl_proxy* m_registry = nullptr;
    wl_proxy* m_manager = nullptr;
    wl_proxy* m_seat = nullptr;
    wl_proxy* m_device = nullptr;
    const Protocol* m_protocol = nullptr;
    uint32_t m_wlrName = 0, m_extName = 0, m_seatName = 0;
    bool m_broken = false;
    std::unique_ptr<Source> m_source;
    std::map<wl_proxy*, QList<QByteArray>> m_offers; // every offer the device was given, with its types
    wl_proxy* m_selection = nullptr;                  // the offer of what the clipboard holds now
};

WaylandClipboard::WaylandClipboard() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WaylandClipboard::~WaylandClipboard() {
    end();
    waitUntilEnded();
    {
        std::lock_guard hold(m_lock);
        m_stopping = true;
    }
    wake();
    if (m_thread.joinable()) m_thread.join();
    if (m_wake >= 0) ::close(m_wake);
}

QString WaylandClipboard::refusedSentence(const QString& message) {
    if (message.isEmpty()) return QStringLiteral("The Wayland clipboard refused the copy.");
    return QStringLiteral("The Wayland clipboard refused the copy (%1).").arg(message);
}

QString WaylandClipboard::notTakenSentence() {
    return QStringLiteral("The Wayland clipboard did not take the copy: another program's contents "
                          "stayed there.");
}

QStringList WaylandClipboard::offeredTypes(const QStringList& types) {
    QStringList offered;
    for (const QString& type : types)
        if (!type.isEmpty() && !offered.contains(type)) offered << type;
    if (offered.contains(plainText))
        for (const QString& name : textNames)
            if (!offered.contains(name)) offered << name;
    return offered;
}

QString WaylandClipboard::formFor(const QString& offered, const QStringList& types) {
    if (types.contains(offered)) return offered;
    if (textNames.contains(offered) && types.contains(plainText)) return plainText;
    return {};
}

std::optional<QList<QByteArray>> WaylandClipboard::dataControlGlobals(const QByteArray& display) {
    Wayland& wl = wayland();
    if (!wl.complete()) return std::nullopt;
    wl_display* connection = wl.connect(display.isEmpty() ? nullptr : display.constData());
    if (!connection) return std::nullopt;
    auto* displayProxy = reinterpret_cast<wl_proxy*>(connection);
    wl_proxy* registry =
        wl.marshal(displayProxy, WL_DISPLAY_GET_REGISTRY, wl.registryInterface, wl.version(displayProxy), 0, nullptr);
    if (!registry) {
        wl.disconnect(connection);
        return std::nullopt;
    }
    static const wl_registry_listener listener{
        [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
            const QByteArray name(interface);
            if (name == wlrManager || name == extManager) static_cast<QList<QByteArray>*>(data)->append(name);
        },
        [](void*, wl_registry*, uint32_t) {},
    };
    QList<QByteArray> found;
    wl.listen(registry, reinterpret_cast<void (**)(void)>(const_cast<wl_registry_listener*>(&listener)), &found);
    const int answered = wl.roundtrip(connection);
    wl.destroy(registry);
    wl.disconnect(connection);
    if (answered < 0) return std::nullopt;
    return found;
}

void WaylandClipboard::offer(const QList<Form>& forms, QObject* context, std::function<void(Outcome)> done,
                             bool carried) {
    {
        std::lock_guard hold(m_lock);
        if (m_ending || m_stopping) return;
        Job job;
        job.forms = forms;
        job.carried = carried;
        job.since = m_changes;
        job.context = context;
        job.done = std::move(done);
        job.generation = ++m_generation;
        m_jobs.push_back(std::move(job));
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
    }
    wake();
}

void WaylandClipboard::end() {
    {
        std::lock_guard hold(m_lock);
        if (m_ending) return;
        m_ending = true;
        ++m_generation;
        m_jobs.clear();
        m_endOver = !m_thread.joinable();
    }
    wake();
}

bool WaylandClipboard::waitUntilEnded(int patienceMs) {
    std::unique_lock hold(m_lock);
    return m_ended.wait_for(hold, std::chrono::milliseconds(patienceMs), [this] { return m_endOver; });
}

bool WaylandClipboard::holdsNewest() {
    std::lock_guard hold(m_lock);
    return !m_ending && m_held && m_heldGeneration == m_generation;
}

void WaylandClipboard::wake() {
    const uint64_t one = 1;
    if (m_wake >= 0) [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
}

void WaylandClipboard::answer(const Job& job, const Outcome& outcome) {
    post(job.context, [done = job.done, outcome] {
        if (done) done(outcome);
    });
}

void WaylandClipboard::holding(quint64 generation, bool held) {
    std::lock_guard hold(m_lock);
    if (held) {
        m_held = true;
        m_heldGeneration = generation;
    } else if (m_heldGeneration == generation) {
        m_held = false;
    }
}

void WaylandClipboard::run() {
    ::pthread_setname_np(::pthread_self(), "wl-clipboard");
    std::unique_ptr<Connection> connection;
    std::optional<bool> usable; // the compositor offers data-control; looked at once
    for (;;) {
        uint64_t woken = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_wake, &woken, sizeof woken);
        std::optional<Job> job;
        bool ending = false;
        {
            std::lock_guard hold(m_lock);
            if (m_stopping) break;
            // Only the newest offer is made.
            while (m_jobs.size() > 1) {
                answer(m_jobs.front(), {Outcome::State::superseded, {}});
                m_jobs.pop_front();
            }
            if (!m_jobs.empty()) {
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            ending = m_ending && !m_endOver;
        }
        if (job) {
            if (job->forms.isEmpty() || usable == false) {
                if (connection) connection->clear();
                holding(job->generation, false);
                answer(*job, {Outcome::State::absent, {}});
            } else {
                if (!connection) {
                    connection = std::make_unique<Connection>(
                        [this](quint64 generation) { holding(generation, false); }, m_changes);
                    if (!connection->open()) connection.reset();
                    // A compositor without data-control never gets it: it is asked once.
                    if (!usable) usable = connection != nullptr;
                }
                const auto current = [&] {
                    std::lock_guard hold(m_lock);
                    return !m_ending && m_generation == job->generation;
                };
                if (!connection) {
                    answer(*job, {Outcome::State::absent, {}});
                } else if (job->carried &&
                           connection->await(job->forms, job->since, Clock::bootTimeMs() + lookLimitMs, m_wake)) {
                    holding(job->generation, false);
                    answer(*job, {Outcome::State::took, {}});
                } else if (!current()) {
                    answer(*job, {Outcome::State::superseded, {}});
                } else {
                    // Held from before the compositor hears of it: its bridge may take the X clipboard
                    // for our copy at once.
                    holding(job->generation, true);
                    const Outcome outcome = connection->set(job->forms, job->generation);
                    if (outcome.state != Outcome::State::took) holding(job->generation, false);
                    answer(*job, outcome);
                }
            }
        }
        if (ending) {
            if (connection) connection->clear();
            connection.reset();
            std::lock_guard hold(m_lock);
            m_held = false;
            m_endOver = true;
            m_ended.notify_all();
        }
        if (connection && connection->broken()) {
            connection.reset();
            std::lock_guard hold(m_lock);
            m_held = false;
        }
        if (connection) {
            if (!connection->dispatch(m_wake)) {
                connection.reset();
                std::lock_guard hold(m_lock);
                m_held = false;
            }
        } else {
            pollfd ready{m_wake, POLLIN, 0};
            while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
            }
        }
    }
    if (connection) connection->clear();
}
