// The limb loops: carries and borrows at the limb boundaries, in-place use, and their checks.
#include "tests/number/number_support.h"

namespace number_test {
namespace {

// Fills result limbs that a loop must leave alone. None of the expected results contains it, so a
// stray write shows.
constexpr uint64_t sentinel = 0x5A5A5A5A5A5A5A5A;

// a, b and r have the same length, least significant limb first. carry is what leaves the top
// limb: the carry of an addition or the borrow of a subtraction.
struct two_operand_case {
  limbs a, b, r;
  uint64_t carry;
};

TEST(LimbLoops, AddNCarriesThroughEveryLimb) {
  // Zero limbs are allowed and give no carry. In the last row the middle limb is 0 + ones, which
  // does not overflow by itself; the incoming carry makes it wrap to 0 and carry again.
  const two_operand_case cases[] = {
      {{}, {}, {}, 0},
      {{ones}, {ones}, {ones - 1}, 1},
      {{ones, ones}, {1, 0}, {0, 0}, 1},
      {{ones, 5}, {1, 0}, {0, 6}, 0},
      {{ones, ones - 1}, {1, 0}, {0, ones}, 0},
      {{1, 2, 3}, {4, 5, 6}, {5, 7, 9}, 0},
      {{ones, 0, ones}, {ones, ones, 0}, {ones - 1, 0, 0}, 1},
  };
  for (const auto &c : cases) {
    // One limb longer than the operands, so that a write at index n lands on the sentinel.
    limbs a = c.a, b = c.b, r(c.a.size() + 1, sentinel);
    uint64_t cy = INTX_BIG::add_n(view(r), view(a), view(b), static_cast<INTEGER>(a.size()));
    limbs expected = c.r;
    expected.push_back(sentinel); // nothing written past n
    EXPECT_EQ(r, expected);
    EXPECT_EQ(cy, c.carry);
  }
}

TEST(LimbLoops, SubNBorrowsThroughEveryLimb) {
  // In {0, 0, 1} - {ones, ones, 0} the middle limb is 0 - ones - 1: it comes to 0 modulo 2^64 and
  // still borrows, which uses up the 1 above it.
  const two_operand_case cases[] = {
      {{}, {}, {}, 0},
      {{5}, {ones}, {6}, 1},
      {{0, 0}, {1, 0}, {ones, ones}, 1},
      {{0, 1}, {1, 0}, {ones, 0}, 0},
      {{7, 7}, {7, 7}, {0, 0}, 0},
      {{0, 0, 1}, {ones, ones, 0}, {1, 0, 0}, 0},
      {{ones}, {ones}, {0}, 0},
  };
  for (const auto &c : cases) {
    limbs a = c.a, b = c.b, r(c.a.size() + 1, sentinel);
    uint64_t cy = INTX_BIG::sub_n(view(r), view(a), view(b), static_cast<INTEGER>(a.size()));
    limbs expected = c.r;
    expected.push_back(sentinel);
    EXPECT_EQ(r, expected);
    EXPECT_EQ(cy, c.carry);
  }
}

// b is a single limb applied at the lowest index; carry is the carry or borrow out of the top.
struct one_limb_case {
  limbs a;
  uint64_t b;
  limbs r;
  uint64_t carry;
};

TEST(LimbLoops, Add1StopsCarryingAndCopiesTheRest) {
  // {10, ones, 9} + 7 ends its carry in the first limb, so the ones above must be copied
  // unchanged. {ones, ones, 9} + 2 carries twice and stops in the third limb, giving {1, 0, 10}.
  const one_limb_case cases[] = {
      {{3, 4, 5}, 0, {3, 4, 5}, 0},
      {{ones, ones}, 1, {0, 0}, 1},
      {{ones, 5}, 1, {0, 6}, 0},
      {{ones}, ones, {ones - 1}, 1},
      {{10, ones, 9}, 7, {17, ones, 9}, 0},
      {{ones, ones, 9}, 2, {1, 0, 10}, 0},
  };
  for (const auto &c : cases) {
    limbs a = c.a, r(c.a.size() + 1, sentinel);
    EXPECT_EQ(INTX_BIG::add_1(view(r), view(a), static_cast<INTEGER>(a.size()), c.b), c.carry);
    limbs expected = c.r;
    expected.push_back(sentinel);
    EXPECT_EQ(r, expected);
  }
}

TEST(LimbLoops, Sub1StopsBorrowingAndCopiesTheRest) {
  // {0, 0} - 5 wraps to {2^64 - 5, 2^64 - 1} with a borrow out. In {0, 0, 9} - 1 the 9 absorbs the
  // borrow and becomes 8.
  const one_limb_case cases[] = {
      {{3, 4, 5}, 0, {3, 4, 5}, 0}, {{0, 1}, 1, {ones, 0}, 0},
      {{0}, 1, {ones}, 1},          {{0, 0}, 5, {ones - 4, ones}, 1},
      {{2}, ones, {3}, 1},          {{0, 0, 9}, 1, {ones, ones, 8}, 0},
  };
  for (const auto &c : cases) {
    limbs a = c.a, r(c.a.size() + 1, sentinel);
    EXPECT_EQ(INTX_BIG::sub_1(view(r), view(a), static_cast<INTEGER>(a.size()), c.b), c.carry);
    limbs expected = c.r;
    expected.push_back(sentinel);
    EXPECT_EQ(r, expected);
  }
}

// Each loop reads a limb before it writes that index, so the result may overwrite an operand.
TEST(LimbLoops, InPlaceGivesWhatOutOfPlaceGives) {
  // Adding these carries out of the first four limbs and ends with 0 + 7 + 1 = 8 in the last, so
  // an overwritten limb that was read too late would change the result.
  limbs a = {ones, 0, ones, 5, 0}, b = {1, ones, ones, ones, 7};
  INTEGER n = static_cast<INTEGER>(a.size());
  // Round 0 adds and round 1 subtracts, through the same lambda.
  for (int op = 0; op < 2; ++op) {
    auto run = [&](LIMBS r, LIMBS x, LIMBS y) {
      return op == 0 ? INTX_BIG::add_n(r, x, y, n) : INTX_BIG::sub_n(r, x, y, n);
    };
    limbs x = a, y = b, r(a.size());
    uint64_t cy = run(view(r), view(x), view(y));
    // Each in-place run gets its own copy to overwrite, while r keeps the result of the run with a
    // separate destination.
    limbs onto_a = a, onto_b = b;
    EXPECT_EQ(run(view(onto_a), view(onto_a), view(y)), cy);
    EXPECT_EQ(onto_a, r) << "op " << op;
    limbs xa = a;
    // Here the result replaces the second operand, which for sub_n is the one being subtracted.
    EXPECT_EQ(run(view(onto_b), view(xa), view(onto_b)), cy);
    EXPECT_EQ(onto_b, r) << "op " << op;
  }
  limbs c = {ones, ones, 3}, r(3);
  // Run into r first, because the in-place call destroys c. The carry passes two full limbs and
  // ends in the third: {0, 0, 4}.
  uint64_t cy = INTX_BIG::add_1(view(r), view(c), 3, 1);
  EXPECT_EQ(INTX_BIG::add_1(view(c), view(c), 3, 1), cy);
  EXPECT_EQ(c, r);
  // The mirror case: the borrow crosses two zero limbs and turns 3 into 2.
  limbs d = {0, 0, 3};
  cy = INTX_BIG::sub_1(view(r), view(d), 3, 1);
  EXPECT_EQ(INTX_BIG::sub_1(view(d), view(d), 3, 1), cy);
  EXPECT_EQ(d, r);
}

// A receiver record whose `size` is set as the callers set it, with room for n limbs.
struct receiver {
  // record points into this vector, so a copied receiver would still refer to the limbs of the one
  // it was copied from.
  limbs storage;
  INTX_BIG record;
  // room becomes the capacity and may exceed size; each limb starts as the sentinel.
  receiver(INTEGER size, size_t room) : storage(room, sentinel) {
    record = {LIMBS{storage.data()}, size, static_cast<INTEGER>(room)};
  }
};

TEST(LimbLoops, Add4AndSub4RunTheUpperLimbsOfTheLongerOperand) {
  // b may be shorter than a, or empty, and then the carry or borrow runs on through the rest of a:
  // {1, 2} + {ones} gives 0 and a carry, so the upper limb becomes 3. With equal lengths there is
  // no upper part.
  struct {
    bool add;
    limbs a, b, r;
    uint64_t carry;
  } cases[] = {
      {true, {1, 2}, {ones}, {0, 3}, 0},
      {true, {ones, ones}, {1}, {0, 0}, 1},
      {true, {5, 6, 7}, {1, 1, 1}, {6, 7, 8}, 0},
      {true, {9}, {}, {9}, 0},
      {false, {5, 1}, {7}, {ones - 1, 0}, 0},
      {false, {0, 0, 1}, {1}, {ones, ones, 0}, 0},
      {false, {3, 4}, {3, 4}, {0, 0}, 0},
      {false, {1}, {2}, {ones}, 1}, // a < b: the difference modulo 2^64 and a borrow
  };
  for (const auto &c : cases) {
    limbs a = c.a, b = c.b;
    INTEGER an = static_cast<INTEGER>(a.size()), bn = static_cast<INTEGER>(b.size());
    // The size is exactly the length of a, the least the receiver check accepts, and the extra
    // limb of storage holds the sentinel.
    receiver r(c.add ? an : -an, a.size() + 1); // sub4 takes a negative receiver too
    // An empty vector need not have storage, so an empty operand is passed as a default LIMBS.
    LIMBS bv = b.empty() ? LIMBS{} : view(b);
    uint64_t cy = c.add ? r.record.add4(view(a), an, bv, bn) : r.record.sub4(view(a), an, bv, bn);
    EXPECT_EQ(cy, c.carry);
    limbs expected = c.r;
    expected.push_back(sentinel);
    EXPECT_EQ(r.storage, expected);
  }
}

TEST(LimbLoops, CompareDecidesByLengthThenByTheTopDifferingLimb) {
  // {0, 1} beats {ones} by length alone, which is right because the longer operand has a non-zero
  // top limb. {ones, 7} loses to {0, 8} although its low limb is larger.
  struct {
    limbs a, b;
    INTEGER expected;
  } cases[] = {
      {{0, 1}, {ones}, 1},     {{ones}, {0, 1}, -1},      {{5, 7}, {6, 7}, -1},
      {{ones, 7}, {0, 8}, -1}, {{1, 2, 3}, {1, 2, 3}, 0}, {{2, 2, 3}, {1, 2, 3}, 1},
  };
  for (const auto &c : cases) {
    limbs a = c.a, b = c.b;
    INTEGER as = static_cast<INTEGER>(a.size()), bs = static_cast<INTEGER>(b.size());
    EXPECT_EQ(INTX_BIG::cmp4(view(a), as, view(b), bs), c.expected);
    // cmp_n takes one length for both operands, so it can be asked just when they match, and then
    // it must agree with cmp4.
    if (as == bs) {
      EXPECT_EQ(INTX_BIG::cmp_n(view(a), view(b), as), c.expected);
    }
  }
}

const char *const limbs_cpp = "lib/number/low_level/intx_big.cpp";
const LIMBS none{};

// Each check stops at its own line, in the order the routine states them, before any limb is
// read or written: the arrays and receivers here have no storage, so a limb touched before
// the check would fault instead of reporting.

TEST(LimbLoopsDeathTest, EachCheckStopsAtItsPlaceBeforeALimbIsTouched) {
  // add_1 and sub_1 require a positive count, while cmp_n rejects just zero. cmp4 has no check of
  // its own for two empty magnitudes: the equal lengths lead it to cmp_n, which stops.
  const stop_case cases[] = {
      {"add_1 of no limbs",
       [] {
         INTX_BIG::add_1(none, none, 0, 1);
       },
       limbs_cpp, "INTX_BIG::add_1(", "ASSERT(n > 0);", "n > 0"},
      {"add_1 of -1 limbs",
       [] {
         INTX_BIG::add_1(none, none, -1, 0);
       },
       limbs_cpp, "INTX_BIG::add_1(", "ASSERT(n > 0);", "n > 0"},
      {"sub_1 of no limbs",
       [] {
         INTX_BIG::sub_1(none, none, 0, 1);
       },
       limbs_cpp, "INTX_BIG::sub_1(", "ASSERT(n > 0);", "n > 0"},
      {"cmp_n of no limbs",
       [] {
         INTX_BIG::cmp_n(none, none, 0);
       },
       limbs_cpp, "INTX_BIG::cmp_n(", "ASSERT(n != 0);", "n != 0"},
      {"cmp4 of two empty magnitudes, in cmp_n",
       [] {
         INTX_BIG::cmp4(none, 0, none, 0);
       },
       limbs_cpp, "INTX_BIG::cmp_n(", "ASSERT(n != 0);", "n != 0"},
  };
  for (const auto &c : cases)
    expect_stops_at(c);
}

// add4 and sub4 test the lengths first, then the receiver's size: add4 the signed field
// itself, sub4 its absolute value.
TEST(LimbLoopsDeathTest, Add4AndSub4CheckTheLengthsThenTheReceiversSize) {
  // Size 0 with lengths 1 and 2 breaks both conditions, so it shows that the lengths are tested
  // first. Size -2 with two limbs has a large enough absolute value, yet add4 must still stop on
  // the sign.
  struct {
    bool add;
    INTEGER size, a_length, b_length;
    bool lengths_fail; // otherwise the size check fails
  } cases[] = {
      {true, 2, 1, 2, true},    {true, 1, 2, 1, false}, {true, -2, 2, 1, false},
      {true, 0, 1, 2, true},    {false, 2, 1, 2, true}, {false, 1, 2, 1, false},
      {false, -1, 2, 1, false}, {false, 0, 1, 2, true},
  };
  for (const auto &c : cases) {
    std::string name = std::string(c.add ? "add4" : "sub4") + " on size " + std::to_string(c.size) +
                       " of " + std::to_string(c.a_length) + " and " + std::to_string(c.b_length) +
                       " limbs";
    // The two routines name their lengths differently, so the expected text depends on the routine
    // as well as on the failing check.
    const char *check =
        c.add ? (c.lengths_fail ? "ASSERT(as >= bs);" : "ASSERT(size >= as);")
              : (c.lengths_fail ? "ASSERT(an >= bn);" : "ASSERT((size < 0 ? -size : size) >= an);");
    // The start of the failing condition, where the report should point.
    const char *caret = c.lengths_fail ? (c.add ? "as" : "an") : c.add ? "size" : "(size";
    // name lives until the end of this pass, so the pointer from c_str() stays valid during the
    // call.
    expect_stops_at({name.c_str(),
                     [&c] {
                       // The receiver has no limbs and a capacity of 0; the size field alone
                       // decides the second check.
                       INTX_BIG r{LIMBS{}, c.size, 0};
                       if (c.add)
                         r.add4(none, c.a_length, none, c.b_length);
                       else
                         r.sub4(none, c.a_length, none, c.b_length);
                     },
                     limbs_cpp, c.add ? "INTX_BIG::add4(" : "INTX_BIG::sub4(", check, caret});
  }
}

} // namespace
} // namespace number_test
