/*
 * Runs read_count on text around and far beyond both 32-bit limits, and on text without a clean
 * number.
 */
#include "relay.cpp"

#include <gtest/gtest.h>

namespace {

TEST(ReadCount, SaturatesToThe32BitRange) {
  // Merely cut to 32 bits, 4294967296 would give 0 and -4294967291 would give 5.
  const struct {
    const char *text;
    int32_t count;
  } cases[] = {
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"4294967296", INT32_MAX},
      {"99999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-4294967291", INT32_MIN},
      {"-99999999999999999999", INT32_MIN},
      {"1000", 1000},
      {"-7", -7},
      {" 12 and more", 12},
      {"count", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(read_count(c.text), c.count) << c.text;
  }
}

} // namespace
