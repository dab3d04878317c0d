#pragma once

#include <mutex>

// A system library opened at the first call into it rather than at start, so that the resident
// process maps it (and everything it pulls in) only once a shot needs it. The program keeps calling
// the library's own functions as its header declares them: LazyCurl.cpp and LazyCrypto.cpp define
// those entry points and forward each call to the library, found by its soname on first use.
class LazyLibrary {
public:
    explicit LazyLibrary(const char* soname) : m_soname(soname) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The library's symbol `name`; nullptr when the library or the symbol cannot be found.
    void* symbol(const char* name);

    // The same, typed as the function `Function` (usually decltype of the header's declaration).
    template <typename Function> Function* function(const char* name) {
        return reinterpret_cast<Function*>(symbol(name));
    }

private:
    const char* m_soname;
    std::once_flag m_opened;
    void* m_handle = nullptr;
};
