/*
 * Plays named sounds through libcanberra, which is loaded only when the first sound is asked for.
 * That first play() looks up the functions, makes and opens a context, and keeps it in Context for
 * later calls and the destructor. A null handle is the sign that this did not succeed, and play()
 * and the destructor then leave the library alone.
 */
#include "platform/Sounds.h"

#include "platform/LazyLibrary.h"

#include <canberra.h>

#include <mutex>

// libcanberra is opened at the first sound, so the resident process does not map it (and its
// Vorbis decoder) before a shot needs one.
struct CanberraSounds::Context {
    std::once_flag opened;
    ca_context* handle = nullptr;
    decltype(&::ca_context_destroy) destroy = nullptr;
    decltype(&::ca_context_play) play = nullptr;
};

namespace {

LazyLibrary& canberra() {
    static LazyLibrary library("libcanberra.so.0");
    return library;
}

} // namespace

CanberraSounds::CanberraSounds() : m_context(std::make_unique<Context>()) {}

CanberraSounds::~CanberraSounds() {
    if (m_context->handle) m_context->destroy(m_context->handle);
}

QString CanberraSounds::eventID(const QString& name) {
    if (name == QLatin1String("Pop")) return QStringLiteral("message-new-instant");
    if (name == QLatin1String("Basso")) return QStringLiteral("dialog-error");
    return name;
}

void CanberraSounds::play(const QString& name) {
    // The lambda returns normally on failure too, so the flag counts as done and a failed setup is
    // not tried again; a second thread waits here until the first has finished.
    std::call_once(m_context->opened, [this] {
        LazyLibrary& library = canberra();
        const auto create = library.function<decltype(::ca_context_create)>("ca_context_create");
        const auto change = library.function<decltype(::ca_context_change_props)>("ca_context_change_props");
        const auto open = library.function<decltype(::ca_context_open)>("ca_context_open");
        const auto destroy = library.function<decltype(::ca_context_destroy)>("ca_context_destroy");
        const auto play = library.function<decltype(::ca_context_play)>("ca_context_play");
        if (!create || !change || !open || !destroy || !play) return;
        ca_context* handle = nullptr;
        if (create(&handle) != CA_SUCCESS) return;
        change(handle, CA_PROP_APPLICATION_NAME, "Vantrel", nullptr);
        // A context that was created but could not be opened still has to be destroyed.
        if (open(handle) != CA_SUCCESS) {
            destroy(handle);
            return;
        }
        m_context->handle = handle;
        m_context->destroy = destroy;
        m_context->play = play;
    });
    if (!m_context->handle) return;
    // The bytes need a variable of their own: constData() points into them and must stay valid
    // through the call.
    const QByteArray id = eventID(name).toUtf8();
    // Errors (no such sound in the theme, the sound server gone) are not the caller's concern.
    m_context->play(m_context->handle, 0, CA_PROP_EVENT_ID, id.constData(), nullptr);
}

Sounds& Sounds::system() {
    static CanberraSounds sounds;
    return sounds;
}
