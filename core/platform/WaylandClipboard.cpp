#include "platform/WaylandClipboard.h"

#include "platform/Clock.h"
#include "platform/LazyLibrary.h"
#include "platform/ThreadsAtExit.h"

#include <QCoreApplication>

#include <wayland-client-core.h>
#include <wayland-client-protocol.h>

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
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
    decltype(::wl_display_connect)* connect =
        library.function<decltype(::wl_display_connect)>("wl_display_connect");
    decltype(::wl_display_disconnect)* disconnect =
        library.function<decltype(::wl_display_disconnect)>("wl_display_disconnect");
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
    decltype(::wl_display_get_error)* error =
        library.function<decltype(::wl_display_get_error)>("wl_display_get_error");
    decltype(::wl_proxy_marshal_flags)* marshal =
        library.function<decltype(::wl_proxy_marshal_flags)>("wl_proxy_marshal_flags");
    decltype(::wl_proxy_add_listener)* listen =
        library.function<decltype(::wl_proxy_add_listener)>("wl_proxy_add_listener");
    decltype(::wl_proxy_get_version)* version =
        library.function<decltype(::wl_proxy_get_version)>("wl_proxy_get_version");
    decltype(::wl_proxy_destroy)* destroy =
        library.function<decltype(::wl_proxy_destroy)>("wl_proxy_destroy");
    const wl_interface* registryInterface =
        static_cast<const wl_interface*>(library.symbol("wl_registry_interface"));
    const wl_interface* seatInterface = static_cast<const wl_interface*>(library.symbol("wl_seat_interface"));
    const wl_interface* callbackInterface =
        static_cast<const wl_interface*>(library.symbol("wl_callback_interface"));

    bool complete() const {
        return connect && disconnect && dispatchPending && flush && fd && prepareRead && readEvents &&
               cancelRead && error && marshal && listen && version && destroy && registryInterface &&
               seatInterface && callbackInterface;
    }
};

Wayland& wayland() {
    static Wayland* loaded = new Wayland; // lives as long as the process; writers may outlive anything
    return *loaded;
}

// The data-control protocol's four interfaces, under each of its two names (wlroots' unstable one
// and the staged one): the same requests and events in the same order, so that one set of opcodes
// and listeners serves both.
struct Protocol {
    const wl_interface *manager, *device, *source, *offer;
};
const Protocol wlrProtocol{&zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
                           &zwlr_data_control_source_v1_interface, &zwlr_data_control_offer_v1_interface};
const Protocol extProtocol{&ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
                           &ext_data_control_source_v1_interface, &ext_data_control_offer_v1_interface};

enum Opcode : uint32_t {
    managerCreateSource = ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE,
    managerGetDevice = ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE,
    deviceSetSelection = ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION,
    sourceOffer = ZWLR_DATA_CONTROL_SOURCE_V1_OFFER,
    sourceDestroy = ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY,
    offerDestroy = ZWLR_DATA_CONTROL_OFFER_V1_DESTROY,
};
static_assert(managerCreateSource == EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE &&
              managerGetDevice == EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE &&
              deviceSetSelection == EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION &&
              sourceOffer == EXT_DATA_CONTROL_SOURCE_V1_OFFER &&
              sourceDestroy == EXT_DATA_CONTROL_SOURCE_V1_DESTROY &&
              offerDestroy == EXT_DATA_CONTROL_OFFER_V1_DESTROY);
static_assert(sizeof(zwlr_data_control_device_v1_listener) == sizeof(ext_data_control_device_v1_listener) &&
              sizeof(zwlr_data_control_source_v1_listener) == sizeof(ext_data_control_source_v1_listener) &&
              sizeof(zwlr_data_control_offer_v1_listener) == sizeof(ext_data_control_offer_v1_listener));

// A listener as libwayland-client takes it: a table of functions.
template <typename Listener> void (**listenerOf(const Listener* listener))(void) {
    return reinterpret_cast<void (**)(void)>(const_cast<Listener*>(listener));
}

