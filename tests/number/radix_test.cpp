// Radix conversion: exact digit strings at chunk and limb boundaries, the room estimate, the
// buffer around the digits, the pools, and the checks on the base.
#include <malloc.h>

#include <cmath>

#include "tests/number/number_support.h"

namespace number_test {
namespace {

class Radix : public EmptyPools {};
using RadixDeathTest = Radix;

const cpp_int two_64 = cpp_int(1) << 64;

TEST_F(Radix, DigitStringsAtChunkAndLimbBoundaries) {
  struct {
    cpp_int value;
    int base;
    const char *text;
    INTEGER estimate;
  } cases[] = {
      {two_64 + 5, 10, "18446744073709551621", 20},
      {-(two_64 + 5), 10, "-18446744073709551621", 20},
      {cpp_int("20000000000000000007"), 10, "20000000000000000007", 20},
      {cpp_int(1) << 128, 10, "340282366920938463463374607431768211456", 39},
      {(cpp_int(1) << 127) - 1, 10, "170141183460469231731687303715884105727", 39},
      {cpp_int(1) << 62, 10, "4611686018427387904", 19},
      {cpp_int(1) << 63, 10, "9223372036854775808", 20},
      {two_64 - 1, 10, "18446744073709551615", 20},
      {cpp_int("9999999999999999999"), 10, "9999999999999999999", 20},
      {cpp_int("100000000000000000000000000000000000000"), 10,
       "100000000000000000000000000000000000000", 39},
      {two_64 + 5, 16, "10000000000000005", 17},
      {cpp_int("20000000000000000007"), 16, "1158E460913D00007", 17},
      {two_64 + 5, 36, "3W5E11264SGSL", 13},
      {two_64 + 5, 62, "LygHa16AHYL", 11},
      {two_64 + 5, 2, "10000000000000000000000000000000000000000000000000000000000000101", 65},
      {two_64 + 5, 32, "G000000000005", 13},
      {two_64 + 5, 64, "QAAAAAAAAAF", 11},
      {cpp_int(63), 64, "/", 1},
      {cpp_int(64), 64, "BA", 2},
      {-cpp_int(1), 8, "-1", 1},
  };
  for (const auto &c : cases) {
    INTZ_BIG *x = big(c.value);
    EXPECT_EQ(x->sizeinbase(c.base), c.estimate) << c.text;
    EXPECT_EQ(text_of(x, c.base), c.text) << "base " << c.base;
    x->free();
  }
}

// Zero is written "0" in every base, base 64 included (where "0" would be the digit 52).
TEST_F(Radix, ZeroIsOneCharacterAndNoDigitsPlaced) {
  STRING_BUFFER &b = test_buffer();
  for (int base : bases) {
    b.clear();
    EXPECT_EQ(INTN_BIG::prototype.append_in(b, base), 0);
    EXPECT_EQ(text_of(b), "0") << base;
  }
  // The record the sums give for zero is INTZ_BIG's prototype.
  EXPECT_EQ(text_of(&INTZ_BIG::prototype, 10), "0");
}

TEST_F(Radix, DigitsFollowTheTextAlreadyInTheBuffer) {
  INTZ_BIG *x = big(cpp_int(1) << 128);
  STRING_BUFFER *b = STRING_BUFFER::create(0);
  b->add_last('a');
  b->add_last('b');
  INTN_BIG *n = x->to_n();
  EXPECT_EQ(n->append_in(*b, 10), 39);
  EXPECT_EQ(text_of(*b), "ab340282366920938463463374607431768211456");
  EXPECT_GE(b->capacity, 2 + 39);
  x->free();
}

TEST_F(Radix, NegativeValueIsRestoredAfterConversion) {
  INTZ_BIG *x = big(-(two_64 + 5));
  snapshot before = snapshot_of(*x);
  EXPECT_EQ(text_of(x, 10), "-18446744073709551621");
  EXPECT_EQ(snapshot_of(*x), before);
  EXPECT_EQ(x->size, -2);
  x->free();
}

// What a conversion takes from the pools, it gives back: a second conversion of the same
// number makes no new divisor or record and leaves the pools exactly as they were.
TEST_F(Radix, SecondConversionAllocatesNothingAndLeavesThePoolsAsTheyWere) {
  auto pool_contents = [] {
    std::vector<void *> contents;
    for (INTEGER i = 0; i < free_list.count(); ++i)
      contents.push_back(free_list.at(i));
    contents.push_back(nullptr);
    for (INTEGER i = 0; i < free_div->count(); ++i)
      contents.push_back(free_div->at(i));
    return contents;
  };
  for (int base : bases) {
    for (const cpp_int &value : {cpp_int(7), -(cpp_int(1) << 200) + 12345, cpp_int(1) << 64}) {
      INTZ_BIG *x = big(value);
      snapshot before = snapshot_of(*x);
      std::string first = text_of(x, base);
      std::vector<void *> pools = pool_contents();
      CHARACTER *storage = test_buffer().storage.elements;
      STRING_BUFFER &b = test_buffer();
      b.clear();
      size_t heap_in_use = mallinfo2().uordblks; // glibc's heap; sanitizers keep their own
      x->append_in(b, base);
      EXPECT_EQ(mallinfo2().uordblks, heap_in_use) << "base " << base;
      EXPECT_EQ(text_of(b), first);
      EXPECT_EQ(pool_contents(), pools) << "base " << base;
      EXPECT_EQ(snapshot_of(*x), before);
      EXPECT_EQ(test_buffer().storage.elements, storage);
      EXPECT_EQ(free_div->capacity, 2);
      x->free();
    }
  }
}

// From empty pools, a conversion leaves in them exactly what it used: the copy of the number
// and the divisors for the base and for the chunks (one limb needs no chunk divisor); the
// powers of two use neither.
TEST_F(Radix, AConversionGivesBackEverythingItTakes) {
  struct {
    cpp_int value;
    int base;
    INTEGER records, divisors;
  } cases[] = {
      {cpp_int(1) << 130, 10, 1, 2}, {cpp_int(1) << 130, 62, 1, 2}, {cpp_int(99), 36, 1, 1},
      {cpp_int(1) << 130, 16, 0, 0}, {cpp_int(1) << 130, 64, 0, 0},
  };
  for (const auto &c : cases) {
    SetUp();
    INTZ_BIG *x = big(c.value);
    text_of(x, c.base);
    EXPECT_EQ(free_list.count(), c.records) << "base " << c.base;
    EXPECT_EQ(free_div->count(), c.divisors) << "base " << c.base;
    x->free();
  }
}

// A recycled record keeps old limbs above its size; no digit may come from them, not even the
// top digit of a base whose digits straddle limbs.
TEST_F(Radix, LimbsAboveTheSizeAreNeverRead) {
  for (int base : bases) {
    for (size_t n = 1; n <= 3; ++n) {
      INTZ_BIG *old = big(limbs(n + 3, ones));
      old->free();
      cpp_int value = (cpp_int(1) << (64 * n)) - 1;
      INTZ_BIG *x = big(value);
      ASSERT_EQ(x, old);
      EXPECT_EQ(text_of(x, base), oracle_digits(value, base)) << "base " << base;
      x->free();
    }
  }
}

// The estimate is never below the digits written: exactly the digit count for the powers of
// two, and at least the digit count of the largest number of each bit length otherwise.
TEST_F(Radix, EstimateBoundsTheDigitsOfEveryBitLength) {
  for (int bits = 1; bits <= 64 * 12; ++bits) {
    cpp_int largest = (cpp_int(1) << bits) - 1;
    INTZ_BIG *x = big(largest);
    INTZ_BIG *smallest = big(cpp_int(1) << (bits - 1));
    for (int base : bases) {
      INTEGER estimate = x->sizeinbase(base);
      ASSERT_EQ(smallest->sizeinbase(base), estimate) << "one estimate per bit length";
      INTEGER digits = static_cast<INTEGER>(oracle_digits(largest, base).size());
      if ((base & (base - 1)) == 0)
        ASSERT_EQ(estimate, digits) << bits << " bits, base " << base;
      else
        ASSERT_GE(estimate, digits) << bits << " bits, base " << base;
      ASSERT_LE(estimate, digits + 1) << bits << " bits, base " << base;
    }
    x->free();
    smallest->free();
  }
  EXPECT_EQ(INTZ_BIG::prototype.sizeinbase(10), 1);
}

// The dividing bases over far longer numbers: the estimate reads only the size and the top
// limb, so a record of zero limbs below its top one serves every bit length.
TEST_F(Radix, EstimateOfTheDividingBasesHoldsForLongNumbers) {
  const INTEGER limb_count = 1 << 12;
  limbs storage(limb_count, 0);
  for (int base : {10, 36, 62}) {
    long double log2_base = std::log2(static_cast<long double>(base));
    for (INTEGER un = 1; un <= limb_count; ++un) {
      for (int top_bits = 1; top_bits <= 64; ++top_bits) {
        storage[un - 1] = ones >> (64 - top_bits);
        INTX_BIG x{LIMBS{storage.data()}, un, limb_count};
        INTEGER bits = (un - 1) * 64 + top_bits;
        // ceil(bits / log2(base)), the digits of 2^bits - 1; never an integer before the ceiling
        INTEGER digits = static_cast<INTEGER>(std::ceil(bits / log2_base));
        INTEGER estimate = x.sizeinbase(base);
        ASSERT_GE(estimate, digits) << bits << " bits, base " << base;
        ASSERT_LE(estimate, digits + 1) << bits << " bits, base " << base;
      }
      storage[un - 1] = 0;
    }
  }
}

TEST_F(Radix, BaseTables) {
  for (uint32_t base = 0; base <= 130; ++base) {
    bool accepted = base == 2 || base == 4 || base == 8 || base == 16 || base == 32 || base == 36 ||
                    base == 62 || base == 64 || base == 10;
    EXPECT_EQ(INTX_BIG::verif_base(base), accepted) << base;
  }
  EXPECT_FALSE(INTX_BIG::verif_base(0x8000000A));
  struct {
    INTEGER base, power;
  } powers[] = {{2, 1}, {4, 2}, {8, 3}, {16, 4}, {32, 5}, {64, 6}, {10, 0}, {36, 0}, {62, 0}};
  for (const auto &p : powers)
    EXPECT_EQ(INTX_BIG::base_power_of_two(p.base), p.power) << p.base;
  struct {
    INTEGER base, exp;
    uint64_t bb;
  } infos[] = {
      {10, 19, 10000000000000000000u}, {36, 12, 0x41C21CB8E1000000},
      {62, 10, 0x0BA5CA5392CB0400},    {2, 63, 1ull << 63},
      {3, 40, 12157665459056928801u},
  };
  for (const auto &i : infos) {
    base_info info = INTX_BIG::get_base_info(i.base);
    EXPECT_EQ(info.exp, i.exp) << i.base;
    EXPECT_EQ(info.bb, i.bb) << i.base;
  }
  EXPECT_EQ(INTX_BIG::size_in_base_2(1), 1);
  EXPECT_EQ(INTX_BIG::size_in_base_2(ones), 64);
}

// The estimate admits every base from 2 to 62, and 64: zero gives 1 in each, and no value has
// more digits than its estimate.
TEST_F(Radix, EstimateAdmitsTheBasesOfItsContract) {
  std::vector<int> admitted;
  for (int base = 2; base <= 62; ++base)
    admitted.push_back(base);
  admitted.push_back(64);
  for (int base : admitted)
    EXPECT_EQ(INTZ_BIG::prototype.sizeinbase(base), 1) << base;
  for (int bits : {1, 2, 63, 64, 65, 127, 128, 129, 200, 640}) {
    cpp_int largest = (cpp_int(1) << bits) - 1;
    INTZ_BIG *x = big(largest);
    for (int base : admitted) {
      INTEGER digits = 0;
      for (cpp_int rest = largest; rest != 0; rest /= base)
        ++digits;
      EXPECT_GE(x->sizeinbase(base), digits) << bits << " bits, base " << base;
    }
    x->free();
  }
}

TEST_F(RadixDeathTest, EstimateRefusesBasesOutsideItsContract) {
  test_support::step check =
      test_support::find_step("lib/number/low_level/intx_big.cpp",
                              "ASSERT((base >= 2 && base <= 62) || base == 64);", "(base >= 2");
  for (INTEGER base : {INTEGER{-2}, INTEGER{0}, INTEGER{1}, INTEGER{63}, INTEGER{65}, INTEGER{100}})
    EXPECT_STOPS_WITH(INTZ_BIG::prototype.sizeinbase(base),
                      test_support::ends_at(check, "User assertion violated."))
        << base;
}

TEST_F(RadixDeathTest, EachCheckStopsAtItsPlace) {
  const char *intn = "lib/number/integer/intn_big.cpp";
  const char *intx = "lib/number/low_level/intx_big.cpp";
  INTZ_BIG *negative = big(limbs{5}, true);
  INTZ_BIG *positive = big(limbs{5});
  INTZ_BIG *two_limbs = big(limbs{0, 1});
  STRING_BUFFER &b = test_buffer();
  b.clear();
  const stop_case cases[] = {
      {"base 3",
       [&] {
         negative->append_in(b, 3);
       },
       intn, "INTN_BIG::append_in(", "ASSERT(verif_base(b));", "verif_base"},
      {"base -10",
       [&] {
         positive->append_in(b, -10);
       },
       intn, "uint32_t to_uinteger_32(", "REQUIRE(value >= 0);", "value", require_message},
      {"base 2^32 + 10",
       [&] {
         positive->append_in(b, 0x10000000A);
       },
       intn, "uint32_t to_uinteger_32(", "REQUIRE(value <= UINT32_MAX);", "value", require_message},
      {"size_in_base_2 of 0",
       [] {
         INTX_BIG::size_in_base_2(0);
       },
       intx, "INTX_BIG::size_in_base_2(", "ASSERT(u > 0);", "u > 0"},
      // The divisor pool hands out an empty reference, for the base's divisor and then, with
      // one divisor under it, for the chunk divisor of a two-limb number.
      {"no divisor for the base",
       [&] {
         free_div->add_last(nullptr);
         positive->append_in(b, 10);
       },
       intx, "INTEGER INTX_BIG::native_put_in(DIGITS spu, INTEGER base,",
       "DIV_INV *binv = NOT_NULL(created);", "created", null_message},
      {"no chunk divisor",
       [&] {
         DIV_INV *spare = DIV_INV::create();
         free_div->add_last(nullptr);
         free_div->add_last(spare);
         two_limbs->append_in(b, 10);
       },
       intx, "INTEGER INTX_BIG::native_put_in(DIGITS spu, INTEGER base,",
       "DIV_INV *bbinv = NOT_NULL(created_bb);", "created_bb", null_message},
  };
  for (const auto &c : cases)
    expect_stops_at(c);
  for (INTZ_BIG *x : {negative, positive, two_limbs})
    x->free();
}

} // namespace
} // namespace number_test
