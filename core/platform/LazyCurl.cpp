// The libcurl entry points the program uses, forwarding to libcurl opened at the first call (see
// LazyLibrary.h). Without the library each answers as the call would fail: an error code or nullptr.
// Compiled with hidden visibility: these definitions never take the place of the library's own.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "platform/LazyLibrary.h"

#include <cstdarg>

namespace {

// The static is built on the first call, and C++ makes that safe when several threads arrive
// together. Building it only stores the soname; libcurl itself is opened inside symbol(), when the
// first forwarded function is looked up.
LazyLibrary& curl() {
    static LazyLibrary library("libcurl.so.4");
    return library;
}

// The argument after an option, read as the library reads it: longs, pointers (objects, strings,
// lists, callbacks, blobs) and curl_off_t sizes are told apart by the option's number.
template <typename Call> auto withOptionValue(long option, va_list args, Call call) {
    // The library numbers its options in bands of ten thousand by argument type. CURLOPT_TIMEOUT
    // is 13, below 10000, so a long is read. The type read must match what the caller passed,
    // since va_arg with another type is undefined.
    if (option < CURLOPTTYPE_OBJECTPOINT) return call(va_arg(args, long));
    // CURLOPT_INFILESIZE_LARGE is 30115, inside the band from 30000 up to 40000, so it is read as
    // curl_off_t, which is wider than long on 32-bit systems.
    if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) return call(va_arg(args, curl_off_t));
    // Both pointer bands below 30000 and the blobs from 40000 up end here: CURLOPT_URL, 10002, is
    // one. Callbacks also travel as void*, which relies on the platform giving function and object
    // pointers the same form.
    return call(va_arg(args, void*));
}

} // namespace

// These serve only entry points with a fixed parameter list. A variadic one cannot hand its "..."
// on to another variadic function, so the setopt and getinfo functions are written out by hand.
#define VANTREL_CURL(...) VANTREL_LAZY_FORWARD(curl(), __VA_ARGS__)
#define VANTREL_CURL_VOID(...) VANTREL_LAZY_FORWARD_VOID(curl(), __VA_ARGS__)

VANTREL_CURL(CURLcode, curl_global_init, CURLE_FAILED_INIT, (long flags), (flags))
VANTREL_CURL_VOID(curl_global_cleanup, (), ())
VANTREL_CURL(char*, curl_version, nullptr, (), ())
VANTREL_CURL(curl_version_info_data*, curl_version_info, nullptr, (CURLversion age), (age))
VANTREL_CURL_VOID(curl_free, (void* p), (p))

VANTREL_CURL(CURL*, curl_easy_init, nullptr, (), ())
VANTREL_CURL_VOID(curl_easy_cleanup, (CURL * handle), (handle))
VANTREL_CURL_VOID(curl_easy_reset, (CURL * handle), (handle))
VANTREL_CURL(CURLcode, curl_easy_perform, CURLE_FAILED_INIT, (CURL * handle), (handle))
VANTREL_CURL(CURLcode, curl_easy_pause, CURLE_FAILED_INIT, (CURL * handle, int bitmask), (handle, bitmask))
VANTREL_CURL(const char*, curl_easy_strerror, "Unknown error", (CURLcode code), (code))
VANTREL_CURL(char*, curl_easy_escape, nullptr, (CURL * handle, const char* string, int length),
             (handle, string, length))
VANTREL_CURL(char*, curl_easy_unescape, nullptr,
             (CURL * handle, const char* string, int length, int* outlength),
             (handle, string, length, outlength))

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    // Looked up once per run: a null result is kept too, so a missing library is not tried again.
    // The header's own type keeps the target variadic, as the calling convention requires.
    static const auto target = curl().function<decltype(::curl_easy_setopt)>("curl_easy_setopt");
    if (!target) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    // The generic lambda is instantiated for long, curl_off_t and void*, so the value goes on into
    // the target's "..." with the type it was read as.
    const CURLcode result =
        withOptionValue(long(option), args, [&](auto value) { return target(handle, option, value); });
    va_end(args);
    return result;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    static const auto target = curl().function<decltype(::curl_easy_getinfo)>("curl_easy_getinfo");
    if (!target) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    // One read of a pointer therefore suffices, with no need to sort the calls by the number of
    // `info`.
    void* into = va_arg(args, void*); // every kind of information is written through a pointer
    va_end(args);
    return target(handle, info, into);
}

