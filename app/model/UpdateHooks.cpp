/*
 * Keeps the one hooks record, empty until assigned through current().
 */
#include "model/UpdateHooks.h"

std::optional<UpdateHooks>& UpdateHooks::current() {
    static std::optional<UpdateHooks> hooks;
    return hooks;
}
