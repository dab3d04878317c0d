// The GIO entry points the program uses (the desktop's keyboard shortcuts, read from and written to
// GSettings),
// forwarding to libgio opened at the first call (see LazyLibrary.h): GIO and GObject with what they
// pull in stay out of the resident process until the shortcuts are read. Without the library each
// answers as a missing schema would: nothing found. Compiled with hidden visibility: these
// definitions never take the place of the library's own.
#include <gio/gio.h>

#include "platform/LazyLibrary.h"

namespace {

LazyLibrary& gio() {
    static LazyLibrary library("libgio-2.0.so.0");
    return library;
}

} // namespace

#define VANTREL_GIO(...) VANTREL_LAZY_FORWARD(gio(), __VA_ARGS__)
#define VANTREL_GIO_VOID(...) VANTREL_LAZY_FORWARD_VOID(gio(), __VA_ARGS__)

VANTREL_GIO(GSettingsSchemaSource*, g_settings_schema_source_get_default, nullptr, (void), ())
VANTREL_GIO(GSettingsSchema*, g_settings_schema_source_lookup, nullptr,
            (GSettingsSchemaSource * source, const gchar* schema_id, gboolean recursive),
            (source, schema_id, recursive))
VANTREL_GIO_VOID(g_settings_schema_unref, (GSettingsSchema * schema), (schema))
VANTREL_GIO(gboolean, g_settings_schema_has_key, FALSE, (GSettingsSchema * schema, const gchar* name),
            (schema, name))
VANTREL_GIO(GSettingsSchemaKey*, g_settings_schema_get_key, nullptr, (GSettingsSchema * schema, const gchar* name),
            (schema, name))
VANTREL_GIO(const GVariantType*, g_settings_schema_key_get_value_type, nullptr, (GSettingsSchemaKey * key), (key))
VANTREL_GIO_VOID(g_settings_schema_key_unref, (GSettingsSchemaKey * key), (key))
VANTREL_GIO(const gchar*, g_settings_schema_key_get_summary, nullptr, (GSettingsSchemaKey * key), (key))
VANTREL_GIO(GSettings*, g_settings_new_full, nullptr,
            (GSettingsSchema * schema, GSettingsBackend* backend, const gchar* path), (schema, backend, path))
VANTREL_GIO(gchar**, g_settings_get_strv, nullptr, (GSettings * settings, const gchar* key), (settings, key))
VANTREL_GIO(gchar*, g_settings_get_string, nullptr, (GSettings * settings, const gchar* key), (settings, key))
VANTREL_GIO(gboolean, g_settings_set_strv, FALSE, (GSettings * settings, const gchar* key, const gchar* const* value),
            (settings, key, value))
VANTREL_GIO(gboolean, g_settings_set_string, FALSE, (GSettings * settings, const gchar* key, const gchar* value),
            (settings, key, value))
VANTREL_GIO_VOID(g_settings_reset, (GSettings * settings, const gchar* key), (settings, key))
VANTREL_GIO_VOID(g_settings_sync, (void), ())
VANTREL_GIO(gchar**, g_settings_schema_list_keys, nullptr, (GSettingsSchema * schema), (schema))
// GObject comes with GIO: found through the same library.
VANTREL_GIO_VOID(g_object_unref, (gpointer object), (object))
VANTREL_GIO(gulong, g_signal_connect_data, 0,
            (gpointer instance, const gchar* detailed_signal, GCallback c_handler, gpointer data,
             GClosureNotify destroy_data, GConnectFlags connect_flags),
            (instance, detailed_signal, c_handler, data, destroy_data, connect_flags))
VANTREL_GIO_VOID(g_signal_handler_disconnect, (gpointer instance, gulong handler_id), (instance, handler_id))
