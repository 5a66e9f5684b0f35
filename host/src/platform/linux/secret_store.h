#pragma once
// The credential store over the Secret Service (libsecret): items of a private schema whose string
// attributes `service` and `account` address them.
#include "keychain.h"

#include <optional>
#include <string>

namespace velmar {

class SecretServiceStore : public CredentialStore {
 public:
  Expected<std::optional<std::string>> read(const std::string& service, const std::string& account) override;
  Expected<Done> write(const std::string& service, const std::string& account, const std::string& secret) override;
  Expected<Removal> remove(const std::string& service, const std::string& account) override;
};

}  // namespace velmar
