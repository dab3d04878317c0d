/* Input for a headless KWin session through its fake-input protocol (org_kde_kwin_fake_input,
 * offered without a prompt when KWin runs with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1). Reads one
 * command a line on standard input and answers each with "ok" once the compositor has taken it:
 *
 *   move X Y          the pointer to X,Y in the compositor's coordinates
 *   button CODE 1|0   a pointer button (evdev code, 272 is the left one) pressed or released
 *   key CODE 1|0      a key (evdev code) pressed or released
 *
 * It keeps its connection for as long as its input is open, so the keys pressed stay pressed
 * between commands. */
#include "fake-input-client-protocol.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

static struct org_kde_kwin_fake_input* fake;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0)
        fake = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, version < 4 ? version : 4);
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener listener = {global, global_remove};

int main(void) {
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "wlrig-input: no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, NULL);
    wl_display_roundtrip(display);
    if (!fake) {
        fprintf(stderr, "wlrig-input: the compositor offers no fake input\n");
        return 1;
    }
    if (org_kde_kwin_fake_input_get_version(fake) < 4) {
        fprintf(stderr, "wlrig-input: the compositor's fake input has no keyboard\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake, "wlrig-input", "test input");
    wl_display_roundtrip(display);
    printf("ready\n");
    fflush(stdout);

    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        char what[16];
        int a = 0, b = 0;
        if (sscanf(line, "%15s %d %d", what, &a, &b) != 3) {
            printf("error %s", line);
            fflush(stdout);
            continue;
        }
        if (strcmp(what, "move") == 0)
            org_kde_kwin_fake_input_pointer_motion_absolute(fake, wl_fixed_from_int(a), wl_fixed_from_int(b));
        else if (strcmp(what, "button") == 0)
            org_kde_kwin_fake_input_button(fake, (uint32_t)a, b ? 1 : 0);
        else if (strcmp(what, "key") == 0)
            org_kde_kwin_fake_input_keyboard_key(fake, (uint32_t)a, b ? 1 : 0);
        else {
            printf("error %s", line);
            fflush(stdout);
            continue;
        }
        if (wl_display_roundtrip(display) < 0) {
            fprintf(stderr, "wlrig-input: the compositor went away\n");
            return 1;
        }
        printf("ok\n");
        fflush(stdout);
    }
    wl_proxy_destroy((struct wl_proxy*)fake);
    wl_display_disconnect(display);
    return 0;
}
