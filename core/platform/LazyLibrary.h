#pragma once

#include <mutex>

// A system library opened at the first call into it rather than at start, so that the resident
// process maps it (and everything it pulls in) only once a shot needs it. The program keeps calling
// the library's own functions as its header declares them: LazyCurl.cpp, LazyCrypto.cpp, LazyPam.cpp,
// LazyArchive.cpp and LazyGio.cpp define those entry points and forward each call to the library,
// found by its soname on first use.
class LazyLibrary {
public:
    // Where a symbol is looked up: in the library alone, or first in whatever the process has
    // loaded before it (so that a library preloaded in its place, such as a test's wrapper, answers).
    enum class Lookup { library, process };

    explicit LazyLibrary(const char* soname, Lookup lookup = Lookup::library)
        : m_soname(soname), m_lookup(lookup) {}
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
    Lookup m_lookup;
    std::once_flag m_opened;
    void* m_handle = nullptr;
};

// Defines the library's entry point `name` (declared by its header as `Result name Params`): the call
// goes to the function of that name in `library` (a LazyLibrary), or answers `failure` when the
// library or the function cannot be found. `Args` names the parameters in order.
#define VANTREL_LAZY_FORWARD(library, Result, name, failure, Params, Args)                                   \
    Result name Params {                                                                                     \
        static const auto target = (library).function<decltype(::name)>(#name);                              \
        return target ? target Args : failure;                                                               \
    }
// The same for an entry point that returns nothing: without the library the call does nothing.
#define VANTREL_LAZY_FORWARD_VOID(library, name, Params, Args)                                               \
    void name Params {                                                                                       \
        static const auto target = (library).function<decltype(::name)>(#name);                              \
        if (target) target Args;                                                                             \
    }
