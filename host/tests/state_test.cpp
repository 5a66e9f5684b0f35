/*
 * Checks that an exception leaving a scope that holds a SharedState guard makes later lock and
 * require_root calls fail, while one handled inside that scope does not. Each test builds its own
 * SharedState, so poisoning stays within one test.
 */
#include "state.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace velmar;

TEST(State, RequireRootNeedsAWorkspace) {
  SharedState s;
  auto r = require_root(s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no workspace open");
  {
    auto g = s.lock();
    ASSERT_TRUE(g.ok());
    (*g)->workspace_root = "/tmp/ws";
  }
  auto r2 = require_root(s);
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(r2.value(), "/tmp/ws");
}

TEST(State, OnlyAnExceptionWhileHoldingTheLockPoisonsIt) {
  SharedState s;
  try {
    // The inner catch ends the exception before g is destroyed, so no unwinding passes through the
    // guard.
    auto g = s.lock();
    try {
      throw std::runtime_error("handled inside");
    } catch (const std::exception&) {}
  } catch (...) {}
  EXPECT_FALSE(s.poisoned());
  try {
    auto g = s.lock();
    throw std::runtime_error("escapes");
  } catch (const std::exception&) {}
  EXPECT_TRUE(s.poisoned());
  auto again = s.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(require_root(s).error(), "poisoned lock: another task failed inside");
}

TEST(State, LockIsReleasedWhenTheGuardGoes) {
  SharedState s;
  { auto g = s.lock(); }
  auto g2 = s.lock();
  EXPECT_TRUE(g2.ok());
}
