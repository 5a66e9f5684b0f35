#pragma once
// Secrets in the system keychain, addressed by service and account, and a per-service index of
// account names: the credential store cannot enumerate the items of a service.
#include "dispatcher.h"

#include <optional>
#include <string>
#include <variant>

namespace velmar {

enum class Removal { Deleted, Missing };

using Done = std::monostate;

// The platform's credential store. A missing item is an answer, not an error; every error carries
// the store's own message.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Expected<std::optional<std::string>> read(const std::string& service, const std::string& account) = 0;
  // Creates the item or replaces its data.
  virtual Expected<Done> write(const std::string& service, const std::string& account, const std::string& secret) = 0;
  virtual Expected<Removal> remove(const std::string& service, const std::string& account) = 0;
};

// The user's default keychain; defined by the platform layer.
CredentialStore& system_credential_store();

inline constexpr const char* kIndexAccount = "__velmar_index__";

// The item operations with the commands' error texts ("keychain entry: ", "keychain get: ",
// "keychain set: ", "keychain delete: "). Services outside `app.identifier` + ":" are refused
// before the store is touched.
Expected<std::optional<std::string>> keychain_read(const App& app, const std::string& service,
                                                   const std::string& account);
Expected<Done> keychain_write(const App& app, const std::string& service, const std::string& account,
                              const std::string& secret);
Expected<Done> keychain_remove(const App& app, const std::string& service, const std::string& account);

CommandResult keychain_get(CommandContext& ctx);
CommandResult keychain_set(CommandContext& ctx);
CommandResult keychain_delete(CommandContext& ctx);
CommandResult keychain_list(CommandContext& ctx);
CommandResult keychain_index_add(CommandContext& ctx);
CommandResult keychain_index_remove(CommandContext& ctx);

}  // namespace velmar
