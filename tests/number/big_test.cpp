// Big-integer records: growth, trimming, recycling through free_list, and the signed sums at
// the edges where a carry becomes a limb, a borrow empties one, or the result is zero.
#include <algorithm>

#include "tests/number/number_support.h"

namespace number_test {
namespace {

// Several tests below count the records in free_list, so they depend on starting with it empty.
class BigRecord : public EmptyPools {};
using BigRecordDeathTest = BigRecord;

// The sign lives in size and the limb holds the magnitude, so -5 gives size -1 and limb 5.
// INT64_MIN gives limb 2^63, which fits an unsigned limb though not a positive INTEGER_64. Zero
// takes no record and comes back as the shared prototype.
TEST_F(BigRecord, InitSiMakesAOneLimbRecordWithASpareLimb) {
  struct {
    INTEGER_64 x;
    INTEGER size;
    uint64_t limb;
  } cases[] = {
      {5, 1, 5},
      {-5, -1, 5},
      {INT64_MIN, -1, 1ull << 63},
      {INT64_MAX, 1, static_cast<uint64_t>(INT64_MAX)},
  };
  std::vector<INTZ_BIG *> made;
  for (const auto &c : cases) {
    INTZ_BIG *r = INTZ_BIG::init_si(c.x);
    made.push_back(r); // kept out of the pool until the end, so that each case makes a record
    EXPECT_EQ(r->size, c.size);
    EXPECT_EQ(r->capacity, 2);
    EXPECT_EQ(r->data.elements[0], c.limb);
    EXPECT_EQ(r->data.elements[1], 0u);
  }
  EXPECT_EQ(INTZ_BIG::init_si(0), &INTZ_BIG::prototype);
  for (INTZ_BIG *r : made)
    r->free();
}

// Storage grows when the request exceeds the capacity, and then to twice the request: 4 against a
// capacity of 3 gives 8, with the new limbs zero. The later set_size(1) lowers size alone.
TEST_F(BigRecord, SetSizeGrowsToTwiceTheRequestAndNeverShrinks) {
  INTZ_BIG *r = big(limbs{11, 22});
  ASSERT_EQ(r->capacity, 3);
  r->set_size(3);
  EXPECT_EQ(r->capacity, 3) << "room enough: nothing moves";
  r->set_size(4);
  EXPECT_EQ(r->capacity, 8);
  EXPECT_EQ(r->size, 4);
  EXPECT_EQ(limbs(r->data.elements, r->data.elements + 8), (limbs{11, 22, 0, 0, 0, 0, 0, 0}));
  r->set_size(1);
  EXPECT_EQ(r->capacity, 8);
  EXPECT_EQ(r->size, 1);

  INTZ_BIG *two = INTZ_BIG::init_si(9);
  ASSERT_EQ(two->capacity, 2);
  // This limb lies above size, which is 1. It must survive the growth to 6, because the whole old
  // capacity is copied and not just the limbs in use.
  two->data.elements[1] = 8;
  two->set_size(3);
  EXPECT_EQ(two->capacity, 6);
  EXPECT_EQ(limbs(two->data.elements, two->data.elements + 6), (limbs{9, 8, 0, 0, 0, 0}));
  two->free();
  r->free();
}

TEST_F(BigRecord, ExtendAddsANonZeroTopLimbWithoutResizingIntoTheSpare) {
  INTZ_BIG *r = big(limbs{1, 2});
  LIMBS before = r->data;
  // A carry of 0 adds no limb. The 1 that follows goes into the spare slot, taking size from 2 to
  // 3 within capacity 3, so the storage address stays the same.
  r->extend(0);
  EXPECT_EQ(snapshot_of(*r), (snapshot{{1, 2}, 2, 3}));
  r->extend(1);
  EXPECT_EQ(snapshot_of(*r), (snapshot{{1, 2, 1}, 3, 3}));
  EXPECT_EQ(r->data.elements, before.elements);
  r->free();
}

TEST_F(BigRecord, NormalizeDropsZeroTopLimbsAndRecyclesAZeroResult) {
  INTZ_BIG *r = big(limbs{7, 0, 0});
  EXPECT_EQ(r->normalize(), r);
  EXPECT_EQ(r->size, 1);
  r->free();

  INTZ_BIG *zero = big(limbs{0, 0});
  INTEGER count = free_list.count();
  // normalize itself frees a record that turns out to be zero, so a caller must go on with the
  // returned pointer and not free the old one.
  EXPECT_EQ(zero->normalize(), &INTZ_BIG::prototype);
  EXPECT_EQ(free_list.count(), count + 1);
  EXPECT_EQ(free_list.last(), zero);
  EXPECT_EQ(INTZ_BIG::prototype.normalize(), &INTZ_BIG::prototype);
  EXPECT_EQ(free_list.count(), count + 1) << "the prototype never enters the pool";
}

TEST_F(BigRecord, RecycledRecordKeepsItsCapacityAndOldLimbs) {
  INTZ_BIG *r = big(limbs{1, 2, 3, 4, 5});
  r->free();
  // init_size takes the freed record and sets its size, but neither shrinks it nor clears its
  // limbs: capacity stays 5 + 1 = 6 and the old values are still there. A caller must write the
  // limbs before it reads them.
  INTZ_BIG *again = INTZ_BIG::init_size(2);
  EXPECT_EQ(again, r);
  EXPECT_EQ(again->size, 2);
  EXPECT_EQ(again->capacity, 6);
  EXPECT_EQ(limbs(again->data.elements, again->data.elements + 5), (limbs{1, 2, 3, 4, 5}));
  again->free();
  // INTN_BIG shares the pool.
  INTN_BIG *n = INTN_BIG::init_size(1);
  EXPECT_EQ(static_cast<INTX_BIG *>(n), static_cast<INTX_BIG *>(r));
  n->free();
  INTZ_BIG::prototype.free();
  INTN_BIG::prototype.free();
  EXPECT_EQ(free_list.count(), 1);
}

TEST_F(BigRecord, InitCopyKeepsTheSignAndGivesZeroAsThePrototype) {
  INTZ_BIG *neg = big(limbs{4, 5}, true);
  INTZ_BIG *copy = neg->init_copy();
  EXPECT_NE(copy, neg);
  EXPECT_EQ(snapshot_of(*copy).magnitude, (limbs{4, 5}));
  EXPECT_EQ(copy->size, -2);
  EXPECT_EQ(INTZ_BIG::prototype.init_copy(), &INTZ_BIG::prototype);
  EXPECT_EQ(INTN_BIG::prototype.init_copy(), &INTN_BIG::prototype);
  copy->free();
  neg->free();
}

// The sums at their edges, in every form they take.
TEST_F(BigRecord, SumsAtTheEdges) {
  // Limbs stand least significant first and size is the signed limb count, so {0, 1} is 2^64. In
  // the row where a borrow empties two limbs, -2^128 + 1 = -(2^128 - 1), which is two limbs of all
  // ones and size -2. In the names, +# stands for add_integer_64 and + for the sum of two records.
  struct {
    const char *name;
    limbs a;
    bool a_negative;
    limbs b; // unused when the other operand is a machine integer
    bool b_negative;
    bool small_other;
    INTEGER_64 other;
    limbs sum;
    INTEGER size;
  } cases[] = {
      {"x + -x", {5, 6}, false, {5, 6}, true, false, 0, {}, 0},
      {"-x + x", {5, 6}, true, {5, 6}, false, false, 0, {}, 0},
      {"2^64 + -1", {0, 1}, false, {1}, true, false, 0, {ones}, 1},
      {"-1 + 2^64", {1}, true, {0, 1}, false, false, 0, {ones}, 1},
      {"carry into a new limb", {ones, ones}, false, {1}, false, false, 0, {0, 0, 1}, 3},
      {"negative carry", {ones}, true, {ones}, true, false, 0, {ones - 1, 1}, -2},
      {"borrow empties two limbs", {0, 0, 1}, true, {1}, false, false, 0, {ones, ones}, -2},
      {"0 + -x copies x", {}, false, {3, 4}, true, false, 0, {3, 4}, -2},
      {"0 + x copies x", {}, false, {3, 4}, false, false, 0, {3, 4}, 2},
      {"x + 0", {3, 4}, true, {}, false, false, 0, {3, 4}, -2},
      {"0 + 0", {}, false, {}, false, false, 0, {}, 0},
      {"7 +# -7", {7}, false, {}, false, true, -7, {}, 0},
      {"-7 +# 7", {7}, true, {}, false, true, 7, {}, 0},
      {"2^64-1 +# 1", {ones}, false, {}, false, true, 1, {0, 1}, 2},
      {"-(2^64-1) +# -1", {ones}, true, {}, false, true, -1, {0, 1}, -2},
      {"3 +# -5", {3}, false, {}, false, true, -5, {2}, -1},
      {"-3 +# 5", {3}, true, {}, false, true, 5, {2}, 1},
      {"2^64 +# -1", {0, 1}, false, {}, false, true, -1, {ones}, 1},
      {"-2^64 +# 1", {0, 1}, true, {}, false, true, 1, {ones}, -1},
      {"2^63 +# -2^63", {1ull << 63}, false, {}, false, true, INT64_MIN, {}, 0},
      {"1 +# -2^63", {1}, false, {}, false, true, INT64_MIN, {(1ull << 63) - 1}, -1},
      {"-2^63 +# -2^63", {1ull << 63}, true, {}, false, true, INT64_MIN, {0, 1}, -2},
      {"0 +# -9", {}, false, {}, false, true, -9, {9}, -1},
      {"x +# 0", {8, 9}, true, {}, false, true, 0, {8, 9}, -2},
  };
  for (const auto &c : cases) {
    INTZ_BIG *a = big(c.a, c.a_negative);
    INTZ_BIG *b = big(c.b, c.b_negative);
    INTZ_BIG *sum = c.small_other ? a->add_integer_64(c.other) : *a + *b;
    EXPECT_EQ(limbs_of(*sum), c.sum) << c.name;
    EXPECT_EQ(sum->size, c.size) << c.name;
    if (c.size == 0) {
      EXPECT_EQ(sum, &INTZ_BIG::prototype) << c.name;
    }
    for (INTZ_BIG *operand : {a, b}) {
      // The prototype is exempt because a zero sum returns it even when an operand is zero too, as
      // in 0 + 0.
      if (operand != &INTZ_BIG::prototype) {
        EXPECT_NE(sum, operand) << c.name << ": a result is never an operand";
      }
    }
    EXPECT_EQ(INTZ_BIG::prototype.size, 0) << c.name;
    // All three can be freed because the sum is not one of the operands; otherwise one record
    // would be given back twice.
    sum->free();
    a->free();
    b->free();
  }
}

// A sum whose result turns out zero only once computed (an operand not normalised: 7 on two
// limbs, longer than 7 on one) takes a record, gives it back to the pool, and the next
// operation gets that same record. A sum that is zero by comparison alone takes nothing.
TEST_F(BigRecord, AResultFreedAsZeroServesTheNextOperation) {
  // Counts as the larger magnitude beside a 7 on one limb, so {7, 0} - {7} is really computed, and
  // its two zero limbs are then normalised away.
  INTZ_BIG *seven_on_two = big(limbs{7, 0});
  INTZ_BIG *minus_seven = big(limbs{7}, true);
  INTZ_BIG *seven = big(limbs{7});
  INTZ_BIG *x = big(limbs{9, 9, 9});
  INTZ_BIG *minus_x = big(limbs{9, 9, 9}, true);
  INTZ_BIG *a = big(limbs{5, 6});
  INTZ_BIG *b = big(limbs{5, 7}, true);
  // Holds the records made so far, for the check that a freed record is none of them, and for the
  // final loop, which gives each back once.
  std::vector<INTZ_BIG *> known = {seven_on_two, minus_seven, seven, x,
                                   minus_x,      a,           b,     &INTZ_BIG::prototype};
  struct {
    const char *name;
    std::function<INTZ_BIG *()> sum;
    bool taken_and_freed;
  } cases[] = {
      {"7 on two limbs + -7",
       [&] {
         return *seven_on_two + *minus_seven;
       },
       true},
      {"7 on two limbs +# -7",
       [&] {
         return seven_on_two->add_integer_64(-7);
       },
       true},
      {"-7 + 7 on two limbs",
       [&] {
         return *minus_seven + *seven_on_two;
       },
       true},
      {"x + -x",
       [&] {
         return *x + *minus_x;
       },
       false},
      {"-x + x",
       [&] {
         return *minus_x + *x;
       },
       false},
      {"7 +# -7",
       [&] {
         return seven->add_integer_64(-7);
       },
       false},
  };
  for (const auto &c : cases) {
    // The counts below rest on an empty pool: a leftover record could be taken and returned
    // without showing whether the sum needed one.
    ASSERT_TRUE(free_list.is_empty()) << c.name;
    EXPECT_EQ(c.sum(), &INTZ_BIG::prototype) << c.name;
    if (!c.taken_and_freed) {
      EXPECT_TRUE(free_list.is_empty()) << c.name << ": no record taken";
      continue;
    }
    ASSERT_EQ(free_list.count(), 1) << c.name << ": the zero result went back to the pool";
    INTZ_BIG *freed = free_list.last();
    EXPECT_EQ(std::find(known.begin(), known.end(), freed), known.end())
        << c.name << ": a record of its own, neither an operand nor the shared zero";
    EXPECT_EQ(limbs(freed->data.elements, freed->data.elements + 2), (limbs{0, 0})) << c.name;
    // The pool's one record must serve here: 5 + 6 * 2^64 less 5 + 7 * 2^64 leaves low limb 0 and
    // top limb 1 with the sign of b, and a capacity of 3 has room for both.
    INTZ_BIG *next = *a + *b; // -2^64
    EXPECT_EQ(next, freed) << c.name;
    EXPECT_EQ(snapshot_of(*next), (snapshot{{0, 1}, -2, 3})) << c.name;
    EXPECT_TRUE(free_list.is_empty()) << c.name;
    known.push_back(next); // kept out of the pool, so that the next case starts empty
  }
  for (INTZ_BIG *r : known)
    r->free();
}

TEST_F(BigRecordDeathTest, EachCheckStopsAtItsPlace) {
  const char *intx = "lib/number/low_level/intx_big.cpp";
  const char *intz = "lib/number/integer/intz_big.cpp";
  const char *intn = "lib/number/integer/intn_big.cpp";
  INTZ_BIG *neg = big(limbs{1}, true);
  INTZ_BIG *r = big(limbs{1});
  INTZ_BIG *minus_one = big(limbs{1}, true);
  // Not normalised: two limbs whose top one is 0, the value 0. Compared by length it is the
  // larger magnitude, so subtracting 1 from it borrows out of its top limb.
  INTZ_BIG *zero_top = big(limbs{0, 0});
  // Each entry names the file, the function and the text of the check where the call must stop,
  // since the same assertion text, such as ASSERT(s > 0), occurs in more than one function.
  const stop_case cases[] = {
      {"set_size 0",
       [=] {
         r->set_size(0);
       },
       intx, "INTX_BIG::set_size(", "ASSERT(s > 0);", "s > 0"},
      {"INTZ_BIG init_size 0",
       [] {
         INTZ_BIG::init_size(0);
       },
       intz, "INTZ_BIG::init_size(", "ASSERT(s > 0);", "s > 0"},
      {"INTN_BIG init_size -1",
       [] {
         INTN_BIG::init_size(-1);
       },
       intn, "INTN_BIG::init_size(", "ASSERT(s > 0);", "s > 0"},
      // INTN_BIG's copy takes the size as it is: a negative one reaches init_size's check.
      {"INTN_BIG init_copy of a negative record",
       [=] {
         // The cast goes through the common base, as a direct static_cast between the two sibling
         // classes does not compile. The record has size -1, which is what init_size then refuses.
         static_cast<INTN_BIG *>(static_cast<INTX_BIG *>(neg))->init_copy();
       },
       intn, "INTN_BIG::init_size(", "ASSERT(s > 0);", "s > 0"},
      {"to_n of a negative record",
       [=] {
         neg->to_n();
       },
       intz, "INTZ_BIG::to_n(", "ASSERT(size >= 0);", "size"},
      {"abs_sub with a borrow out of the top limb",
       [=] {
         *zero_top + *minus_one;
       },
       intx, "INTX_BIG::abs_sub(", "ASSERT(cy == 0);", "cy"},
      {"abs_sub_1 with a borrow out of the top limb",
       [=] {
         // The same borrow on the machine-integer path: 0 - 1 in the low limb borrows 1, and the
         // zero top limb passes it on, so cy is still 1 at the end.
         zero_top->add_integer_64(-1);
       },
       intx, "INTX_BIG::abs_sub_1(", "ASSERT(cy == 0);", "cy"},
  };
  for (const auto &c : cases)
    expect_stops_at(c);
  // to_n of a non-negative record returns that same record and not a copy, so freeing r once below
  // is enough.
  EXPECT_EQ(static_cast<INTX_BIG *>(r->to_n()), static_cast<INTX_BIG *>(r));
  for (INTZ_BIG *x : {r, neg, minus_one, zero_top})
    x->free();
}

} // namespace
} // namespace number_test
