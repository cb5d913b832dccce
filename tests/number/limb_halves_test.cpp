// The product of 32-bit halves that 32-bit targets multiply limbs with, against the
// compiler's 128-bit product: every pair of a table of edge values (carries through the
// middle column, all-ones halves, zero halves), then random values and identities.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lib/number/low_level/limb_halves.h"

namespace {

using u128 = unsigned __int128;

void expect_product(uint64_t a, uint64_t b) {
  const u128 exact = static_cast<u128>(a) * b;
  const two_limbs p = limb_halves::product(a, b);
  ASSERT_EQ(p.high, static_cast<uint64_t>(exact >> 64)) << std::hex << a << " * " << b;
  ASSERT_EQ(p.low, static_cast<uint64_t>(exact)) << std::hex << a << " * " << b;
}

const std::vector<uint64_t> edges = {
    0,
    1,
    2,
    0xFFFF'FFFF,           // low half all ones, high half zero
    0x1'0000'0000,         // low half zero
    0x1'0000'0001,         // both halves 1
    0xFFFF'FFFF'0000'0000, // high half all ones, low half zero
    0x8000'0000'8000'0000, // the top bit of each half
    0x7FFF'FFFF'FFFF'FFFF,
    0x8000'0000'0000'0000,
    0xFFFF'FFFE'0000'0001,
    0xFFFF'FFFF'FFFF'FFFE,
    0xFFFF'FFFF'FFFF'FFFF, // all ones: the middle column at its largest, 2^64 - 2
    0x0000'0001'FFFF'FFFF,
    0xA000'0000'0000'0000, // a normalised divisor and its reciprocal (base 10)
    0x9999'9999'9999'9999,
};

TEST(LimbHalves, ProductOfEveryPairOfEdgeValues) {
  for (uint64_t a : edges)
    for (uint64_t b : edges)
      expect_product(a, b);
}

TEST(LimbHalves, KnownProducts) {
  struct {
    uint64_t a, b, high, low;
  } cases[] = {
      {~0ull, ~0ull, ~0ull - 1, 1}, // (2^64 - 1)^2 = (2^64 - 2) 2^64 + 1
      {0xFFFF'FFFF, 0xFFFF'FFFF, 0, 0xFFFF'FFFE'0000'0001},
      {1ull << 32, 1ull << 32, 1, 0}, // the high halves alone
      {1ull << 63, 2, 1, 0},
      {0x1'0000'0001, 0xFFFF'FFFF, 0, 0xFFFF'FFFF'FFFF'FFFF},
  };
  for (const auto &c : cases) {
    const two_limbs p = limb_halves::product(c.a, c.b);
    EXPECT_EQ(p.high, c.high) << std::hex << c.a << " * " << c.b;
    EXPECT_EQ(p.low, c.low) << std::hex << c.a << " * " << c.b;
  }
}

// Random limbs, some with a half cleared or set to all ones; and the identities the limb
// arithmetic relies on: a b = b a, and a (b + 1) = a b + a.
TEST(LimbHalves, RandomProductsAndIdentities) {
  std::mt19937_64 random(25);
  auto shaped = [&random]() {
    uint64_t x = random();
    switch (random() % 5) {
    case 0:
      return x & 0xFFFF'FFFF;
    case 1:
      return x & 0xFFFF'FFFF'0000'0000;
    case 2:
      return x | 0xFFFF'FFFF;
    case 3:
      return x | 0xFFFF'FFFF'0000'0000;
    default:
      return x;
    }
  };
  for (int i = 0; i < 200000; ++i) {
    const uint64_t a = shaped();
    const uint64_t b = shaped();
    expect_product(a, b);
    const two_limbs ab = limb_halves::product(a, b);
    const two_limbs ba = limb_halves::product(b, a);
    ASSERT_EQ(ab.high, ba.high);
    ASSERT_EQ(ab.low, ba.low);
    if (b != ~0ull) {
      const two_limbs next = limb_halves::product(a, b + 1);
      const uint64_t low = ab.low + a;
      ASSERT_EQ(next.low, low);
      ASSERT_EQ(next.high, ab.high + (low < a ? 1 : 0)) << std::hex << a << " * " << b;
    }
  }
}

} // namespace
