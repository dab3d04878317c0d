#include "platform/LazyLibrary.h"

#include <dlfcn.h>

void* LazyLibrary::symbol(const char* name) {
    // Never closed: the functions found stay valid for the rest of the run.
    std::call_once(m_opened, [this] {
        m_handle = ::dlopen(m_soname, RTLD_NOW | (m_lookup == Lookup::process ? RTLD_GLOBAL : RTLD_LOCAL));
    });
    if (!m_handle) return nullptr;
    // The program's own forwarding definitions are hidden, so the process-wide search never finds them.
    return ::dlsym(m_lookup == Lookup::process ? RTLD_DEFAULT : m_handle, name);
}
