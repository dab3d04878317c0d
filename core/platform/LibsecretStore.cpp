// The module libvantrel-keyring.so: the Secret Service through libsecret behind SecretStore.
#include "platform/SecretStore.h"

#include <libsecret/secret.h>

namespace {

// Items carry the attributes "service" and "account" and nothing the desktop's tools would not
// match: the schema name is not matched, so `secret-tool lookup service S account A` finds our
// items and we find theirs.
const SecretSchema* schema() {
    static const SecretSchema s = {"org.freedesktop.Secret.Generic",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SecretSchemaAttributeType(0)}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

GHashTable* attributes(const QByteArray& service, const QByteArray& account) {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.constData()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.constData()));
    return table;
}

SecretStore::Status statusOf(GError* error) {
    const SecretStore::Status status =
        error->domain == SECRET_ERROR ? SecretStore::refused : SecretStore::unavailable;
    g_error_free(error);
    return status;
}

class LibsecretStore : public SecretStore {
public:
    std::optional<QByteArray> find(const QString& service, const QString& account) override {
        const QByteArray s = service.toUtf8(), a = account.toUtf8();
        GHashTable* attrs = attributes(s, a);
        GError* error = nullptr;
        SecretValue* value = secret_password_lookupv_binary_sync(schema(), attrs, nullptr, &error);
        g_hash_table_unref(attrs);
        if (error) g_error_free(error);
        if (!value) return std::nullopt;
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        QByteArray out(data, qsizetype(length));
        secret_value_unref(value);
        return out;
    }

    std::optional<QByteArray> findOpen(const QString& service, const QString& account) override {
        const QByteArray s = service.toUtf8(), a = account.toUtf8();
        GError* error = nullptr;
        SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (!secrets) {
            g_error_free(error);
            return std::nullopt;
        }
        GHashTable* attrs = attributes(s, a);
        // Without SECRET_SEARCH_UNLOCK: locked items are found locked, and no prompt shows.
        GList* items = secret_service_search_sync(
            secrets, schema(), attrs, SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
            &error);
        g_hash_table_unref(attrs);
        if (error) g_error_free(error);
        std::optional<QByteArray> out;
        for (GList* item = items; item && !out; item = item->next) {
            SecretItem* found = SECRET_ITEM(item->data);
            if (secret_item_get_locked(found)) continue;
            SecretValue* value = secret_item_get_secret(found);
            if (!value) continue;
            gsize length = 0;
            const gchar* data = secret_value_get(value, &length);
            out = QByteArray(data, qsizetype(length));
            secret_value_unref(value);
        }
        g_list_free_full(items, g_object_unref);
        g_object_unref(secrets);
        return out;
    }

    Status update(const QString& service, const QString& account, const QByteArray& data) override {
        const QByteArray s = service.toUtf8(), a = account.toUtf8();
        GError* error = nullptr;
        SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (!secrets) return statusOf(error);
        GHashTable* attrs = attributes(s, a);
        GList* items = secret_service_search_sync(secrets, schema(), attrs,
                                                  SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_ALL),
                                                  nullptr, &error);
        g_hash_table_unref(attrs);
        Status status = ok;
        if (error) {
            status = statusOf(error);
        } else if (!items) {
            status = notFound;
        } else {
            SecretValue* value = secret_value_new(data.constData(), data.size(), "text/plain");
            for (GList* item = items; item && status == ok; item = item->next) {
                if (!secret_item_set_secret_sync(SECRET_ITEM(item->data), value, nullptr, &error))
                    status = statusOf(error);
            }
            secret_value_unref(value);
        }
        g_list_free_full(items, g_object_unref);
        g_object_unref(secrets);
        return status;
    }

    Status add(const QString& service, const QString& account, const QByteArray& data) override {
        const QByteArray s = service.toUtf8(), a = account.toUtf8();
        GHashTable* attrs = attributes(s, a);
        SecretValue* value = secret_value_new(data.constData(), data.size(), "text/plain");
        GError* error = nullptr;
        const QByteArray label = "Vantrel: " + a;
        const gboolean stored = secret_password_storev_binary_sync(schema(), attrs, SECRET_COLLECTION_DEFAULT,
                                                                   label.constData(), value, nullptr, &error);
        secret_value_unref(value);
        g_hash_table_unref(attrs);
        if (!stored) return error ? statusOf(error) : refused;
        return ok;
    }

    bool locked(const QString& service, const QString& account) override {
        const QByteArray s = service.toUtf8(), a = account.toUtf8();
        GError* error = nullptr;
        SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (!secrets) {
            g_error_free(error);
            return false;
        }
        GHashTable* attrs = attributes(s, a);
        // Without SECRET_SEARCH_UNLOCK: this search never raises a prompt.
        GList* items =
            secret_service_search_sync(secrets, schema(), attrs, SECRET_SEARCH_ALL, nullptr, &error);
        g_hash_table_unref(attrs);
        if (error) g_error_free(error);
        bool found = false;
        for (GList* item = items; item && !found; item = item->next)
            found = secret_item_get_locked(SECRET_ITEM(item->data));
        g_list_free_full(items, g_object_unref);
        g_object_unref(secrets);
        return found;
    }

    void remove(const QString& service, const QString& account) override {
        const QByteArray s = service.toUtf8(), a = account.toUtf8();
        GHashTable* attrs = attributes(s, a);
        GError* error = nullptr;
        secret_password_clearv_sync(schema(), attrs, nullptr, &error);
        g_hash_table_unref(attrs);
        if (error) g_error_free(error);
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) SecretStore* vantrel_secret_store_new() {
    return new LibsecretStore;
}
