// Every object is made by copying its type's prototype record; clones are never released.
#pragma once

#include <type_traits>

#include "runtime/system_io.h"
#include "runtime/zeph.h"

template <class T> T *clone(const T &prototype) {
  static_assert(std::is_trivially_copyable_v<T>, "a prototype is copied field by field");
  ENTER;
  void *block = AT(platform::malloc(sizeof(T)));
  T *result = static_cast<T *>(NOT_NULL(block));
  *result = prototype;
  return result;
}
