// The PAM (libpam) entry points the owner check uses, forwarding to libpam opened at the first check
// (see LazyLibrary.h), so that the resident process maps it only when the Shot Log asks. They are
// looked up across the process: a PAM library preloaded in its place (the tests' pam_wrapper) answers.
// Without the library the check cannot be made: pam_start says so and the others fail the same way.
// Compiled with hidden visibility: these definitions never take the place of the library's own.
#include <security/pam_appl.h>

#include "platform/LazyLibrary.h"

namespace {

LazyLibrary& pam() {
    static LazyLibrary library("libpam.so.0", LazyLibrary::Lookup::process);
    return library;
}

} // namespace

int pam_start(const char* service, const char* user, const struct pam_conv* conversation,
              pam_handle_t** handle) {
    static const auto target = pam().function<decltype(::pam_start)>("pam_start");
    if (!target) {
        *handle = nullptr; // never null: PAM's header declares it so
        return PAM_SYSTEM_ERR;
    }
    return target(service, user, conversation, handle);
}

int pam_end(pam_handle_t* handle, int status) {
    static const auto target = pam().function<decltype(::pam_end)>("pam_end");
    return target ? target(handle, status) : PAM_SYSTEM_ERR;
}

int pam_authenticate(pam_handle_t* handle, int flags) {
    static const auto target = pam().function<decltype(::pam_authenticate)>("pam_authenticate");
    return target ? target(handle, flags) : PAM_SYSTEM_ERR;
}

int pam_acct_mgmt(pam_handle_t* handle, int flags) {
    static const auto target = pam().function<decltype(::pam_acct_mgmt)>("pam_acct_mgmt");
    return target ? target(handle, flags) : PAM_SYSTEM_ERR;
}

const char* pam_strerror(pam_handle_t* handle, int number) {
    static const auto target = pam().function<decltype(::pam_strerror)>("pam_strerror");
    return target ? target(handle, number) : "the PAM library is missing";
}
