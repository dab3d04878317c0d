#include "platform/LazyLibrary.h"

#include <dlfcn.h>

void* LazyLibrary::symbol(const char* name) {
    // Never closed: the functions found stay valid for the rest of the run.
    std::call_once(m_opened, [this] { m_handle = ::dlopen(m_soname, RTLD_NOW | RTLD_LOCAL); });
    return m_handle ? ::dlsym(m_handle, name) : nullptr;
}
