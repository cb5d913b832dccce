// A raw, zero-filled heap block of limbs, bytes, characters or object references. It does not
// record its length: its owner does, and keeps every index below it. Stores check only that
// the index is not negative; reads check nothing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "runtime/system_io.h"
#include "runtime/zeph.h"

// The element routines are hot leaves: always inlined, each keeping its own record there.
template <class V> struct NATIVE_ARRAY {
  V *elements = nullptr;

  static NATIVE_ARRAY create(INTEGER nb_elements);
  static NATIVE_ARRAY calloc_intern(INTEGER nb_elements);
  NATIVE_ARRAY realloc(INTEGER old_nb_elts, INTEGER new_nb_elts) const;
  void clear_all(INTEGER up) const;
  void clear(INTEGER lower, INTEGER up) const;
  [[gnu::always_inline]] void put(V element, INTEGER index) const;
  [[gnu::always_inline]] void force_put(V element, INTEGER index) const;
  [[gnu::always_inline]] V item(INTEGER index) const;
  [[gnu::always_inline]] V first() const;
  [[gnu::always_inline]] void at_put(INTEGER index, V element) const;
  [[gnu::always_inline]] void copy_from(NATIVE_ARRAY model, INTEGER up) const;
  bool fast_has(V element, INTEGER up) const;
  [[gnu::always_inline]] NATIVE_ARRAY operator+(INTEGER k) const;
};

// Bytes for n elements (n × element_sizeof), or 0 when that many cannot be addressed: the
// allocation then fails. A constant expression of n, not a routine.
template <class V> constexpr size_t element_bytes(INTEGER n) {
  return n >= 0 && static_cast<UINTEGER_64>(n) <= PTRDIFF_MAX / sizeof(V) ? n * sizeof(V) : 0;
}

template <class V> NATIVE_ARRAY<V> NATIVE_ARRAY<V>::create(INTEGER nb_elements) {
  ENTER;
  REQUIRE(nb_elements > 0);
  NATIVE_ARRAY result = AT(calloc_intern(nb_elements));
  AT(result.clear_all(nb_elements - 1));
  return result;
}

template <class V> NATIVE_ARRAY<V> NATIVE_ARRAY<V>::calloc_intern(INTEGER nb_elements) {
  ENTER;
  size_t bytes = element_bytes<V>(nb_elements);
  // An exhausted heap is a missing object: it stops with the whole trace.
  void *block = AT(bytes == 0 ? nullptr : platform::malloc(bytes));
  return NATIVE_ARRAY{static_cast<V *>(NOT_NULL(block))};
}

template <class V>
NATIVE_ARRAY<V> NATIVE_ARRAY<V>::realloc(INTEGER old_nb_elts, INTEGER new_nb_elts) const {
  ENTER;
  REQUIRE(old_nb_elts > 0);
  REQUIRE(old_nb_elts < new_nb_elts);
  size_t bytes = element_bytes<V>(new_nb_elts);
  void *block = AT(bytes == 0 ? nullptr : platform::realloc(elements, bytes));
  NATIVE_ARRAY result{static_cast<V *>(NOT_NULL(block))};
  AT(result.clear(old_nb_elts, new_nb_elts - 1));
  return result;
}

template <class V> void NATIVE_ARRAY<V>::clear_all(INTEGER up) const {
  ENTER;
  REQUIRE(up >= -1);
  LOOP;
  for (INTEGER i = up; i >= 0; --i) {
    BODY;
    AT(put(V{}, i));
  }
}

template <class V> void NATIVE_ARRAY<V>::clear(INTEGER lower, INTEGER up) const {
  ENTER;
  REQUIRE(lower >= 0);
  REQUIRE(up >= lower);
  LOOP;
  for (INTEGER i = lower; i <= up; ++i) {
    BODY;
    AT(put(V{}, i));
  }
}

template <class V> inline void NATIVE_ARRAY<V>::put(V element, INTEGER index) const {
  ENTER;
  REQUIRE(index >= 0);
  if constexpr (std::is_pointer_v<V>)
    elements[index] = element;
  else
    AT(force_put(element, index));
}

template <class V> inline void NATIVE_ARRAY<V>::force_put(V element, INTEGER index) const {
  ENTER;
  REQUIRE(index >= 0);
  elements[index] = element;
}

template <class V> inline V NATIVE_ARRAY<V>::item(INTEGER index) const {
  ENTER;
  return elements[index];
}

template <class V> inline V NATIVE_ARRAY<V>::first() const {
  ENTER;
  return AT(item(0));
}

template <class V> inline void NATIVE_ARRAY<V>::at_put(INTEGER index, V element) const {
  ENTER;
  ASSERT(index >= 0);
  AT(put(element, index));
}

template <class V> inline void NATIVE_ARRAY<V>::copy_from(NATIVE_ARRAY model, INTEGER up) const {
  ENTER;
  REQUIRE(up >= -1);
  LOOP;
  for (INTEGER i = 0; i <= up; ++i) {
    BODY;
    V element = AT(model.item(i));
    AT(put(element, i));
  }
}

// Scans from `up` down to 0, as a membership test of the first up + 1 elements.
template <class V> bool NATIVE_ARRAY<V>::fast_has(V element, INTEGER up) const {
  ENTER;
  REQUIRE(up >= -1);
  INTEGER i = up;
  LOOP;
  while (i >= 0 && elements[i] != element) {
    BODY;
    --i;
  }
  return i >= 0;
}

template <class V> inline NATIVE_ARRAY<V> NATIVE_ARRAY<V>::operator+(INTEGER k) const {
  ENTER;
  return NATIVE_ARRAY{elements + k};
}
