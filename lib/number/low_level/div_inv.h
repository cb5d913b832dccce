// A single-limb divisor with its pre-computed reciprocal (Möller and Granlund, "Improved
// division by invariant integers", 2011): once inverted, dividing a two-limb number, a limb
// array or a single limb by it takes multiplications, additions and comparisons only.
//
// Calling order: create, qr_1_invert, any number of qr_1_preinv, get_str and qrnnd_preinv,
// then free. Spare divisors wait in `free_div`.
#pragma once

#include "lib/collection/low_level/native_array.h"
#include "lib/number/low_level/limb_halves.h"
#include "lib/types.h"

// The quotient and remainder of a two-by-one division.
struct quotient_remainder {
  UINTEGER_64 q;
  UINTEGER_64 r;
};

struct DIV_INV {
  INTEGER shift;  // leading zero bits of the divisor d, 0..63
  UINTEGER_64 d1; // d << shift: bit 63 set
  UINTEGER_64 di; // floor((2^128 - 1) / d1) - 2^64

  static const DIV_INV prototype;

  static DIV_INV *create();
  void free();
  void qr_1_invert(UINTEGER_64 d);
  static UINTEGER_64 invert_3by2(UINTEGER_64 u1, UINTEGER_64 u0);
  quotient_remainder qrnnd_preinv(UINTEGER_64 nh, UINTEGER_64 nl, UINTEGER_64 d) const;
  UINTEGER_64 qr_1_preinv(NATIVE_ARRAY<UINTEGER_64> qp, NATIVE_ARRAY<UINTEGER_64> np,
                          INTEGER nn) const;
  INTEGER get_str(NATIVE_ARRAY<UINTEGER_8> sp, UINTEGER_64 wa) const;

  // The limb primitives the division rests on.
  static INTEGER clz(UINTEGER_64 x);
  static two_limbs umul_128(UINTEGER_64 a, UINTEGER_64 b);
  static two_limbs add_ssaaaa(UINTEGER_64 ah, UINTEGER_64 al, UINTEGER_64 bh, UINTEGER_64 bl);
  static UINTEGER_64 lshift(NATIVE_ARRAY<UINTEGER_64> rp, NATIVE_ARRAY<UINTEGER_64> up, INTEGER n,
                            INTEGER cnt);
};

inline constexpr DIV_INV DIV_INV::prototype = {0, 0, 0};
