#include "state.h"

#include "security.h"

#include <exception>

namespace velmar {

StateGuard::StateGuard(SharedState& owner, std::unique_lock<std::mutex> lock)
    : owner_(&owner), lock_(std::move(lock)), state_(&owner.state_), exceptions_at_entry_(std::uncaught_exceptions()) {}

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
  WorkspaceRoot root(*(*guard)->workspace_root, (*guard)->workspace_pin);
  // Every command that takes the root by its path (git, processes, terminals) is refused once the
  // folder was swapped, not only those that walk beneath the pin.
  if (auto replaced = root_replaced(root)) return err(*replaced);
  return root;
}

}  // namespace velmar
