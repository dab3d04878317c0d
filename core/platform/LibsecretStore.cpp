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

// The Secret Service as this module talks to it: libsecret's own, telling the thread's call when
// the keyring puts a prompt before the person and when it is gone, so the person's time there does
// not count against the call's bound.
struct PromptingService {
    SecretService parent;
};
struct PromptingServiceClass {
    SecretServiceClass parent_class;
};

G_DEFINE_TYPE(PromptingService, prompting_service, SECRET_TYPE_SERVICE)

SecretServiceClass* plainService() {
    return SECRET_SERVICE_CLASS(prompting_service_parent_class);
}

GVariant* promptSync(SecretService* self, SecretPrompt* prompt, GCancellable* cancellable,
                     const GVariantType* type, GError** error) {
    SecretCall* call = t_call;
    if (call) call->prompting(true);
    GVariant* answer = plainService()->prompt_sync(self, prompt, cancellable, type, error);
    if (call) call->prompting(false);
    return answer;
}

void promptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* type, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer data) {
    if (t_call) t_call->prompting(true);
    plainService()->prompt_async(self, prompt, type, cancellable, callback, data);
}

GVariant* promptFinish(SecretService* self, GAsyncResult* result, GError** error) {
    if (t_call) t_call->prompting(false);
    return plainService()->prompt_finish(self, result, error);
}

void prompting_service_init(PromptingService*) {}

void prompting_service_class_init(PromptingServiceClass* type) {
    SecretServiceClass* service = SECRET_SERVICE_CLASS(type);
    service->prompt_sync = promptSync;
    service->prompt_async = promptAsync;
    service->prompt_finish = promptFinish;
}

// This thread's connection to the Secret Service: opened at the thread's first call and kept (one
// session with the keyring per thread), opened afresh after a call it failed. Its signals are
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
    // afresh, when the thread's kept service failed (the keyring was started again since). Gives
    // the error of the last run (owned by the caller), or nothing.
    template <class Work> GError* run(Work work) {
        for (int round = 0; round < 2; ++round) {
            const bool kept = t_service.service != nullptr;
            GError* error = nullptr;
            if (!kept) {
                t_service.service = SECRET_SERVICE(secret_service_open_sync(
                    prompting_service_get_type(), nullptr, SECRET_SERVICE_NONE, m_cancellable, &error));
                if (!t_service.service) return failed(error);
            }
            work(t_service.service, m_cancellable, &error);
            if (!error || answered(error)) return error;
            t_service.drop();
            if (!kept || g_cancellable_is_cancelled(m_cancellable)) return failed(error);
            g_error_free(error);
        }
        return nullptr;
    }

private:
    // The keyring's own refusal (locked, no such object, a dismissed prompt) is an answer; any other
    // error (no service on the bus, no reply, the call stopped) is not.
    static bool answered(const GError* error) { return error->domain == SECRET_ERROR; }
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

    std::optional<QByteArray> find(const QString& service, const QString& account) override {
        const QByteArray s = service.toUtf8(), a = account.toUtf8();
        GHashTable* attrs = attributes(s, a);
        SecretValue* value = nullptr;
        Attempt attempt;
        GError* error = attempt.run([&](SecretService* secrets, GCancellable* cancellable, GError** error) {
            value = secret_service_lookup_sync(secrets, schema(), attrs, cancellable, error);
        });
        g_hash_table_unref(attrs);
        if (error) g_error_free(error);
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
        GHashTable* attrs = attributes(s, a);
        GList* items = nullptr;
        Attempt attempt;
        GError* error = attempt.run([&](SecretService* secrets, GCancellable* cancellable, GError** error) {
            items = secret_service_search_sync(secrets, schema(), attrs,
                                               SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_ALL),
                                               cancellable, error);
        });
        g_hash_table_unref(attrs);
        Status status = ok;
        if (error) {
            status = statusOf(error);
        } else if (!items) {
            status = notFound;
        } else {
            SecretValue* value = secret_value_new(data.constData(), data.size(), "text/plain");
            for (GList* item = items; item && status == ok; item = item->next) {
                if (!secret_item_set_secret_sync(SECRET_ITEM(item->data), value, attempt.cancellable(), &error)) {
                    if (!error || error->domain != SECRET_ERROR) {
                        if (t_call) t_call->fail();
                        t_service.drop();
                    }
                    status = error ? statusOf(error) : refused;
                }
            }
            secret_value_unref(value);
        }
        g_list_free_full(items, g_object_unref);
        return status;
    }

    Status add(const QString& service, const QString& account, const QByteArray& data) override {
        const QByteArray s = service.toUtf8(), a = account.toUtf8();
        GHashTable* attrs = attributes(s, a);
        SecretValue* value = secret_value_new(data.constData(), data.size(), "text/plain");
        const QByteArray label = "Vantrel: " + a;
        gboolean stored = false;
        Attempt attempt;
        GError* error = attempt.run([&](SecretService* secrets, GCancellable* cancellable, GError** error) {
            stored = secret_service_store_sync(secrets, schema(), attrs, SECRET_COLLECTION_DEFAULT,
                                               label.constData(), value, cancellable, error);
        });
        secret_value_unref(value);
        g_hash_table_unref(attrs);
        if (error) return statusOf(error);
        return stored ? ok : refused;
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
        Attempt attempt;
        GError* error = attempt.run([&](SecretService* secrets, GCancellable* cancellable, GError** error) {
            secret_service_clear_sync(secrets, schema(), attrs, cancellable, error);
        });
        g_hash_table_unref(attrs);
        if (error) g_error_free(error);
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) SecretStore* vantrel_secret_store_new() {
    return new LibsecretStore;
}
