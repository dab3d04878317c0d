/* The data-control protocol's interface tables, made by wayland-scanner at build time from
 * protocols/wlr-data-control-unstable-v1.xml and protocols/ext-data-control-v1.xml.
 *
 * libwayland-client is opened at the first copy (WaylandClipboard), never linked: the seat's
 * interface that the tables name stays a weak reference, null unless the library came with the
 * program. The seat appears only as an argument of a request, which the library does not check
 * against its interface. */
#pragma weak wl_seat_interface

#include "wlr-data-control-unstable-v1-protocol.c"
#include "ext-data-control-v1-protocol.c"
