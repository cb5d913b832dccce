// NATIVE_ARRAY, ARRAY used as a pool, and clone.
#include "lib/collection/array.h"
#include "lib/collection/low_level/clone.h"
#include "lib/collection/low_level/native_array.h"
#include "tests/support/support.h"

using namespace test_support;

namespace {

const std::string native_array_h = "lib/collection/low_level/native_array.h";
const std::string array_h = "lib/collection/array.h";
// A failing REQUIRE gives the first of these two messages and a failing ASSERT the second, so the
// expected text also pins which kind of check stopped the call.
const std::string require_message = "Require assertion violated.";
const std::string user_message = "User assertion violated.";

TEST(NativeArray, CreateZeroFillsEveryElementKind) {
  auto limbs = NATIVE_ARRAY<UINTEGER_64>::create(3);
  auto bytes = NATIVE_ARRAY<UINTEGER_8>::create(5);
  auto references = NATIVE_ARRAY<int *>::create(4);
  for (INTEGER i = 0; i < 3; ++i)
    EXPECT_EQ(limbs.item(i), 0u);
  for (INTEGER i = 0; i < 5; ++i)
    EXPECT_EQ(bytes.item(i), 0u);
  for (INTEGER i = 0; i < 4; ++i)
    EXPECT_EQ(references.item(i), nullptr);
}

TEST(NativeArray, ReallocKeepsOldElementsAndZeroesTheNew) {
  auto a = NATIVE_ARRAY<UINTEGER_64>::create(2);
  a.put(7, 0);
  a.put(~0ull, 1);
  a = a.realloc(2, 4);
  UINTEGER_64 expected[] = {7, ~0ull, 0, 0};
  for (INTEGER i = 0; i < 4; ++i)
    EXPECT_EQ(a.item(i), expected[i]) << i;
}

// The second argument of copy_from is the last index copied, not a count: -1 copies nothing and 0
// copies element 0 alone, which leaves element 1 of the copy at its initial zero.
TEST(NativeArray, CopyFromCopiesUpToUp) {
  auto model = NATIVE_ARRAY<UINTEGER_64>::create(3);
  model.put(11, 0);
  model.put(12, 1);
  auto copy = NATIVE_ARRAY<UINTEGER_64>::create(3);
  copy.copy_from(model, -1);
  EXPECT_EQ(copy.item(0), 0u);
  copy.copy_from(model, 0);
  EXPECT_EQ(copy.item(0), 11u);
  EXPECT_EQ(copy.item(1), 0u);
}

// The view shares storage with a instead of copying it, so its index 1 is element 2 + 1 = 3 of a.
TEST(NativeArray, ViewStartsAtElementK) {
  auto a = NATIVE_ARRAY<UINTEGER_64>::create(4);
  (a + 2).put(9, 1);
  EXPECT_EQ(a.item(3), 9u);
}

TEST(NativeArrayDeathTest, BadSizesAndIndicesStopAtTheirCheck) {
  auto limbs = NATIVE_ARRAY<UINTEGER_64>::create(4);
  auto bytes = NATIVE_ARRAY<UINTEGER_8>::create(1);
  auto chars = NATIVE_ARRAY<CHARACTER>::create(1);
  auto references = NATIVE_ARRAY<int *>::create(1);
  step create_check = find_step(native_array_h, "REQUIRE(nb_elements > 0)", "nb_elements");
  EXPECT_STOPS_WITH(NATIVE_ARRAY<UINTEGER_64>::create(0), ends_at(create_check, require_message));
  // realloc must strictly grow: with 4 and 4 the old count is positive, so just the comparison
  // fails. The next call, 0 to 4, does grow and so reaches the check on the old count.
  EXPECT_STOPS_WITH(limbs.realloc(4, 4),
                    ends_at(find_step(native_array_h, "REQUIRE(old_nb_elts < new_nb_elts)", "old"),
                            require_message));
  EXPECT_STOPS_WITH(
      limbs.realloc(0, 4),
      ends_at(find_step(native_array_h, "REQUIRE(old_nb_elts > 0)", "old"), require_message));
  EXPECT_STOPS_WITH(limbs.put(1, -1), require_message);
  EXPECT_STOPS_WITH(bytes.put(1, -1), require_message);
  EXPECT_STOPS_WITH(chars.put('x', -1), require_message);
  EXPECT_STOPS_WITH(references.put(nullptr, -1), require_message);
  EXPECT_STOPS_WITH(
      limbs.at_put(-1, 1),
      ends_at(find_step(native_array_h, "ASSERT(index >= 0)", "index"), user_message));
  EXPECT_STOPS_WITH(limbs.copy_from(limbs, -2), require_message);
  EXPECT_STOPS_WITH(limbs.clear_all(-2), require_message);
  EXPECT_STOPS_WITH(limbs.clear(-1, 2), require_message);
  EXPECT_STOPS_WITH(limbs.clear(2, 1), require_message);
}

// A pool of references, as free_list and stack_tmp are.
struct PoolTest : testing::Test {
  // Starts as a copy of the prototype: capacity 0, upper -1 and null storage, so the first add has
  // to allocate.
  ARRAY<int *> pool = ARRAY<int *>::prototype;
  int objects[9] = {};
};

// upper is the last used index, so the pool is full when upper + 1 equals capacity. The third add
// finds 2 of 2 slots used and grows to 4, the fifth grows to 8 and the ninth to 16.
TEST_F(PoolTest, CapacityDoublesFromTwo) {
  struct {
    INTEGER capacity;
    INTEGER upper;
  } after_add[] = {{2, 0}, {2, 1}, {4, 2}, {4, 3}, {8, 4}, {8, 5}, {8, 6}, {8, 7}, {16, 8}};
  EXPECT_EQ(pool.capacity, 0);
  EXPECT_TRUE(pool.is_empty());
  for (int i = 0; i < 9; ++i) {
    pool.add_last(&objects[i]);
    EXPECT_EQ(pool.capacity, after_add[i].capacity) << "after add " << i + 1;
    EXPECT_EQ(pool.upper, after_add[i].upper) << "after add " << i + 1;
    EXPECT_EQ(pool.last(), &objects[i]);
    // Right after each growth the slots above upper hold no reference.
    for (INTEGER k = pool.upper + 1; k < pool.capacity; ++k)
      EXPECT_EQ(pool.storage.item(k), nullptr) << "slot " << k << " after add " << i + 1;
  }
}

TEST_F(PoolTest, PopReturnsTheLastGivenAndLeavesItsSlot) {
  pool.add_last(&objects[0]);
  pool.add_last(&objects[1]);
  pool.add_last(&objects[2]);
  EXPECT_EQ(pool.pop(), &objects[2]);
  EXPECT_EQ(pool.count(), 2);
  // Read through storage, since at(2) would now fail its index check: pop lowers upper from 2 to 1
  // and does not clear the slot.
  EXPECT_EQ(pool.storage.item(2), &objects[2]);
  EXPECT_EQ(pool.pop(), &objects[1]);
  // upper is 0 here, so this add overwrites slot 1, which still held objects[1].
  pool.add_last(&objects[5]);
  EXPECT_EQ(pool.at(1), &objects[5]);
  EXPECT_EQ(pool.at(0), &objects[0]);
}

TEST_F(PoolTest, MadeWithRoomForTwoGrowsOnlyAtTheThird) {
  ARRAY<int *> *made = ARRAY<int *>::create_with_capacity(2);
  EXPECT_EQ(made->capacity, 2);
  EXPECT_EQ(made->upper, -1);
  int **storage = made->storage.elements;
  made->add_last(&objects[0]);
  made->add_last(&objects[1]);
  EXPECT_EQ(made->storage.elements, storage);
  EXPECT_EQ(made->capacity, 2);
  made->add_last(&objects[2]);
  EXPECT_EQ(made->capacity, 4);
  EXPECT_EQ(made->at(0), &objects[0]);
  EXPECT_EQ(made->at(2), &objects[2]);
}

TEST_F(PoolTest, WithCapacityKeepsLargerStorageAndEmpties) {
  pool.with_capacity(8);
  pool.add_last(&objects[0]);
  int **storage = pool.storage.elements;
  // A smaller request keeps the 8 slots and their address but still empties the pool, dropping the
  // element added above.
  pool.with_capacity(4);
  EXPECT_EQ(pool.capacity, 8);
  EXPECT_EQ(pool.storage.elements, storage);
  EXPECT_TRUE(pool.is_empty());
}

using PoolDeathTest = PoolTest;

TEST_F(PoolDeathTest, EmptyPoolStopsAtLastsAssertion) {
  // pop meets the same ASSERT as last when the pool is empty; remove_last has a REQUIRE of its own
  // and thus the other message.
  step last_check = find_step(array_h, "ASSERT(!is_empty());", "!is_empty");
  EXPECT_STOPS_WITH(pool.pop(), ends_at(last_check, user_message));
  EXPECT_STOPS_WITH(pool.last(), ends_at(last_check, user_message));
  EXPECT_STOPS_WITH(
      pool.remove_last(),
      ends_at(find_step(array_h, "REQUIRE(!is_empty());", "!is_empty"), require_message));
}

TEST_F(PoolDeathTest, IndicesOutsideZeroToUpperStop) {
  pool.add_last(&objects[0]);
  step at_check = find_step(array_h, "REQUIRE(valid_index(i));", "valid_index");
  EXPECT_STOPS_WITH(pool.at(-1), ends_at(at_check, require_message));
  // Slot 1 exists, since the first add made room for two, but it lies above upper, which is 0: the
  // bound is upper, not capacity.
  EXPECT_STOPS_WITH(pool.at(1), ends_at(at_check, require_message));
  EXPECT_STOPS_WITH(pool.with_capacity(-1), require_message);
}

TEST_F(PoolDeathTest, UpperBelowMinusOneFailsTheEmptinessCheck) {
  // count() is upper + 1, here -1, so count() == 0 is false while is_empty's result is true for
  // this upper; the mismatch trips the check.
  pool.upper = -2;
  EXPECT_STOPS_WITH(
      pool.is_empty(),
      ends_at(find_step(array_h, "ASSERT(result == (count() == 0));", "result"), user_message));
}

TEST(Clone, CopiesThePrototypeAndStaysApart) {
  ARRAY<int *> *a = clone(ARRAY<int *>::prototype);
  EXPECT_EQ(a->storage.elements, nullptr);
  EXPECT_EQ(a->capacity, 0);
  EXPECT_EQ(a->upper, -1);
  int x = 0;
  // The add grows the clone from null storage; the prototype must keep capacity 0 and upper -1, or
  // later copies of it would not start empty.
  a->add_last(&x);
  EXPECT_EQ(ARRAY<int *>::prototype.capacity, 0);
  EXPECT_EQ(ARRAY<int *>::prototype.upper, -1);
  EXPECT_NE(clone(ARRAY<int *>::prototype), a);
}

} // namespace
