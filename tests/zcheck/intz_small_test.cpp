// INTZ on small words: the tag, the 63-bit value, addition and text.
#include <cstdint>

#include "lib/number/integer/intz.h"
#include "lib/program.h"
#include "tests/support/support.h"

using namespace test_support;

namespace {

// With bit 63 left clear in a small word, bit 62 carries the sign. One more than this would have
// the bit pattern 0x4000'0000'0000'0000, which is the word of small_min.
constexpr INTEGER_64 small_max = 4611686018427387903;  // 2^62 - 1
constexpr INTEGER_64 small_min = -4611686018427387904; // -2^62

TEST(IntzSmall, ToIntzStoresTheLow63Bits) {
  // Negative values show the cut: -15 is 0xFFFF'FFFF'FFFF'FFF1 in 64 bits, and clearing the top
  // bit gives 0x7FFF'FFFF'FFFF'FFF1.
  struct {
    INTEGER_64 x;
    UINTEGER_64 word;
  } cases[] = {
      {0, 0},
      {3, 3},
      {-1, 0x7FFF'FFFF'FFFF'FFFF},
      {-15, 0x7FFF'FFFF'FFFF'FFF1},
      {small_max, 0x3FFF'FFFF'FFFF'FFFF},
      {small_min, 0x4000'0000'0000'0000},
  };
  for (const auto &c : cases) {
    // Declared outside the lambda so the value built during the capture can still be checked after
    // it.
    INTZ z;
    EXPECT_EQ(output_of([&] {
                z = INTZ::to_intz(c.x);
              }),
              "Build Small\n")
        << c.x;
    EXPECT_EQ(z.word, c.word) << c.x;
    EXPECT_FALSE(z.is_big()) << c.x;
    // Reading back has to restore the sign from bit 62, or -1 would return as 2^63 - 1.
    EXPECT_EQ(z.to_intz_64(), c.x);
  }
}

TEST(IntzSmall, TheDefaultIsZero) {
  start_pools();
  INTZ zero;
  EXPECT_EQ(zero.word, 0u);
  EXPECT_EQ(output_of([&] {
              zero.status();
            }),
            "Small.\n");
  EXPECT_EQ(output_of([&] {
              zero.println();
            }),
            "0\n");
}

TEST(IntzSmall, StatusIsTheSameForEverySmallWord) {
  for (INTEGER_64 x : {small_min, INTEGER_64{-12}, INTEGER_64{0}, small_max}) {
    // Filling the word directly bypasses to_intz, so this test depends only on the mask and
    // status().
    INTZ z = INTZ{{}, static_cast<UINTEGER_64>(x) & INTZ::imsk};
    EXPECT_EQ(output_of([&] {
                z.status();
              }),
              "Small.\n")
        << x;
  }
}

TEST(IntzSmall, SumsWithinTheSmallRange) {
  start_pools();
  // Each sum stays in the small range; small_max - 5 plus 5 lands exactly on the upper bound.
  struct {
    INTEGER_64 a, b;
    const char *text;
  } cases[] = {
      {-15, 3, "-12"},
      {small_max, small_min, "-1"},
      {small_max, 0, "4611686018427387903"},
      {small_min, 0, "-4611686018427387904"},
      {small_max - 5, 5, "4611686018427387903"},
      {small_min + 5, -5, "-4611686018427387904"},
  };
  for (const auto &c : cases) {
    INTZ a = INTZ{{}, static_cast<UINTEGER_64>(c.a) & INTZ::imsk};
    INTZ b = INTZ{{}, static_cast<UINTEGER_64>(c.b) & INTZ::imsk};
    INTZ sum;
    // The exact match requires the addition to report one small build and print nothing else.
    EXPECT_EQ(output_of([&] {
                sum = a + b;
              }),
              "Build Small\n");
    EXPECT_FALSE(sum.is_big());
    EXPECT_EQ(output_of([&] {
                sum.println();
              }),
              std::string(c.text) + "\n");
    EXPECT_EQ(a.to_intz_64(), c.a); // operands unchanged
    EXPECT_EQ(b.to_intz_64(), c.b);
  }
}

} // namespace
