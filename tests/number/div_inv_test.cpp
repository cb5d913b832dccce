// The pre-inverted divisor: its reciprocal against exact 128-bit division, the two-by-one step,
// whole-array division, digit splitting, the shift, and the pool of spare divisors.
#include <random>

#include "tests/number/number_support.h"

namespace number_test {
namespace {

using u128 = unsigned __int128;

// floor((2^128 - 1) / d1) - 2^64, by the compiler's 128-bit division.
uint64_t exact_reciprocal(uint64_t d1) {
  // Needs the top bit of d1 set, or the result would not fit a limb. For 2^63 the quotient is 2^65
  // - 1 and the result all ones; for 2^64 - 1 it is 2^64 + 1 and the result 1.
  return static_cast<uint64_t>(~u128{0} / d1 - (u128{1} << 64));
}

class DivInv : public EmptyPools {};

TEST_F(DivInv, InvertGivesShiftNormalisedDivisorAndReciprocal) {
  // d1 is d shifted left until its top bit is set: 10 has four bits, so the shift is 60. Then
  // 2^128 / d1 is 1.6 x 2^64, and di keeps the 0.6, which is 0x9999999999999999. Powers of two
  // share d1 and di and differ in the shift alone.
  struct {
    uint64_t d;
    INTEGER shift;
    uint64_t d1, di;
  } cases[] = {
      {10, 60, 0xA000000000000000, 0x9999999999999999},
      {10000000000000000000u, 0, 0x8AC7230489E80000, 0xD83C94FB6D2AC34A},
      {1, 63, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF},
      {2, 62, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF},
      {16, 59, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF},
      {64, 57, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF},
      {3, 62, 0xC000000000000000, 0x5555555555555555},
      {36, 58, 0x9000000000000000, 0xC71C71C71C71C71C},
      {62, 58, 0xF800000000000000, 0x0842108421084210},
      {ones, 0, ones, 1},
  };
  // One divisor serves all the rows, so each inversion must replace all three fields left by the
  // row before.
  DIV_INV *inv = DIV_INV::create();
  for (const auto &c : cases) {
    inv->qr_1_invert(c.d);
    EXPECT_EQ(inv->shift, c.shift) << c.d;
    EXPECT_EQ(inv->d1, c.d1) << c.d;
    EXPECT_EQ(inv->di, c.di) << c.d;
  }
  inv->free();
}

TEST_F(DivInv, Invert3by2AgreesWithExactDivision) {
  std::mt19937_64 random(1);
  // Both ends of the normalised range with their neighbours, then divisors whose halves are zeros,
  // ones or a lone top bit.
  std::vector<uint64_t> divisors = {
      1ull << 63,        ones, (1ull << 63) + 1, ones - 1, 0xFFFFFFFF00000000, 0x80000000FFFFFFFF,
      0xFFFFFFFF80000000};
  for (int i = 0; i < 20000; ++i)
    divisors.push_back(random() | (1ull << 63));
  // Near the corrections of steps 5 and 10: u1 with a low half of all ones or zeros.
  for (uint64_t high = 0x80000000; high <= 0xFFFFFFFF; high += 0x01010101)
    for (uint64_t low : {0ull, 1ull, 0x7FFFFFFFull, 0x80000000ull, 0xFFFFFFFEull, 0xFFFFFFFFull})
      divisors.push_back(high << 32 | low);
  // With a zero low limb, the two-limb formula floor((2^192 - 1) / (u1 2^64)) - 2^64 equals the
  // one-limb reciprocal, so 128-bit division is enough to check it.
  for (uint64_t u1 : divisors)
    ASSERT_EQ(DIV_INV::invert_3by2(u1, 0), exact_reciprocal(u1)) << std::hex << u1;
}

// The two-limb divisor: floor((2^192 - 1) / (u1 2^64 + u0)) - 2^64.
TEST_F(DivInv, Invert3by2FoldsInTheLowLimbOfTwoLimbDivisors) {
  std::mt19937_64 random(2);
  // The numerator fills three limbs, more than the compiler's 128-bit type can hold, hence
  // cpp_int.
  cpp_int b192 = (cpp_int(1) << 192) - 1, b64 = cpp_int(1) << 64;
  for (int i = 0; i < 5000; ++i) {
    uint64_t u1 = random() | (1ull << 63);
    // Every fourth low limb lies within 3 of the maximum, where it lowers the quotient most. With
    // both limbs all ones the expected result is exactly 0; with 2^63 and 0 it is 2^64 - 1.
    uint64_t u0 = i % 4 == 0 ? ones - (random() & 3) : random();
    cpp_int expected = b192 / ((cpp_int(u1) << 64) + u0) - b64;
    ASSERT_EQ(cpp_int(DIV_INV::invert_3by2(u1, u0)), expected) << std::hex << u1 << " " << u0;
  }
}

TEST_F(DivInv, QrnndPreinvDividesTwoLimbsByTheNormalisedDivisor) {
  DIV_INV *inv = DIV_INV::create();
  // 10^19 already has its top bit set, so the shift is 0 and d1 equals it. The dividend is 2^64 +
  // 5 = 18446744073709551621, which leaves 8446744073709551621 after one subtraction.
  inv->qr_1_invert(10000000000000000000u);
  quotient_remainder qr = inv->qrnnd_preinv(1, 5, inv->d1);
  EXPECT_EQ(qr.q, 1u);
  EXPECT_EQ(qr.r, 8446744073709551621u);
  std::mt19937_64 random(3);
  for (int i = 0; i < 20000; ++i) {
    // Both choices have the top bit set, so d is its own d1 and can be passed on directly. A third
    // of them lie within 255 of 2^64 - 1.
    uint64_t d = i % 3 == 0 ? ones - (random() & 0xFF) : random() | (1ull << 63);
    inv->qr_1_invert(d);
    // The quotient fits one limb just when nh < d, so d - 1 is the largest high limb allowed. When
    // nl is all ones as well, the dividend is d 2^64 - 1, giving quotient 2^64 - 1 and remainder d
    // - 1.
    uint64_t nh = i % 5 == 0 ? d - 1 : random() % d; // nh < d
    uint64_t nl = i % 7 == 0 ? ones : random();
    u128 n = (u128{nh} << 64) | nl;
    qr = inv->qrnnd_preinv(nh, nl, d);
    ASSERT_EQ(qr.q, static_cast<uint64_t>(n / d)) << std::hex << nh << " " << nl << " / " << d;
    ASSERT_EQ(qr.r, static_cast<uint64_t>(n % d));
  }
  inv->free();
}

TEST_F(DivInv, Qr1PreinvDividesALimbArrayInPlace) {
  // Limbs run from the least significant, and the quotient keeps the length of n, zero top limbs
  // included. The remainder is that of d, not of the shifted d1: 2^64 + 5 divided by 10 leaves 1.
  struct {
    uint64_t d;
    limbs n, q;
    uint64_t r;
  } cases[] = {
      {10000000000000000000u, {0, 0, 1}, {0xD83C94FB6D2AC34A, 1, 0}, 3374607431768211456u},
      {10, {5, 1}, {0x199999999999999A, 0}, 1}, // through the shift
      {10, {7}, {0}, 7},
      {1, {ones, ones}, {ones, ones}, 0},
      {ones, {ones - 1, ones}, {0, 1}, ones - 1}, // 2^128 - 2 = (2^64 - 1) 2^64 + 2^64 - 2
  };
  DIV_INV *inv = DIV_INV::create();
  for (const auto &c : cases) {
    inv->qr_1_invert(c.d);
    // A copy, because source and destination are the same array and the division overwrites it.
    limbs n = c.n;
    EXPECT_EQ(inv->qr_1_preinv(view(n), view(n), static_cast<INTEGER>(n.size())), c.r) << c.d;
    EXPECT_EQ(n, c.q) << c.d;
  }
  std::mt19937_64 random(4);
  for (int i = 0; i < 300; ++i) {
    // Odd rounds shift the draw right by 0 to 63 bits, which gives divisors of many lengths and so
    // many normalising shifts; even rounds keep the full draw.
    uint64_t d = i % 2 ? random() >> (random() % 64) : random();
    // A draw can be zero, or become zero through the shift, and qr_1_invert stops on a zero
    // divisor.
    if (d == 0)
      d = 3;
    inv->qr_1_invert(d);
    limbs n(1 + random() % 12);
    for (auto &limb : n)
      limb = random();
    // The dividend has to be read out before the call, since afterwards the same limbs hold the
    // quotient.
    cpp_int value = 0;
    for (size_t k = n.size(); k-- > 0;)
      value = (value << 64) | n[k];
    uint64_t r = inv->qr_1_preinv(view(n), view(n), static_cast<INTEGER>(n.size()));
    cpp_int q = 0;
    for (size_t k = n.size(); k-- > 0;)
      q = (q << 64) | n[k];
    ASSERT_EQ(q, value / d);
    ASSERT_EQ(cpp_int(r), value % d);
  }
  inv->free();
}

TEST_F(DivInv, GetStrWritesDigitValuesLeastSignificantFirst) {
  DIV_INV *inv = DIV_INV::create();
  inv->qr_1_invert(10);
  // The filler is no decimal digit, so the bytes past the 19 digits show whether get_str wrote too
  // far.
  std::vector<uint8_t> digits(24, 0xEE);
  DIGITS sp{digits.data()};
  EXPECT_EQ(inv->get_str(sp, 8446744073709551621u), 19);
  std::vector<uint8_t> expected = {1, 2, 6, 1, 5, 5, 9, 0, 7, 3, 7, 0, 4, 4, 7, 6, 4, 4, 8};
  expected.resize(24, 0xEE);
  EXPECT_EQ(digits, expected);
  // Zero yields no digits at all, not a single 0, so a caller that wants "0" or padding has to add
  // it.
  EXPECT_EQ(inv->get_str(sp, 0), 0);
  EXPECT_EQ(inv->get_str(sp, ones), 20);
  EXPECT_EQ(digits[19], 1); // 18446744073709551615
  // Base 2 needs 64 digits for a full limb. Resizing may move the storage, so sp has to be taken
  // again.
  digits.resize(64);
  sp = DIGITS{digits.data()};
  for (int base : {2, 3, 7, 36, 62, 64}) {
    inv->qr_1_invert(base);
    // Just the count is compared here: 64 digits in base 2, 11 in base 64.
    EXPECT_EQ(inv->get_str(sp, ones), static_cast<INTEGER>(oracle_digits(ones, base).size()));
  }
  inv->free();
}

TEST_F(DivInv, LshiftReturnsTheBitsPushedOutOfTheTop) {
  // In the second row, shifting by 4 moves the top 8 of the low limb into the high one, whose own
  // top F leaves as the return value.
  struct {
    limbs up;
    INTEGER cnt;
    limbs rp;
    uint64_t out;
  } cases[] = {
      {{0x8000000000000001, 0x1}, 1, {0x2, 0x3}, 0},
      {{0x8000000000000001, 0xF000000000000000}, 4, {0x10, 0x8}, 0xF},
      {{ones}, 63, {0x8000000000000000}, 0x7FFFFFFFFFFFFFFF},
      {{ones, 0, ones}, 32, {0xFFFFFFFF00000000, 0xFFFFFFFF, 0xFFFFFFFF00000000}, 0xFFFFFFFF},
  };
  for (const auto &c : cases) {
    limbs up = c.up, rp(up.size());
    EXPECT_EQ(DIV_INV::lshift(view(rp), view(up), static_cast<INTEGER>(up.size()), c.cnt), c.out);
    EXPECT_EQ(rp, c.rp);
    // The second call writes over its source. It starts from the right limbs because the first
    // call, with a separate destination, left them alone.
    EXPECT_EQ(DIV_INV::lshift(view(up), view(up), static_cast<INTEGER>(up.size()), c.cnt), c.out);
    EXPECT_EQ(up, c.rp) << "in place";
  }
}

TEST_F(DivInv, PoolHandsBackTheLastFreedAndNeverGrowsPastTwo) {
  DIV_INV *first = DIV_INV::create();
  EXPECT_EQ(first->shift, 0);
  EXPECT_EQ(first->d1, 0u);
  EXPECT_EQ(first->di, 0u);
  first->qr_1_invert(10);
  DIV_INV *second = DIV_INV::create();
  EXPECT_NE(first, second);
  // Freed in this order so that first goes in last and must come out first.
  second->free();
  first->free();
  EXPECT_EQ(free_div->count(), 2);
  EXPECT_EQ(free_div->capacity, 2);
  EXPECT_EQ(DIV_INV::create(), first);
  // The fields survive the pool, so a divisor from create() must be inverted before use; zeros can
  // be expected just in a new one.
  EXPECT_EQ(first->d1, 0xA000000000000000) << "a pooled divisor keeps its fields";
  EXPECT_EQ(DIV_INV::create(), second);
  second->free();
  first->free();
}

using DivInvDeathTest = DivInv;

// Each check stops at its own line, in the order the routine states them, before any limb or
// digit is touched: the arrays here have no storage.
TEST_F(DivInvDeathTest, EachCheckStopsAtItsPlace) {
  const char *file = "lib/number/low_level/div_inv.cpp";
  const NATIVE_ARRAY<UINTEGER_64> none{};
  // Shared by several cases. These quote the routine and its assertions as written, so rewording
  // an assertion means changing it here too.
  const char *lshift_routine = "DIV_INV::lshift(";
  const char *lshift_count = "ASSERT(n >= 1);";
  const char *lshift_shift = "ASSERT(cnt >= 1 && cnt <= 63);";
  DIV_INV *ten = DIV_INV::create();
  ten->qr_1_invert(10);
  // The divisor 2^64 - 1 (shift 0) with its shift field set to 1: the remainder of 2^63
  // shifted by one is 2^64 mod (2^64 - 1) = 1, whose low bit the shift should have cleared.
  DIV_INV *inconsistent = DIV_INV::create();
  inconsistent->qr_1_invert(ones);
  // Set after the inversion, which would otherwise overwrite it.
  inconsistent->shift = 1;
  // Two cases break both lshift conditions at once, which pins the order of the checks. The empty
  // division is reported from lshift because qr_1_preinv hands its length on to it.
  const stop_case cases[] = {
      {"qr_1_invert of 0",
       [=] {
         ten->qr_1_invert(0);
       },
       file, "DIV_INV::qr_1_invert(", "ASSERT(d > 0);", "d > 0"},
      {"lshift of no limbs",
       [=] {
         DIV_INV::lshift(none, none, 0, 1);
       },
       file, lshift_routine, lshift_count, "n >= 1"},
      {"lshift by 0",
       [=] {
         DIV_INV::lshift(none, none, 2, 0);
       },
       file, lshift_routine, lshift_shift, "cnt"},
      {"lshift by 64",
       [=] {
         DIV_INV::lshift(none, none, 2, 64);
       },
       file, lshift_routine, lshift_shift, "cnt"},
      {"lshift of no limbs by 0: the count first",
       [=] {
         DIV_INV::lshift(none, none, 0, 0);
       },
       file, lshift_routine, lshift_count, "n >= 1"},
      {"lshift of -1 limbs by 64: the count first",
       [=] {
         DIV_INV::lshift(none, none, -1, 64);
       },
       file, lshift_routine, lshift_count, "n >= 1"},
      {"qr_1_preinv of no limbs, in lshift",
       [=] {
         ten->qr_1_preinv(none, none, 0);
       },
       file, lshift_routine, lshift_count, "n >= 1"},
      {"get_str with a shift that does not fit d1",
       [=] {
         inconsistent->get_str(DIGITS{}, 1ull << 63);
       },
       file, "DIV_INV::get_str(", "ASSERT((qr.r & (maximum >> (64 - shift))) == 0);", "(qr.r"},
  };
  for (const auto &c : cases)
    expect_stops_at(c);
  inconsistent->free();
  ten->free();
}

TEST_F(DivInvDeathTest, MissingPoolIsACallOnNull) {
  const char *file = "lib/number/low_level/div_inv.cpp";
  const char *use = "ARRAY<DIV_INV *> *pool = NOT_NULL(free_div);";
  // A copy of the prototype on the stack gives free() a divisor without a call to create(), which
  // would itself need the pool.
  DIV_INV spare = DIV_INV::prototype;
  const stop_case cases[] = {
      {"create",
       [] {
         free_div = nullptr;
         DIV_INV::create();
       },
       file, "DIV_INV::create(", use, "free_div", null_message},
      {"free",
       [&spare] {
         free_div = nullptr;
         spare.free();
       },
       file, "DIV_INV::free(", use, "free_div", null_message},
  };
  for (const auto &c : cases)
    expect_stops_at(c);
}

} // namespace
} // namespace number_test
