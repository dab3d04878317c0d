// The module libvantrel-keyring.so: the Secret Service through libsecret behind SecretStore.
#include "platform/SecretStore.h"

#include <libsecret/secret.h>

#include <memory>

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

// The bounded call this thread runs now (SecretStore::enter), if any.
thread_local SecretCall* t_call = nullptr;

// This thread's connection to the Secret Service for the calls that never prompt: opened at the
// thread's first such call and kept (one session with the keyring per thread), opened afresh after
// a call it failed. Its signals are
// handled in a main context of the thread's own, run after each call.
struct ThreadService {
    GMainContext* context = g_main_context_new();
    SecretService* service = nullptr;

    ~ThreadService() {
        drop();
        g_main_context_unref(context);
    }
    void drop() {
        if (service) g_object_unref(service);
        service = nullptr;
    }
};
thread_local ThreadService t_service;

// One call to the Secret Service: its cancellable, which the thread's bounded call stops; the
// thread's service; and what its errors mean.
class Attempt {
public:
    Attempt() : m_cancellable(g_cancellable_new()) {
        if (t_call) {
            // The stop may come after this call ended: it holds the cancellable itself.
            g_object_ref(m_cancellable);
            std::shared_ptr<GCancellable> held(m_cancellable, [](GCancellable* c) { g_object_unref(c); });
            t_call->onStop([held] { g_cancellable_cancel(held.get()); });
        }
        g_main_context_push_thread_default(t_service.context);
    }
    ~Attempt() {
        g_main_context_pop_thread_default(t_service.context);
        while (g_main_context_iteration(t_service.context, FALSE)) {
        }
        g_object_unref(m_cancellable);
    }
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }

    // Runs `work` (service, cancellable, error) until it answers: once more, on a service opened
    // afresh, when the thread's kept service is gone from the bus (the keyring was started again
    // since). Gives the error of the last run (owned by the caller), or nothing.
    template <class Work> GError* run(Work work) {
        for (int round = 0; round < 2; ++round) {
            const bool kept = t_service.service != nullptr;
            GError* error = nullptr;
            if (!kept) {
                t_service.service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE,
                                                             m_cancellable, &error);
                if (!t_service.service) return failed(error);
            }
            work(t_service.service, m_cancellable, &error);
            if (!error || answered(error)) return error;
            t_service.drop();
            if (!kept || !gone(error)) return failed(error);
            g_error_free(error);
        }
        return nullptr;
    }

private:
    // The keyring's own refusal (locked, no such object) and a prompt the person dismissed are
    // answers; any other error (no service on the bus, no reply, the call stopped) is not.
    bool answered(const GError* error) const {
        return error->domain == SECRET_ERROR ||
               (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && !g_cancellable_is_cancelled(m_cancellable));
    }
    // The service that answered earlier calls is not there any more.
    static bool gone(const GError* error) {
        return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
               g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
               g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
               g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
               g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
    }
    static GError* failed(GError* error) {
        if (t_call) t_call->fail();
        if (!error) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "no Secret Service");
        return error;
    }

    GCancellable* m_cancellable;
};

SecretStore::Status statusOf(GError* error) {
    const SecretStore::Status status =
        error->domain == SECRET_ERROR ? SecretStore::refused : SecretStore::unavailable;
    g_error_free(error);
    return status;
}

QByteArray bytesOf(SecretValue* value) {
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    return QByteArray(data, qsizetype(length));
}

class LibsecretStore : public SecretStore {
public:
    void enter(SecretCall* call) override { t_call = call; }

    // The calls that may prompt (to unlock the keyring, or to make a first one) wait for the person
    // as long as the prompt is up: they go through libsecret's own shared service, unbounded. A
    // failure that is not the keyring's own answer marks the call failed.
    std::optional<QByteArray> find(const QString& service, const QString& account) override {
        const QByteArray s = service.toUtf8(), a = account.toUtf8();
        GHashTable* attrs = attributes(s, a);
        GError* error = nullptr;
        SecretValue* value = secret_password_lookupv_binary_sync(schema(), attrs, nullptr, &error);
        g_hash_table_unref(attrs);
        if (error) noteFailure(error);
        if (!value) return std::nullopt;
        const QByteArray out = bytesOf(value);
        secret_value_unref(value);
        return out;
    }

    std::optional<QByteArray> findOpen(const QString& service, const QString& account) override {
        const QByteArray s = service.toUtf8(), a = account.toUtf8();
        GHashTable* attrs = attributes(s, a);
        GList* items = nullptr;
        Attempt attempt;
        // Without SECRET_SEARCH_UNLOCK: locked items are found locked, and no prompt shows.
        GError* error = attempt.run([&](SecretService* secrets, GCancellable* cancellable, GError** error) {
            items = secret_service_search_sync(secrets, schema(), attrs,
                                               SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                               cancellable, error);
        });
        g_hash_table_unref(attrs);
        if (error) g_error_free(error);
        std::optional<QByteArray> out;
        for (GList* item = items; item && !out; item = item->next) {
            SecretItem* found = SECRET_ITEM(item->data);
            if (secret_item_get_locked(found)) continue;
            SecretValue* value = secret_item_get_secret(found);
            if (!value) continue;
            out = bytesOf(value);
            secret_value_unref(value);
        }
        g_list_free_full(items, g_object_unref);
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
        GHashTable* attrs = attributes(s, a);
        GList* items = nullptr;
        Attempt attempt;
        // Without SECRET_SEARCH_UNLOCK: this search never raises a prompt.
        GError* error = attempt.run([&](SecretService* secrets, GCancellable* cancellable, GError** error) {
            items = secret_service_search_sync(secrets, schema(), attrs, SECRET_SEARCH_ALL, cancellable, error);
        });
        g_hash_table_unref(attrs);
        if (error) g_error_free(error);
        bool found = false;
        for (GList* item = items; item && !found; item = item->next)
            found = secret_item_get_locked(SECRET_ITEM(item->data));
        g_list_free_full(items, g_object_unref);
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

private:
    // A dismissed prompt (the only cancel of these calls) is the person's answer.
    static void noteFailure(GError* error) {
        if (error->domain != SECRET_ERROR && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && t_call)
            t_call->fail();
        g_error_free(error);
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) SecretStore* vantrel_secret_store_new() {
    return new LibsecretStore;
}
