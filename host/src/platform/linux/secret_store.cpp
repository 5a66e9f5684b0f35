/*
 * Keeps credentials in the Secret Service through libsecret's synchronous calls, which block the
 * calling thread until the service answers. Reading, writing and removing share one schema and
 * address an item by the same service and account pair, so what one stores the others find. Each
 * call's GError becomes error text, kept apart from the plain absence of an item.
 */
#include "secret_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace velmar {
namespace {

// With SECRET_SCHEMA_NONE the schema name takes part in matching, so renaming it would hide items
// already stored. The null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.velmar.ide.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &s;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

std::string message_of(GError* e) { return e && e->message ? e->message : "unknown Secret Service failure"; }

}  // namespace

// Secrets travel as binary values so that every byte the page sent comes back, NUL included.
Expected<std::optional<std::string>> SecretServiceStore::read(const std::string& service, const std::string& account) {
  GError* raw = nullptr;
  std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
      schema(), nullptr, &raw, "service", service.c_str(), "account", account.c_str(), nullptr));
  // Wrapped only after the call, since `raw` is null until libsecret fills it.
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (error) return err(message_of(error.get()));
  // Null without an error means no such item; a stored empty secret comes back as an empty string
  // instead.
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  // The explicit length keeps embedded NULs: the three bytes a, NUL, b return as three, not one.
  return std::optional<std::string>(std::string(data, length));
}

Expected<Done> SecretServiceStore::write(const std::string& service, const std::string& account,
                                         const std::string& secret) {
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  // Shown in keyring managers, as in "mail (ann)"; lookups go by the attributes, not by this text.
  const std::string label = service + " (" + account + ")";
  GError* raw = nullptr;
  gboolean ok =
      secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &raw,
                                        "service", service.c_str(), "account", account.c_str(), nullptr);
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (!ok || error) return err(message_of(error.get()));
  return Done{};
}

Expected<Removal> SecretServiceStore::remove(const std::string& service, const std::string& account) {
  GError* raw = nullptr;
  gboolean removed = secret_password_clear_sync(schema(), nullptr, &raw, "service", service.c_str(), "account",
                                                account.c_str(), nullptr);
  std::unique_ptr<GError, ErrorFree> error(raw);
  // The call returns FALSE both on failure and when nothing matched, so the error has to be
  // checked before `removed` can mean Missing.
  if (error) return err(message_of(error.get()));
  return removed ? Removal::Deleted : Removal::Missing;
}

CredentialStore& system_credential_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace velmar
