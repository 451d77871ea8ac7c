#pragma once
// Binding the test library built beside this suite, for the core's tests.
#include <gtest/gtest.h>

#include <string>

#include "module.hpp"

namespace quorrel_test {

// A description naming the test library's buffer functions, nothing else yet.
inline quorrel::core::ModuleSpec test_library_spec() {
  quorrel::core::ModuleSpec spec;
  spec.rustbuffer_alloc = "qt_rustbuffer_alloc";
  spec.rustbuffer_free = "qt_rustbuffer_free";
  spec.rustbuffer_from_bytes = "qt_rustbuffer_from_bytes";
  return spec;
}

// The test library bound to the description; a failure fails the test and gives null.
inline quorrel::core::ModuleRef bind(quorrel::core::ModuleSpec spec) {
  auto state = quorrel::core::bind_module(QUORREL_TESTLIB, std::move(spec), nullptr, 0);
  EXPECT_TRUE(state.has_value()) << (state ? "" : state.error().display());
  return state ? *state : nullptr;
}

}  // namespace quorrel_test