VANTREL_CURL(curl_slist*, curl_slist_append, nullptr, (curl_slist * list, const char* text), (list, text))
VANTREL_CURL_VOID(curl_slist_free_all, (curl_slist * list), (list))

VANTREL_CURL(CURLSH*, curl_share_init, nullptr, (), ())
VANTREL_CURL(CURLSHcode, curl_share_cleanup, CURLSHE_INVALID, (CURLSH * share), (share))
VANTREL_CURL(const char*, curl_share_strerror, "Unknown error", (CURLSHcode code), (code))

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
    // Share options are numbered 1, 2, 3 and so on, with no type bands. withOptionValue would read
    // every one as a long, even CURLSHOPT_LOCKFUNC, so the type is chosen by option name here.
    static const auto target = curl().function<decltype(::curl_share_setopt)>("curl_share_setopt");
    if (!target) return CURLSHE_NOT_BUILT_IN;
    va_list args;
    va_start(args, option);
    CURLSHcode result;
    // What to share is an int; the lock functions and their data are pointers.
    if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE)
        result = target(share, option, va_arg(args, int));
    else
        result = target(share, option, va_arg(args, void*));
    va_end(args);
    return result;
}

// When the library is missing, the failure value is all the caller gets: counts such as `running`,
// `ready` and `queued` are left unwritten, so the result must be checked before they are read.
VANTREL_CURL(CURLM*, curl_multi_init, nullptr, (), ())
VANTREL_CURL(CURLMcode, curl_multi_cleanup, CURLM_BAD_HANDLE, (CURLM * multi), (multi))
VANTREL_CURL(CURLMcode, curl_multi_add_handle, CURLM_BAD_HANDLE, (CURLM * multi, CURL* handle),
             (multi, handle))
VANTREL_CURL(CURLMcode, curl_multi_remove_handle, CURLM_BAD_HANDLE, (CURLM * multi, CURL* handle),
             (multi, handle))
VANTREL_CURL(CURLMcode, curl_multi_perform, CURLM_BAD_HANDLE, (CURLM * multi, int* running), (multi, running))
VANTREL_CURL(CURLMcode, curl_multi_poll, CURLM_BAD_HANDLE,
             (CURLM * multi, curl_waitfd* extra, unsigned count, int timeoutMs, int* ready),
             (multi, extra, count, timeoutMs, ready))
VANTREL_CURL(CURLMcode, curl_multi_wait, CURLM_BAD_HANDLE,
             (CURLM * multi, curl_waitfd* extra, unsigned count, int timeoutMs, int* ready),
             (multi, extra, count, timeoutMs, ready))
VANTREL_CURL(CURLMcode, curl_multi_wakeup, CURLM_BAD_HANDLE, (CURLM * multi), (multi))
VANTREL_CURL(CURLMsg*, curl_multi_info_read, nullptr, (CURLM * multi, int* queued), (multi, queued))
VANTREL_CURL(const char*, curl_multi_strerror, "Unknown error", (CURLMcode code), (code))

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
    static const auto target = curl().function<decltype(::curl_multi_setopt)>("curl_multi_setopt");
    if (!target) return CURLM_BAD_HANDLE;
    va_list args;
    va_start(args, option);
    // Multi options are built on the same type bands as easy options, so the same reader fits:
    // CURLMOPT_MAXCONNECTS is 6 and read as a long, CURLMOPT_SOCKETFUNCTION is 20001 and read as a
    // pointer.
    const CURLMcode result =
        withOptionValue(long(option), args, [&](auto value) { return target(multi, option, value); });
    va_end(args);
    return result;
}

VANTREL_CURL(CURLU*, curl_url, nullptr, (), ())
VANTREL_CURL_VOID(curl_url_cleanup, (CURLU * url), (url))
VANTREL_CURL(CURLUcode, curl_url_set, CURLUE_OUT_OF_MEMORY,
             (CURLU * url, CURLUPart part, const char* content, unsigned int flags),
             (url, part, content, flags))
