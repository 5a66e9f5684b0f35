#pragma once
// Whether the tests can reach a Secret Service that holds items (a private session bus with
// gnome-keyring, scripts/with-keyring.sh).
#include "platform/linux/secret_store.h"

#include <optional>
#include <string>

namespace velmar::testing {

// Why no Secret Service can hold items here (no session bus, no service, a locked keyring), or
// nothing when a probe item could be written and removed. Probed once per process.
inline const std::optional<std::string>& secret_service_unusable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    SecretServiceStore store;
    const std::string service = "velmar.probe", account = "probe";
    if (auto w = store.write(service, account, "probe"); !w) return "cannot store an item: " + w.error();
    if (auto r = store.remove(service, account); !r) return "cannot remove an item: " + r.error();
    return std::nullopt;
  }();
  return reason;
}

}  // namespace velmar::testing