// Waits for the compositor's events on `display` or for `wake` (-1: none), at most `waitMs` (-1:
// without end), and handles what came; false once the connection is broken.
bool dispatch(wl_display* display, int wake, int waitMs) {
    Wayland& wl = wayland();
    while (wl.prepareRead(display) != 0)
        if (wl.dispatchPending(display) < 0) return false;
    wl.flush(display);
    pollfd ready[2] = {{wl.fd(display), POLLIN, 0}, {wake, POLLIN, 0}};
    int polled;
    do {
        polled = ::poll(ready, 2, waitMs);
    } while (polled < 0 && errno == EINTR);
    if (polled > 0 && (ready[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        if (wl.readEvents(display) < 0) return false;
    } else {
        wl.cancelRead(display);
    }
    return wl.dispatchPending(display) >= 0;
}

// Waits until the compositor has answered every request sent on `display` so far, handling the
// events that come meanwhile; false when the connection broke, when `limitMs` passed (-1: however
// long a busy compositor takes), or when `stopped` says so. `stopped` is asked each time `wake` (-1:
// none) is told; `wake` is told again once the wait is over, so that its owner hears it too.
bool roundtrip(wl_display* display, int limitMs, int wake = -1, const std::function<bool()>& stopped = {}) {
    Wayland& wl = wayland();
    auto* proxy = reinterpret_cast<wl_proxy*>(display);
    bool answered = false;
    wl_proxy* callback =
        wl.marshal(proxy, WL_DISPLAY_SYNC, wl.callbackInterface, wl.version(proxy), 0, nullptr);
    if (!callback) return false;
    static const wl_callback_listener listener{
        [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
    wl.listen(callback, listenerOf(&listener), &answered);
    const qint64 deadline = Clock::bootTimeMs() + limitMs;
    bool woken = false;
    while (!answered) {
        const qint64 left = limitMs < 0 ? -1 : deadline - Clock::bootTimeMs();
        if (limitMs >= 0 && left <= 0) break;
        if (!dispatch(display, wake, int(left))) break;
        uint64_t told = 0;
        if (wake < 0 || ::read(wake, &told, sizeof told) != sizeof told) continue;
        woken = true;
        if (stopped && stopped()) break;
    }
    wl.destroy(callback);
    if (woken) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
    }
    return answered;
}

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

// The writers of forms to programs that asked for them, across the process: how many run now.
std::atomic<int> writersRunning{0};

// An eventfd that tells one writer to give up: the application ends. Closed when neither the writer
// nor the exit's call still holds it.
class WriterStop {
public:
    WriterStop() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WriterStop() {
        if (m_fd >= 0) ::close(m_fd);
    }
    WriterStop(const WriterStop&) = delete;
    WriterStop& operator=(const WriterStop&) = delete;
    int fd() const { return m_fd; }
    void stop() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
    }

private:
    int m_fd;
};

// Writes `bytes` to `fd` (made non-blocking) until all are written; false when the reader took in
// nothing for WaylandClipboard::writeStallMs, went away, or `stop` was told.
bool writeAll(int fd, const QByteArray& bytes, int stop) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN) return false;
        const qint64 deadline = Clock::bootTimeMs() + WaylandClipboard::writeStallMs;
        pollfd ready[2] = {{fd, POLLOUT, 0}, {stop, POLLIN, 0}};
        int polled;
        do {
            polled = ::poll(ready, 2, int(std::max<qint64>(deadline - Clock::bootTimeMs(), 0)));
        } while (polled < 0 && errno == EINTR);
        if (polled <= 0 || ready[1].revents != 0 || (ready[0].revents & POLLOUT) == 0) return false;
    }
    return true;
}

