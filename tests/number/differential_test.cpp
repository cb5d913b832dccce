// Our sums and texts against Boost's cpp_int on thousands of seeded values: random limbs from 1
// to 300 limbs, and the patterns where carries, borrows and chunk padding go wrong.
#include <random>

#include "lib/number/integer/intz.h"
#include "tests/number/number_support.h"

namespace number_test {
namespace {

class Differential : public EmptyPools {};

// The last enumerator is not a shape: it gives the number of shapes, which values() uses as its
// modulus. A new shape goes before it and needs a case in value().
enum class pattern {
  random_limbs,
  all_ones,
  power_of_two,
  power_of_two_minus_one,
  power_of_base,
  chunk_power_plus_one,  // 10^19k + 1 in base 10, and the like in 36 and 62
  chunk_power_minus_one, // 10^19k - 1
  zero_limbs_inside,
  one_bit_per_limb,
  count
};

// One engine feeds the lengths, shapes, signs and partners, so the seed fixes the sequence and one
// extra draw changes the values that follow it.
struct generator {
  std::mt19937_64 random;
  explicit generator(uint64_t seed) : random(seed) {
  }

  // Mostly short numbers, some long ones: 1 to 300 limbs.
  int limb_count() {
    // Of 100 equally likely draws, 55 give 1 to 8 limbs, 30 give 9 to 64 and 15 give 65 to 300.
    uint64_t r = random() % 100;
    if (r < 55)
      return 1 + static_cast<int>(random() % 8);
    if (r < 85)
      return 9 + static_cast<int>(random() % 56);
    return 65 + static_cast<int>(random() % 236);
  }

  // The first draw ends up in the top limb. It may be zero, so the value can be shorter than n
  // limbs; callers that need the full length set a high bit themselves.
  cpp_int random_limbs(int n) {
    cpp_int v = 0;
    for (int i = 0; i < n; ++i)
      v = (v << 64) | random();
    return v;
  }

  // A non-negative value of about n limbs, shaped by p.
  cpp_int value(pattern p, int n) {
    // With n at least 1, a bit index of bits - 1 - (0 to 63) falls in the top limb: for n = 2 it
    // runs from 64 to 127.
    int bits = 64 * n;
    switch (p) {
    case pattern::random_limbs:
      // The extra bit lands in the top limb, which keeps the value at exactly n limbs whatever was
      // drawn.
      return random_limbs(n) | (cpp_int(1) << (bits - 1 - random() % 64));
    case pattern::all_ones:
      return (cpp_int(1) << bits) - 1;
    case pattern::power_of_two:
      return cpp_int(1) << (bits - 1 - random() % 64);
    case pattern::power_of_two_minus_one:
      // The exponent runs from bits - 63 to bits, so the smallest value, at n = 1, is 2^1 - 1 = 1
      // and zero cannot occur.
      return (cpp_int(1) << (bits - random() % 64)) - 1;
    case pattern::power_of_base: {
      static const int dividing[] = {10, 36, 62};
      int base = dividing[random() % 3];
      // A digit of base 62 is worth about 5.95 bits, so dividing by 6.5 keeps the power below n
      // limbs: n = 1 gives 62^9, about 54 bits. In its own base the text is a 1 followed by zeros.
      return boost::multiprecision::pow(cpp_int(base), static_cast<unsigned>(bits / 6.5));
    }
    case pattern::chunk_power_plus_one:
    case pattern::chunk_power_minus_one: {
      // Each pair is a base and the largest exponent whose power fits in 64 bits. 10^19 + 1 splits
      // into the chunks 1 and 1, and the lower one has to be padded with 18 zeros.
      static const struct { int base, exp; } chunks[] = {{10, 19}, {36, 12}, {62, 10}};
      auto c = chunks[random() % 3];
      // k may reach n + 1, so these values can be longer than n limbs: 10^38, from n = 1 and k =
      // 2, takes two.
      unsigned k = 1 + static_cast<unsigned>(random() % (n + 1));
      cpp_int power = boost::multiprecision::pow(cpp_int(c.base), c.exp * k);
      return p == pattern::chunk_power_plus_one ? cpp_int(power + 1) : cpp_int(power - 1);
    }
    case pattern::zero_limbs_inside: {
      cpp_int v = random_limbs(n) | (cpp_int(1) << (bits - 1));
      // Clears about two thirds of the inner limbs and leaves the lowest and the top one, so
      // nothing is cleared below three limbs. The complement is a negative cpp_int, which & treats
      // as two's complement, so the limbs outside the mask survive.
      for (int i = 1; i + 1 < n; ++i)
        if (random() % 3 != 0)
          v &= ~(cpp_int(ones) << (64 * i));
      return v;
    }
    case pattern::one_bit_per_limb: {
      // Bit 64 i + (0 to 63) stays inside limb i, so each limb is a single power of two and none
      // is zero.
      cpp_int v = 0;
      for (int i = 0; i < n; ++i)
        v |= cpp_int(1) << (64 * i + random() % 64);
      return v;
    }
    case pattern::count:
      break;
    }
    return 0;
  }

