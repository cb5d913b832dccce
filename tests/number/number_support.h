// Helpers for the tests of the big-integer layers: the big values of big_values.h, output
// capture and pools in a known state.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib/collection/array.h"
#include "lib/collection/low_level/pools.h"
#include "lib/number/low_level/div_inv.h"
#include "tests/number/big_values.h"
#include "tests/support/support.h"

namespace number_test {

// What `body` writes to standard output.
inline std::string captured(const std::function<void()> &body) {
  testing::internal::CaptureStdout();
  body();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Pools in a known state: free_div made and both pools empty (what they held is dropped:
// nothing is ever released).
class EmptyPools : public testing::Test {
protected:
  void SetUp() override {
    test_support::start_library();
    while (!free_list.is_empty())
      free_list.pop();
    while (!free_div->is_empty())
      free_div->pop();
  }
};

} // namespace number_test
