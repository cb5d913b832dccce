/*
 * Builds and edits text in place: `capacity` is the room in `storage`, `upper` the last character
 * in use. create clones the empty prototype and make gives it room; add_last and set_capacity
 * enlarge that room, while clear and set_upper move only `upper`.
 */
#include "lib/string/string_buffer.h"

#include "lib/collection/low_level/clone.h"

STRING_BUFFER *STRING_BUFFER::create(INTEGER needed_capacity) {
  ENTER;
  STRING_BUFFER *result = AT(clone(prototype));
  AT(result->make(needed_capacity));
  return result;
}

void STRING_BUFFER::make(INTEGER needed_capacity) {
  ENTER;
  ASSERT(needed_capacity >= 0);
  // Storage already large enough is kept, and a request for 0 allocates nothing, leaving a fresh
  // buffer without storage.
  if (needed_capacity > 0 && capacity < needed_capacity) {
    storage = AT(NATIVE_ARRAY<CHARACTER>::create(needed_capacity));
    capacity = needed_capacity;
  }
  upper = -1;
}

void STRING_BUFFER::clear() {
  ENTER;
  upper = -1;
}

void STRING_BUFFER::add_last(CHARACTER ch) {
  ENTER;
  INTEGER old_count = AT(count());
  // Full: with 32 characters in 32 places, the room doubles to 64 before `upper` goes from 31 to
  // 32.
  if (old_count == capacity) {
    if (capacity == 0) {
      capacity = 32;
      storage = AT(NATIVE_ARRAY<CHARACTER>::create(32));
    } else {
      INTEGER new_capacity = capacity * 2;
      storage = AT(storage.realloc(capacity, new_capacity));
      capacity = new_capacity;
    }
  }
  upper = upper + 1;
  AT(storage.put(ch, upper));
  ASSERT(count() == 1 + old_count);
  ASSERT(item(upper) == ch);
}

[[gnu::always_inline]] void STRING_BUFFER::put(CHARACTER ch, INTEGER index) {
  ENTER;
  ASSERT(valid_index(index));
  storage.elements[index] = ch;
  ASSERT(item(index) == ch);
}

void STRING_BUFFER::swap(INTEGER i1, INTEGER i2) {
  ENTER;
  CHARACTER old_item_1 = AT(item(i1));
  CHARACTER old_item_2 = AT(item(i2));
  ASSERT(valid_index(i1));
  ASSERT(valid_index(i2));
  CHARACTER t = AT(item(i1));
  CHARACTER moved = AT(item(i2));
  AT(put(moved, i1));
  AT(put(t, i2));
  ASSERT(item(i1) == old_item_2);
  ASSERT(item(i2) == old_item_1);
}

[[gnu::always_inline]] void STRING_BUFFER::set_capacity(INTEGER new_capacity) {
  ENTER;
  ASSERT(new_capacity >= 0);
  if (new_capacity > capacity) {
    if (capacity == 0)
      storage = AT(NATIVE_ARRAY<CHARACTER>::create(new_capacity));
    else
      storage = AT(storage.realloc(capacity, new_capacity));
    capacity = new_capacity;
  }
}

void STRING_BUFFER::set_upper(INTEGER new_upper) {
  ENTER;
  // No character is written and `capacity` is not consulted: the caller must keep new_upper below
  // it and fill any places added.
  upper = new_upper;
}
