// Helpers for the tests of the big-integer layers: the big values of big_values.h and pools
// in a known state.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lib/collection/array.h"
#include "lib/collection/low_level/pools.h"
#include "lib/number/low_level/div_inv.h"
#include "lib/program.h"
#include "tests/number/big_values.h"
#include "tests/support/support.h"

namespace number_test {

// Pools in a known state: free_div made and both pools empty (what they held is dropped:
// nothing is ever released).
class EmptyPools : public testing::Test {
protected:
  void SetUp() override {
    start_pools();
    while (!free_list.is_empty())
      free_list.pop();
    while (!free_div->is_empty())
      free_div->pop();
  }
};

} // namespace number_test
