// Seventeen routines, each pushing its record and calling the next, all inlined into one
// another: against the same code untraced, where they fold into one addition, the cost of one
// record where nothing else hides it. The next call's input depends on the last one's result.
#pragma once

#include "runtime/zeph.h"

inline constexpr int stacked_records = 17;

template <int depth> [[gnu::always_inline]] inline INTEGER stacked(INTEGER x) {
  ENTER;
  return AT(stacked<depth - 1>(x)) + 1;
}

template <> [[gnu::always_inline]] inline INTEGER stacked<0>(INTEGER x) {
  ENTER;
  return x;
}
