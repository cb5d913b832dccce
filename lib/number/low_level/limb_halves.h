// Two-limb arithmetic on 32-bit halves, for compilers without a 128-bit integer (those of
// 32-bit targets, where a 64-bit multiply is itself made of 32 x 32 -> 64-bit ones). Each
// partial product of two halves is below 2^64, so nothing here needs more than a limb.
#pragma once

#include "lib/types.h"

// (high, low): a two-limb number.
struct two_limbs {
  UINTEGER_64 high;
  UINTEGER_64 low;
};

namespace limb_halves {

inline constexpr UINTEGER_64 low_half = 0xFFFF'FFFF;

// (high, low) = a b = ah bh 2^64 + (ah bl + al bh) 2^32 + al bl, for a = ah 2^32 + al and
// b = bh 2^32 + bl. The middle column, (al bl >> 32) + (ah bl mod 2^32) + al bh, is at most
// (2^32 - 2) + (2^32 - 1) + (2^32 - 1)^2 = 2^64 - 2: it cannot carry out.
constexpr two_limbs product(UINTEGER_64 a, UINTEGER_64 b) {
  const UINTEGER_64 al = a & low_half;
  const UINTEGER_64 ah = a >> 32;
  const UINTEGER_64 bl = b & low_half;
  const UINTEGER_64 bh = b >> 32;
  const UINTEGER_64 low = al * bl;
  const UINTEGER_64 cross = ah * bl;
  const UINTEGER_64 middle = (low >> 32) + (cross & low_half) + al * bh;
  return {ah * bh + (cross >> 32) + (middle >> 32), middle << 32 | (low & low_half)};
}

} // namespace limb_halves
