// The big-integer record shared by INTZ_BIG (signed) and INTN_BIG (non-negative): a magnitude
// in 64-bit limbs, least significant first, and a signed limb count. One record can be seen as
// either type; this layer holds the fields and the operations common to both: the limb loops,
// the record's growth and recycling, the signed magnitude sums, and the digit writers of the
// radix conversion.
//
// Every value is normalised: `size` is 0, or limb |size| - 1 is not 0. The value 0 is the
// type's prototype, which has no limbs.
#pragma once

#include "lib/collection/low_level/native_array.h"
#include "lib/types.h"

struct INTZ_BIG;
struct INTN_BIG;

using LIMBS = NATIVE_ARRAY<UINTEGER_64>;
using DIGITS = NATIVE_ARRAY<UINTEGER_8>;

// The digits of one chunk of the dividing radix conversion and the chunk divisor base^exp,
// the largest power of the base that fits in a limb.
struct base_info {
  INTEGER exp;
  UINTEGER_64 bb;
};

struct INTX_BIG {
  LIMBS data;       // absent in a prototype
  INTEGER size;     // |size| limbs in use; its sign is the value's
  INTEGER capacity; // limbs `data` holds

  // Limb loops. rp may be ap or bp: each limb is read before the limb of its index is written.
  static UINTEGER_64 add_n(LIMBS rp, LIMBS ap, LIMBS bp, INTEGER n);
  static UINTEGER_64 add_1(LIMBS rp, LIMBS ap, INTEGER n, UINTEGER_64 b);
  static UINTEGER_64 sub_n(LIMBS rp, LIMBS ap, LIMBS bp, INTEGER n);
  static UINTEGER_64 sub_1(LIMBS rp, LIMBS ap, INTEGER n, UINTEGER_64 b);
  static INTEGER cmp_n(LIMBS ap, LIMBS bp, INTEGER n);
  static INTEGER cmp4(LIMBS a, INTEGER as, LIMBS b, INTEGER bs);
  UINTEGER_64 add4(LIMBS a, INTEGER as, LIMBS b, INTEGER bs);
  UINTEGER_64 sub4(LIMBS a, INTEGER an, LIMBS b, INTEGER bn);

  // The record.
  void set_size(INTEGER s);
  void free();
  void neg();
  void extend(UINTEGER_64 r);
  INTZ_BIG *normalize();

  // Signed sums of magnitudes; the results are new records or the shared zero.
  INTZ_BIG *abs_add(const INTX_BIG &other) const;
  INTZ_BIG *abs_sub(const INTX_BIG &b) const;
  INTZ_BIG *abs_add_1(INTEGER_64 other) const;
  INTZ_BIG *abs_sub_1(INTEGER_64 other) const;

  // Radix conversion.
  static bool verif_base(uint32_t base);
  INTEGER sizeinbase(INTEGER base) const;
  static INTEGER size_in_base_2(UINTEGER_64 u);
  static INTEGER base_power_of_two(INTEGER b);
  static base_info get_base_info(INTEGER b);
  INTEGER native_put_in(DIGITS spu, INTEGER bits) const;
  INTEGER native_put_in(DIGITS spu, INTEGER base, UINTEGER_64 exp, UINTEGER_64 bb);
};
