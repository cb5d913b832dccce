// Helpers for the tests of the big-integer layers: the big values of big_values.h and pools
// in a known state.
#pragma once

#include <gtest/gtest.h>

#include <functional>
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

inline const std::string user_message = "User assertion violated.";
inline const std::string require_message = "Require assertion violated.";
inline const std::string null_message = "Call on NULL";

// A statement that must stop at one check: the report ends with the record of the routine
// whose definition begins at the line holding `routine`, positioned at the check on the line
// holding `check` with the caret under `caret`, and then the message.
struct stop_case {
  const char *name;
  std::function<void()> run;
  const char *file;
  const char *routine;
  const char *check;
  const char *caret;
  std::string message = user_message;
};

inline void expect_stops_at(const stop_case &c) {
  test_support::step place = test_support::find_step_in(c.file, c.routine, c.check, c.caret);
  EXPECT_STOPS_WITH(c.run(), test_support::ends_at(place, c.message)) << c.name;
}

} // namespace number_test
