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

#define VANTREL_PAM(...) VANTREL_LAZY_FORWARD(pam(), __VA_ARGS__)

VANTREL_PAM(int, pam_end, PAM_SYSTEM_ERR, (pam_handle_t * handle, int status), (handle, status))
VANTREL_PAM(int, pam_authenticate, PAM_SYSTEM_ERR, (pam_handle_t * handle, int flags), (handle, flags))
VANTREL_PAM(int, pam_acct_mgmt, PAM_SYSTEM_ERR, (pam_handle_t * handle, int flags), (handle, flags))
VANTREL_PAM(const char*, pam_strerror, "the PAM library is missing", (pam_handle_t * handle, int number),
            (handle, number))
