// A growable array, used as a last-in, first-out pool of spare objects. Capacities run
// 0, 2, 4, 8, ...; removing an element leaves its slot as it was.
#pragma once

#include "lib/collection/low_level/clone.h"
#include "lib/collection/low_level/native_array.h"
#include "runtime/zeph.h"

template <class V> struct ARRAY {
  NATIVE_ARRAY<V> storage;
  // Slots allocated in storage; 0 means storage is still null.
  INTEGER capacity;
  // Index of the last element, -1 when empty. It stays below capacity, and the count is derived
  // from it.
  INTEGER upper;

  static const ARRAY prototype;

  static ARRAY *create_with_capacity(INTEGER new_count);
  void with_capacity(INTEGER needed_capacity);
  [[gnu::always_inline]] bool is_empty() const;
  [[gnu::always_inline]] INTEGER count() const;
  [[gnu::always_inline]] bool valid_index(INTEGER i) const;
  [[gnu::always_inline]] V at(INTEGER i) const;
  [[gnu::always_inline]] V last() const;
  [[gnu::always_inline]] void add_last(V element);
  [[gnu::always_inline]] void remove_last();
  [[gnu::always_inline]] V pop();
};

template <class V> constexpr ARRAY<V> ARRAY<V>::prototype = {{nullptr}, 0, -1};

// The clone starts with capacity 0, so a new_count of 0 allocates nothing and the first add_last
// makes the block.
template <class V> ARRAY<V> *ARRAY<V>::create_with_capacity(INTEGER new_count) {
  ENTER;
  ARRAY *result = AT(clone(prototype));
  AT(result->with_capacity(new_count));
  return result;
}

// Empties the array in either case. A block that is large enough is kept; a larger one is created
// anew, not resized, so no elements are carried over.
template <class V> void ARRAY<V>::with_capacity(INTEGER needed_capacity) {
  ENTER;
  REQUIRE(needed_capacity >= 0);
  if (capacity < needed_capacity) {
    storage = AT(NATIVE_ARRAY<V>::create(needed_capacity));
    capacity = needed_capacity;
  }
  upper = -1;
  ENSURE(capacity >= needed_capacity);
  ENSURE(is_empty());
}

template <class V> inline bool ARRAY<V>::is_empty() const {
  ENTER;
  bool result = upper < 0;
  ASSERT(result == (count() == 0));
  return result;
}

template <class V> inline INTEGER ARRAY<V>::count() const {
  ENTER;
  return upper + 1;
}

template <class V> inline bool ARRAY<V>::valid_index(INTEGER i) const {
  ENTER;
  bool result = 0 <= i && i <= upper;
  ASSERT(result == (0 <= i && i <= upper));
  return result;
}

// The bound is checked here because storage.item checks nothing.
template <class V> inline V ARRAY<V>::at(INTEGER i) const {
  ENTER;
  REQUIRE(valid_index(i));
  return AT(storage.item(i));
}

template <class V> inline V ARRAY<V>::last() const {
  ENTER;
  ASSERT(!is_empty());
  V result = AT(at(upper));
  ASSERT(result == at(upper));
  return result;
}

template <class V> inline void ARRAY<V>::add_last(V element) {
  ENTER;
  INTEGER old_upper = upper;
  INTEGER old_count = AT(count());
  // A free slot is used if there is one. With capacity 2 and upper 1, 1 + 1 < 2 fails, so the
  // block doubles to 4 and the element goes to index 2.
  if (upper + 1 < capacity) {
    upper = upper + 1;
  } else if (capacity == 0) {
    // Capacity 0 needs its own case: doubling it would stay 0, and realloc requires an old size
    // above 0.
    storage = AT(NATIVE_ARRAY<V>::create(2));
    capacity = 2;
    upper = 0;
  } else {
    INTEGER new_capacity = 2 * capacity;
    storage = AT(storage.realloc(capacity, new_capacity));
    capacity = new_capacity;
    upper = upper + 1;
  }
  // Stored only after upper and storage are settled, since growing may move the block.
  AT(storage.put(element, upper));
  ASSERT(last() == element);
  ASSERT(count() == 1 + old_count);
  ASSERT(upper == 1 + old_upper);
}

template <class V> inline void ARRAY<V>::remove_last() {
  ENTER;
  REQUIRE(!is_empty());
  INTEGER old_count = AT(count());
  INTEGER old_upper = upper;
  // Capacity is unchanged, so the next add_last overwrites this slot without allocating.
  upper = upper - 1;
  ENSURE(count() == old_count - 1);
  ENSURE(upper == old_upper - 1);
}

// Reads the element before lowering upper, because last() finds it through upper. The array must
// not be empty.
template <class V> inline V ARRAY<V>::pop() {
  ENTER;
  V result = AT(last());
  AT(remove_last());
  return result;
}
