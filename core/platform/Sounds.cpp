#include "platform/Sounds.h"

#include <canberra.h>

#include <mutex>

struct CanberraSounds::Context {
    std::once_flag opened;
    ca_context* handle = nullptr;
};

CanberraSounds::CanberraSounds() : m_context(std::make_unique<Context>()) {}

CanberraSounds::~CanberraSounds() {
    if (m_context->handle) ca_context_destroy(m_context->handle);
}

QString CanberraSounds::eventID(const QString& name) {
    if (name == QLatin1String("Pop")) return QStringLiteral("message-new-instant");
    if (name == QLatin1String("Basso")) return QStringLiteral("dialog-error");
    return name;
}

void CanberraSounds::play(const QString& name) {
    std::call_once(m_context->opened, [this] {
        ca_context* handle = nullptr;
        if (ca_context_create(&handle) != CA_SUCCESS) return;
        ca_context_change_props(handle, CA_PROP_APPLICATION_NAME, "Vantrel", nullptr);
        if (ca_context_open(handle) != CA_SUCCESS) {
            ca_context_destroy(handle);
            return;
        }
        m_context->handle = handle;
    });
    if (!m_context->handle) return;
    const QByteArray id = eventID(name).toUtf8();
    // Errors (no such sound in the theme, the sound server gone) are not the caller's concern.
    ca_context_play(m_context->handle, 0, CA_PROP_EVENT_ID, id.constData(), nullptr);
}

Sounds& Sounds::system() {
    static CanberraSounds sounds;
    return sounds;
}
