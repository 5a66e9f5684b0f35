#pragma once
// Whether the tests can reach a Secret Service that holds items (a private session bus with
// gnome-keyring, scripts/with-keyring.sh).
#include "platform/linux/secret_store.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace velmar::testing {

// Why no Secret Service can hold items here (no session bus, no service, a locked keyring), or
// nothing when a probe item could be written and removed. Probed once per process.
inline const std::optional<std::string>& secret_service_unusable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    SecretServiceStore store;
    // Test processes run side by side: each probes an item of its own, or one's removal fails another's.
    const std::string service = "velmar.probe", account = "probe-" + std::to_string(getpid());
    if (auto w = store.write(service, account, "probe"); !w) return "cannot store an item: " + w.error();
    if (auto r = store.remove(service, account); !r) return "cannot remove an item: " + r.error();
    return std::nullopt;
  }();
  return reason;
}

// Where a Secret Service was set up for the run (scripts/with-keyring.sh), not reaching it is a failure,
// not a reason to pass over the test; elsewhere (a bare ctest, a world without a keyring) the test is skipped.
inline bool secret_service_required() {
  return std::getenv("VELMAR_SECRET_SERVICE_REQUIRED") != nullptr &&
         std::getenv("VELMAR_TEST_KEYRING_WORLD") == nullptr;
}

}  // namespace velmar::testing

#define REQUIRE_SECRET_SERVICE()                                                                        \
  do {                                                                                                  \
    if (const auto& why = ::velmar::testing::secret_service_unusable()) {                               \
      if (::velmar::testing::secret_service_required()) FAIL() << "the run's Secret Service: " << *why; \
      GTEST_SKIP() << "no usable Secret Service (run inside scripts/with-keyring.sh): " << *why;        \
    }                                                                                                   \
  } while (0)