// Writes a form to a program that asked for it, on a thread of its own, and closes the pipe. At most
// WaylandClipboard::writersLimit write at once: a request beyond them is refused, its pipe closed at
// once. A reader that takes in nothing for WaylandClipboard::writeStallMs loses its write, and the
// application's end (ThreadsAtExit) stops every write. A reader that went away ends the write with
// EPIPE: the signal it raises is blocked on this thread and dropped with it.
void serve(std::shared_ptr<Made> made, int fd) {
    if (writersRunning.fetch_add(1) >= WaylandClipboard::writersLimit) {
        --writersRunning;
        ::close(fd);
        return;
    }
    auto stop = std::make_shared<WriterStop>();
    const auto write = [made = std::move(made), fd, stop] {
        ::pthread_setname_np(::pthread_self(), "wl-clip-writer");
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        writeAll(fd, made->bytes(), stop->fd());
        ::close(fd);
        --writersRunning;
    };
    const bool started = stop->fd() >= 0 && ThreadsAtExit::start(write, [stop] { stop->stop(); });
    if (!started) {
        ::close(fd);
        --writersRunning;
    }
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
    // `changes` counts the changes of what the clipboard holds, as they come. A wait for the
    // compositor's answer ends early only when `stopped` says so, asked each time `wake` is told.
    // `holding` hears that a source of ours (by its offer's generation) is about to become the
    // clipboard's selection (true) or lost it (false).
    Connection(std::function<void(quint64, bool)> holding, std::atomic<quint64>& changes, int wake,
               std::function<bool()> stopped)
        : m_holding(std::move(holding)), m_changes(changes), m_wake(wake), m_stopped(std::move(stopped)) {}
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
        wl.listen(m_registry, listenerOf(&globals), this);
        if (!answered() || !m_seatName || !(m_extName || m_wlrName)) return close(), false;
        m_protocol = m_extName ? &extProtocol : &wlrProtocol;
        m_manager = bind(m_extName ? m_extName : m_wlrName, m_protocol->manager);
        m_seat = bind(m_seatName, wl.seatInterface);
        if (!m_manager || !m_seat) return close(), false;
        m_device = wl.marshal(m_manager, managerGetDevice, m_protocol->device, 1, 0, nullptr, m_seat);
        if (!m_device) return close(), false;
        // The staged protocol's listeners are the same as these (Protocol).
        static const zwlr_data_control_device_v1_listener device{
            &Connection::dataOffer, &Connection::selection, &Connection::finished,
            &Connection::primarySelection};
        wl.listen(m_device, listenerOf(&device), this);
        if (!answered()) return close(), false;
        return !m_broken;
    }

    bool broken() const { return m_broken || !m_display || wayland().error(m_display) != 0; }

    // Makes `forms` the clipboard's contents, served by our own source. Took when the clipboard holds
    // our source afterwards. The compositor's bridge from the X clipboard may put the same copy there
    // in its own name right after ours (our X copy, taken while an X window became active): our
    // source then takes its place once more, as the bridge's copy lists the X protocol's own targets
    // and, once this process is gone, is still offered with nobody to serve it. Should the bridge
    // take it again, its copy counts as ours.
    Outcome set(const QList<Form>& forms, quint64 generation) {
        QStringList types;
        QList<std::shared_ptr<Made>> made;
        for (const Form& form : forms) {
            types << form.type;
            made << std::make_shared<Made>(form.make);
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!offerSource(types, made, generation)) return {Outcome::State::failed, refusedSentence({})};
            if (!answered()) return {Outcome::State::failed, refusedSentence({})};
            if (m_source && !m_source->cancelled) return {Outcome::State::took, {}};
            // Taken from us at once: by another program, or by the compositor in its own name with our
            // copy (its bridge from the X clipboard, where the same copy is ours).
            if (!holdsTypes(types)) return {Outcome::State::failed, notTakenSentence()};
        }
        m_carried = m_selection;
        return {Outcome::State::took, {}};
    }

    // Waits until the clipboard is given, after the selection change numbered `since`, a copy with
    // every type of `forms` in another's name: the compositor's bridge carrying our X copy over. At
    // most until `deadline` (boot time, ms); false when it did not come by then, or when `wake`
    // tells of something newer to do first.
    bool await(const QList<Form>& forms, quint64 since, qint64 deadline, int wake) {
        QStringList types;
        for (const Form& form : forms)
            types << form.type;
        const auto carried = [&] {
            if (m_changes <= since || !holdsTypes(types)) return false;
            m_carried = m_selection;
            return true;
        };
        while (!broken()) {
            if (carried()) return true;
            const qint64 left = deadline - Clock::bootTimeMs();
            if (left <= 0 || !dispatch(wake, int(left))) return false;
            pollfd woken{wake, POLLIN, 0};
            if (::poll(&woken, 1, 0) > 0) return carried();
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
    // holds goes (never another program's copy that took its place meanwhile). When it holds our copy
    // as the compositor carried it over from the X clipboard, it is emptied too: KWin's bridge keeps
    // offering that copy after the X selection is let go while a Wayland window is active, and a
    // program that reads it then gets nothing.
    //
    // A compositor that does not answer within WaylandClipboard::answerLimitMs here is not waited
    // for any longer: this is the end, or a copy with no forms.
    void clear() {
        if (!m_display) return;
        dropSource();
        if (!answered(WaylandClipboard::answerLimitMs) || !m_carried || m_selection != m_carried) return;
        wayland().marshal(m_device, deviceSetSelection, nullptr, 1, 0, nullptr);
        m_carried = nullptr;
        answered(WaylandClipboard::answerLimitMs);
    }

    // Waits for the compositor's events or for `wake`, at most `waitMs` (-1: without end), and
    // handles what came; false once the connection is broken.
    bool dispatch(int wake, int waitMs = -1) {
        if (!::dispatch(m_display, wake, waitMs)) m_broken = true;
        return !broken();
    }

    // Waits until the compositor has answered every request so far (roundtrip()), however long a
    // busy or stopped compositor takes, unless `limitMs` is given: dropping the connection would
    // make the compositor drop our copy with it once it goes on. A wait that ends unanswered (the
    // limit, or the clipboard's end or destruction) leaves the connection broken.
    bool answered(int limitMs = -1) {
        const bool answered = limitMs < 0 ? roundtrip(m_display, -1, m_wake, m_stopped) : roundtrip(m_display, limitMs);
        if (!answered) m_broken = true;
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

    // Makes a source of ours offering `types` (their bytes from `made`) the clipboard's selection in
    // place of our earlier one; the compositor's answer is not waited for. False when no source
    // could be made.
    bool offerSource(const QStringList& types, const QList<std::shared_ptr<Made>>& made, quint64 generation) {
        Wayland& wl = wayland();
        auto source = std::make_unique<Source>();
        source->owner = this;
        source->generation = generation;
        source->types = types;
        source->made = made;
        source->proxy = wl.marshal(m_manager, managerCreateSource, m_protocol->source, 1, 0, nullptr);
        if (!source->proxy) return false;
        static const zwlr_data_control_source_v1_listener listener{&Connection::send, &Connection::cancelled};
        wl.listen(source->proxy, listenerOf(&listener), source.get());
        for (const QString& type : offeredTypes(types))
            wl.marshal(source->proxy, sourceOffer, nullptr, 1, 0, type.toUtf8().constData());
        // Held from before the compositor hears of it: its bridge may take the X clipboard for our
        // copy at once.
        if (m_holding) m_holding(generation, true);
        wl.marshal(m_device, deviceSetSelection, nullptr, 1, 0, source->proxy);
        dropSource();
        m_source = std::move(source);
        return true;
    }
    wl_proxy* bind(uint32_t name, const wl_interface* interface) {
        Wayland& wl = wayland();
        return wl.marshal(m_registry, WL_REGISTRY_BIND, interface, 1, 0, name, interface->name, 1u, nullptr);
    }

    static void dataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* given) {
        auto* self = static_cast<Connection*>(data);
        auto* offer = reinterpret_cast<wl_proxy*>(given);
        if (!offer) return;
        self->m_offers[offer] = {};
        static const zwlr_data_control_offer_v1_listener listener{
            [](void* data, zwlr_data_control_offer_v1* offer, const char* type) {
                auto* self = static_cast<Connection*>(data);
                if (const auto it = self->m_offers.find(reinterpret_cast<wl_proxy*>(offer));
                    it != self->m_offers.end())
                    it->second << QByteArray(type);
            }};
        wayland().listen(offer, listenerOf(&listener), self);
    }
    static void selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* given) {
        auto* self = static_cast<Connection*>(data);
        auto* offer = reinterpret_cast<wl_proxy*>(given);
        if (self->m_selection && self->m_selection != offer) self->dropOffer(self->m_selection);
        if (offer != self->m_carried) self->m_carried = nullptr;
        self->m_selection = offer;
        ++self->m_changes;
    }
    static void primarySelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* given) {
        auto* self = static_cast<Connection*>(data);
        auto* offer = reinterpret_cast<wl_proxy*>(given);
        if (offer && offer != self->m_selection) self->dropOffer(offer);
    }
    static void finished(void* data, zwlr_data_control_device_v1*) {
        static_cast<Connection*>(data)->m_broken = true;
    }
    static void send(void* data, zwlr_data_control_source_v1*, const char* type, int32_t fd) {
        auto* source = static_cast<Source*>(data);
        const QString form = formFor(QString::fromUtf8(type), source->types);
        const qsizetype index = source->types.indexOf(form);
        if (index < 0) {
            ::close(fd);
            return;
        }
        serve(source->made[index], fd);
    }
    static void cancelled(void* data, zwlr_data_control_source_v1*) {
        auto* source = static_cast<Source*>(data);
        source->cancelled = true;
        if (source->owner->m_holding) source->owner->m_holding(source->generation, false);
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
        m_selection = m_carried = nullptr;
        for (wl_proxy* proxy : {m_device, m_seat, m_manager, m_registry})
            if (proxy) wl.destroy(proxy);
        m_device = m_seat = m_manager = m_registry = nullptr;
        wl.disconnect(m_display);
        m_display = nullptr;
    }

    std::function<void(quint64, bool)> m_holding;
    std::atomic<quint64>& m_changes;
    int m_wake;
    std::function<bool()> m_stopped;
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
    wl_proxy* m_carried = nullptr; // the offer of our copy that the compositor carried over, while it holds it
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
    wl.listen(registry, listenerOf(&listener), &found);
    const bool answered = roundtrip(connection, WaylandClipboard::answerLimitMs);
    wl.destroy(registry);
    wl.disconnect(connection);
    if (!answered) return std::nullopt;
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

bool WaylandClipboard::connected() {
    std::lock_guard hold(m_lock);
    return m_connected;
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
                        [this](quint64 generation, bool held) { holding(generation, held); }, m_changes, m_wake, [this] {
                            std::lock_guard hold(m_lock);
                            return m_ending || m_stopping;
                        });
                    if (!connection->open()) connection.reset();
                    // A compositor without data-control never gets it: it is asked once.
                    if (!usable) usable = connection != nullptr;
                    if (connection) {
                        std::lock_guard hold(m_lock);
                        m_connected = true;
                    }
                }
                const auto current = [&] {
                    std::lock_guard hold(m_lock);
                    return !m_ending && m_generation == job->generation;
                };
                // While an X window is active the compositor's bridge puts our X copy on the Wayland
                // clipboard itself, in its own name: that is waited for first, and then our own source
                // takes its place, so that the two never race.
                if (connection && job->carried)
                    connection->await(job->forms, job->since, Clock::bootTimeMs() + lookLimitMs, m_wake);
                if (!connection) {
                    answer(*job, {Outcome::State::absent, {}});
                } else if (!current()) {
                    answer(*job, {Outcome::State::superseded, {}});
                } else {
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