  // Takes the shapes in turn, then adds 4 x 5 x 2 = 40 edge values, so the result has how_many +
  // 40 entries. Zero is not among them, which partner() relies on.
  std::vector<cpp_int> values(int how_many) {
    std::vector<cpp_int> out;
    for (int i = 0; i < how_many; ++i) {
      pattern p = static_cast<pattern>(i % static_cast<int>(pattern::count));
      cpp_int v = value(p, limb_count());
      // The conversion is needed because -v is an expression template in Boost, not a cpp_int, and
      // both branches must have one type.
      out.push_back(random() % 2 ? cpp_int(-v) : v);
    }
    // Around the ends of the small range and of one and two limbs.
    const cpp_int edges[] = {cpp_int(1) << 62, cpp_int(1) << 63, cpp_int(1) << 64,
                             cpp_int(1) << 128};
    for (const cpp_int &e : edges)
      for (int d = -2; d <= 2; ++d) {
        out.push_back(e + d);
        out.push_back(-(e + d));
      }
    return out;
  }
};

TEST_F(Differential, TextInEveryBaseMatchesTheOracle) {
  generator g(20240611);
  for (const cpp_int &v : g.values(2500)) {
    INTZ_BIG *x = big(v);
    // Conversion divides limbs repeatedly; comparing limbs, size and capacity afterwards shows
    // that it worked on a copy and not on x itself.
    snapshot before = snapshot_of(*x);
    text_of(x, 10); // may add a record to the pool, once
    // Counted after the first conversion, so that the later ones must return to the pool as many
    // records as they take.
    INTEGER records = free_list.count();
    for (int base : bases) {
      std::string ours = text_of(x, base);
      ASSERT_EQ(ours, oracle_text(v, base)) << "base " << base << ", value " << v;
      // sizeinbase is held to the digits alone, and may overestimate but not fall short: -255 in
      // base 16 is "-FF", three characters but two digits.
      INTEGER digits = static_cast<INTEGER>(ours.size()) - (v < 0 ? 1 : 0);
      ASSERT_LE(digits, x->sizeinbase(base)) << "base " << base << ", value " << v;
    }
    // Boost's own decimal printing is a second reference, separate from the division loop in
    // oracle_digits.
    ASSERT_EQ(text_of(x, 10), v.str());
    ASSERT_EQ(snapshot_of(*x), before);
    ASSERT_EQ(free_list.count(), records);
    ASSERT_LE(free_div->count(), 2);
    x->free();
  }
  EXPECT_EQ(free_div->capacity, 2);
}

// A partner for a: random, or close to it where whole limbs cancel or carry.
cpp_int partner(generator &g, const cpp_int &a) {
  // The magnitude is at least 1 here. That keeps m - 1 from going negative and gives msb, which
  // needs a positive argument, a bit to find.
  cpp_int m = a < 0 ? cpp_int(-a) : a;
  switch (g.random() % 8) {
  case 0:
    // Equal magnitudes: with opposite signs the sum is zero, which must come back as the shared
    // zero record.
    return m;
  case 1:
    return m + 1;
  case 2:
    return m - 1;
  case 3: // the same top limbs, different low ones
    return m ^ cpp_int(g.random());
  case 4:
    return g.random_limbs(1 + static_cast<int>(g.random() % 3));
  case 5:
    // For m = 5 the highest bit is 2, so the partner is 8 - 5 = 3 and the sum is the bare power 8.
    return (cpp_int(1) << static_cast<unsigned>(msb(m) + 1)) - m; // carries out of every limb
  default:
    return g.value(pattern::random_limbs, g.limb_count());
  }
}

TEST_F(Differential, BigPlusBigInEverySignCombination) {
  generator g(77);
  for (const cpp_int &v : g.values(1500)) {
    cpp_int a = v < 0 ? cpp_int(-v) : v;
    cpp_int b = partner(g, v);
    // Bit 0 of signs negates a and bit 1 negates b: signs = 2 tests a + (-b).
    for (int signs = 0; signs < 4; ++signs) {
      cpp_int sa = signs & 1 ? cpp_int(-a) : a, sb = signs & 2 ? cpp_int(-b) : b;
      INTZ_BIG *x = big(sa);
      INTZ_BIG *y = big(sb);
      snapshot x_before = snapshot_of(*x), y_before = snapshot_of(*y);
      // Either side may be the longer or the larger operand, so both orders are run, and the
      // operands are compared after each one.
      for (bool swapped : {false, true}) {
        INTZ_BIG *sum = swapped ? *y + *x : *x + *y;
        ASSERT_EQ(to_cpp(*sum), sa + sb) << sa << " + " << sb;
        ASSERT_TRUE(normalised(sum)) << sa << " + " << sb;
        ASSERT_EQ(snapshot_of(*x), x_before);
        ASSERT_EQ(snapshot_of(*y), y_before);
        sum->free();
      }
      y->free();
      x->free();
    }
  }
}

// The ends of the machine range, the ends of the small range with the first value beyond each, and
// six fresh draws per call. INT64_MIN stands out because its magnitude, 2^63, has no positive
// INTEGER_64.
std::vector<INTEGER_64> interesting_smalls(generator &g) {
  std::vector<INTEGER_64> s = {0,
                               1,
                               -1,
                               INT64_MAX,
                               INT64_MIN,
                               INT64_MIN + 1,
                               (1ll << 62),
                               -(1ll << 62),
                               (1ll << 62) - 1,
                               -(1ll << 62) - 1};
  for (int i = 0; i < 6; ++i)
    s.push_back(static_cast<INTEGER_64>(g.random()));
  return s;
}

TEST_F(Differential, BigPlusMachineIntegerInEverySignCombination) {
  generator g(99);
  std::vector<cpp_int> values = g.values(600);
  // The centres are 2^63, 2^127 and 2^191. With INT64_MIN as the other operand, 2^63 + d sums to
  // d, which covers both signs and an exact zero.
  for (int n = 1; n <= 3; ++n) // magnitudes next to every small one
    for (int d = -2; d <= 2; ++d)
      values.push_back((cpp_int(1) << (64 * n - 1)) + d);
  values.push_back(ones);
  for (const cpp_int &v : values) {
    for (INTEGER_64 other : interesting_smalls(g)) {
      for (const cpp_int &a : {v, cpp_int(-v)}) {
        INTZ_BIG *x = big(a);
        snapshot before = snapshot_of(*x);
        INTZ_BIG *sum = x->add_integer_64(other);
        ASSERT_EQ(to_cpp(*sum), a + other) << a << " +# " << other;
        ASSERT_TRUE(normalised(sum)) << a << " +# " << other;
        // Holds for other = 0 too: sum and x are each freed below, so they must not be the same
        // record.
        ASSERT_NE(sum, x);
        ASSERT_EQ(snapshot_of(*x), before);
        sum->free();
        x->free();
      }
    }
  }
}

// The value an INTZ word holds, read without our conversion.
cpp_int value_of(INTZ z) {
  return z.is_big() ? to_cpp(*z.to_intz_bg()) : cpp_int(z.to_intz_64());
}

// Wraps the raw form directly instead of calling INTZ::to_intz, so that no "Build" line should
// appear in the captured output.
INTZ word_of(INTZ_BIG *x) {
  return INTZ{{}, x->to_raw_intz()};
}

// Big words in INTZ +: the sum is a big word, even when it would fit the small range, and no
// "Build" line is written for it.
TEST_F(Differential, TaggedSumsWithABigOperand) {
  generator g(5);
  std::vector<INTEGER_64> smalls = {0, 1, -1, (1ll << 62) - 1, -(1ll << 62)};
  // The varying shift spreads the magnitudes: a shift of 1 can reach the ends of the range, while
  // 63 leaves just 0 or -1.
  for (int i = 0; i < 20; ++i) // anywhere in the 63-bit range
    smalls.push_back(static_cast<INTEGER_64>(g.random()) >> (1 + g.random() % 63));
  std::vector<cpp_int> bigs = g.values(60);
  bigs.push_back(-(cpp_int(1) << 62) - 5); // sums that land in the small range
  // With -1 this gives 2^62 - 1, the largest small value, and with -2^62 it gives 0, which must be
  // a big word on the shared zero record.
  bigs.push_back(cpp_int(1) << 62);
  std::string output = test_support::output_of([&] {
    for (const cpp_int &v : bigs) {
      INTZ_BIG *x = big(v);
      snapshot before = snapshot_of(*x);
      INTZ word = word_of(x);
      for (INTEGER_64 s : smalls) {
        // Masked by hand, since to_intz would write "Build Small" and break the check for empty
        // output.
        INTZ small = INTZ{{}, static_cast<UINTEGER_64>(s) & INTZ::imsk};
        // Both sums are made before the first pass of the loop; each pass frees its own.
        for (INTZ sum : {word + small, small + word}) {
          ASSERT_TRUE(sum.is_big());
          ASSERT_EQ(value_of(sum), v + s);
          ASSERT_TRUE(normalised(sum.to_intz_bg()));
          sum.to_intz_bg()->free();
        }
      }
      // The same value, its negation, whose sum is zero, and a random member of the list. y is
      // built separately even when w equals v.
      for (const cpp_int &w : {v, cpp_int(-v), bigs[g.random() % bigs.size()]}) {
        INTZ_BIG *y = big(w);
        INTZ sum = word + word_of(y);
        ASSERT_TRUE(sum.is_big());
        ASSERT_EQ(value_of(sum), v + w);
        ASSERT_TRUE(normalised(sum.to_intz_bg()));
        sum.to_intz_bg()->free();
        y->free();
      }
      ASSERT_EQ(snapshot_of(*x), before);
      x->free();
    }
  });
  EXPECT_EQ(output, "");
}

// Two small words whose sum leaves the range make a big word, and the conversion says so.
TEST_F(Differential, SmallSumsAcrossTheEndsOfTheRange) {
  // The range is lopsided by one, so {top, bottom} sums to -1. The extreme sums, 2^63 - 2 and
  // -2^63, still fit in 64 bits.
  const INTEGER_64 top = (1ll << 62) - 1, bottom = -(1ll << 62);
  const struct {
    INTEGER_64 a, b;
  } cases[] = {
      {top, 0},         {top, 1},      {top, top},   {bottom, 0},  {bottom, -1},
      {bottom, bottom}, {top, bottom}, {top - 5, 5}, {top - 5, 6}, {bottom + 3, -3},
      {bottom + 3, -4}, {1, top},      {-1, bottom}, {top, -top},  {bottom, 1},
  };
  for (const auto &c : cases) {
    INTZ a, b, sum;
    std::string output = test_support::output_of([&] {
      a = INTZ::to_intz(c.a);
      b = INTZ::to_intz(c.b);
      sum = a + b;
    });
    // Added as cpp_int, so the expectation does not depend on machine arithmetic.
    cpp_int expected = cpp_int(c.a) + c.b;
    bool fits = expected >= bottom && expected <= top;
    // One line for each operand and one for the sum: top + 1 is 2^62, so its third line is "Build
    // Big".
    EXPECT_EQ(output,
              std::string("Build Small\nBuild Small\n") + (fits ? "Build Small\n" : "Build Big\n"))
        << c.a << " + " << c.b;
    EXPECT_EQ(sum.is_big(), !fits);
    EXPECT_EQ(value_of(sum), expected);
    if (sum.is_big())
      sum.to_intz_bg()->free();
  }
}

TEST_F(Differential, MachineIntegersOutsideTheRangeBecomeBigWords) {
  // The first value past each end of the small range, then the extremes of the machine type.
  for (INTEGER_64 x :
       {INTEGER_64{1} << 62, -(INTEGER_64{1} << 62) - 1, INT64_MAX, INT64_MIN, INT64_MIN + 1}) {
    INTZ z;
    EXPECT_EQ(test_support::output_of([&] {
                z = INTZ::to_intz(x);
              }),
              "Build Big\n");
    // Must hold before going on, because the free below needs a word that carries a record.
    ASSERT_TRUE(z.is_big());
    EXPECT_EQ(value_of(z), x);
    z.to_intz_bg()->free();
  }
}

} // namespace
} // namespace number_test
