#include "state.h"

#include <exception>

namespace velmar {

StateGuard::StateGuard(SharedState& owner, std::unique_lock<std::mutex> lock)
    : owner_(&owner),
      lock_(std::move(lock)),
      state_(&owner.state_),
      exceptions_at_entry_(std::uncaught_exceptions()) {}

StateGuard::StateGuard(StateGuard&& other) noexcept
    : owner_(other.owner_),
      lock_(std::move(other.lock_)),
      state_(other.state_),
      exceptions_at_entry_(other.exceptions_at_entry_) {
  other.owner_ = nullptr;
}

StateGuard::~StateGuard() {
  if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
    owner_->poisoned_.store(true);
  }
}

Expected<StateGuard> SharedState::lock() {
  std::unique_lock<std::mutex> lk(mutex_);
  if (poisoned_.load()) return err(kPoisonedLock);
  return StateGuard(*this, std::move(lk));
}

Expected<WorkspaceRoot> require_root(SharedState& state) {
  auto guard = state.lock();
  if (!guard) return err(guard.error());
  if (!(*guard)->workspace_root) return err(kNoWorkspace);
  return WorkspaceRoot(*(*guard)->workspace_root, (*guard)->workspace_pin);
}

}  // namespace velmar
