#include "lib/number/low_level/intx_big.h"

#include "lib/collection/array.h"
#include "lib/collection/low_level/pools.h"
#include "lib/number/integer/intn_big.h"
#include "lib/number/integer/intz_big.h"
#include "lib/number/integer/uinteger_64.h"
#include "lib/number/low_level/div_inv.h"
#include "runtime/zeph.h"

// rp = ap + bp over n limbs; result the carry out. rp may be ap or bp.
[[gnu::always_inline]] UINTEGER_64 INTX_BIG::add_n(LIMBS rp, LIMBS ap, LIMBS bp, INTEGER n) {
  ENTER;
  UINTEGER_64 cy = 0;
  LOOP;
  for (INTEGER i = 0; i < n; ++i) {
    BODY;
    UINTEGER_64 a = AT(ap.item(i));
    UINTEGER_64 b = AT(bp.item(i));
    UINTEGER_64 r = a + cy;
    cy = r < cy ? 1 : 0;
    r = r + b;
    cy = cy + (r < b ? 1 : 0);
    AT(rp.put(r, i));
  }
  return cy;
}

// rp = ap + b over n > 0 limbs; result the carry out. rp may be ap.
[[gnu::always_inline]] UINTEGER_64 INTX_BIG::add_1(LIMBS rp, LIMBS ap, INTEGER n, UINTEGER_64 b) {
  ENTER;
  ASSERT(n > 0);
  UINTEGER_64 bb = b;
  INTEGER i = 0;
  LOOP;
  while (bb != 0 && i < n) {
    BODY;
    UINTEGER_64 r = AT(ap.item(i)) + bb;
    bb = r < bb ? 1 : 0;
    AT(rp.put(r, i));
    i = i + 1;
  }
  // The carry has stopped: the rest is a copy.
  LOOP;
  while (i < n) {
    BODY;
    UINTEGER_64 a = AT(ap.item(i));
    AT(rp.put(a, i));
    i = i + 1;
  }
  return bb;
}

// rp = ap - bp over n limbs; result the borrow out. rp may be ap or bp.
[[gnu::always_inline]] UINTEGER_64 INTX_BIG::sub_n(LIMBS rp, LIMBS ap, LIMBS bp, INTEGER n) {
  ENTER;
  UINTEGER_64 cy = 0;
  LOOP;
  for (INTEGER i = 0; i < n; ++i) {
    BODY;
    UINTEGER_64 a = AT(ap.item(i));
    UINTEGER_64 b = AT(bp.item(i));
    b = b + cy;
    // At most one of the two borrows is 1.
    cy = (b < cy ? 1 : 0) + (a < b ? 1 : 0);
    AT(rp.put(a - b, i));
  }
  return cy;
}

// rp = ap - b over n > 0 limbs; result the borrow out. rp may be ap.
[[gnu::always_inline]] UINTEGER_64 INTX_BIG::sub_1(LIMBS rp, LIMBS ap, INTEGER n, UINTEGER_64 b) {
  ENTER;
  ASSERT(n > 0);
  UINTEGER_64 bb = b;
  INTEGER i = 0;
  LOOP;
  while (bb != 0 && i < n) {
    BODY;
    UINTEGER_64 a = AT(ap.item(i));
    UINTEGER_64 cy = a < bb ? 1 : 0;
    AT(rp.put(a - bb, i));
    bb = cy;
    i = i + 1;
  }
  // The borrow has stopped: the rest is a copy.
  LOOP;
  while (i < n) {
    BODY;
    UINTEGER_64 a = AT(ap.item(i));
    AT(rp.put(a, i));
    i = i + 1;
  }
  return bb;
}

// The sign of ap - bp over n != 0 limbs: -1, 0 or +1.
INTEGER INTX_BIG::cmp_n(LIMBS ap, LIMBS bp, INTEGER n) {
  ENTER;
  ASSERT(n != 0);
  INTEGER i = n - 1;
  INTEGER result = 0;
  LOOP;
  while (i >= 0 && result == 0) {
    BODY;
    UINTEGER_64 a = AT(ap.item(i));
    UINTEGER_64 b = AT(bp.item(i));
    if (a != b)
      result = a > b ? 1 : -1;
    i = i - 1;
  }
  return result;
}

// The sign of a - b for normalised magnitudes: a longer one is the larger.
INTEGER INTX_BIG::cmp4(LIMBS a, INTEGER as, LIMBS b, INTEGER bs) {
  ENTER;
  if (as != bs)
    return as > bs ? 1 : -1;
  return AT(cmp_n(a, b, as));
}

// data = a + b over as >= bs limbs; result the carry out. data may be a or b.
UINTEGER_64 INTX_BIG::add4(LIMBS a, INTEGER as, LIMBS b, INTEGER bs) {
  ENTER;
  ASSERT(as >= bs);
  ASSERT(size >= as);
  UINTEGER_64 cy = AT(add_n(data, a, b, bs));
  // The upper limbs of a come over with the carry run through them.
  if (as > bs)
    cy = AT(add_1(data + bs, a + bs, as - bs, cy));
  return cy;
}

// data = a - b over an >= bn limbs; result the borrow out, 0 when a >= b. data may be a or b.
UINTEGER_64 INTX_BIG::sub4(LIMBS a, INTEGER an, LIMBS b, INTEGER bn) {
  ENTER;
  ASSERT(an >= bn);
  ASSERT((size < 0 ? -size : size) >= an);
  UINTEGER_64 cy = AT(sub_n(data, a, b, bn));
  if (an > bn)
    cy = AT(sub_1(data + bn, a + bn, an - bn, cy));
  return cy;
}

// Room for s limbs, and size := s (the sign is the caller's to set). Storage never shrinks; a
// first allocation has a spare limb for the carry of an addition.
[[gnu::always_inline]] void INTX_BIG::set_size(INTEGER s) {
  ENTER;
  ASSERT(s > 0);
  if (capacity < s) {
    INTEGER new_cap;
    if (capacity == 0) {
      new_cap = s + 1;
      data = AT(LIMBS::create(new_cap));
    } else {
      new_cap = s << 1;
      data = AT(data.realloc(capacity, new_cap));
    }
    capacity = new_cap;
  }
  size = s;
}

// Back to `free_list`, limbs and capacity as they are; the prototypes stay out.
void INTX_BIG::free() {
  ENTER;
  if (this != &INTZ_BIG::prototype && this != &INTN_BIG::prototype)
    AT(free_list.add_last(static_cast<INTZ_BIG *>(this)));
}

[[gnu::always_inline]] void INTX_BIG::neg() {
  ENTER;
  size = -size;
}

// Appends r as a new top limb unless it is 0; for non-negative records.
[[gnu::always_inline]] void INTX_BIG::extend(UINTEGER_64 r) {
  ENTER;
  if (r != 0) {
    INTEGER s = size;
    AT(set_size(s + 1));
    AT(data.put(r, s));
  }
}

// Drops zero top limbs of a fresh result; an all-zero one goes back to the pool as 0.
INTZ_BIG *INTX_BIG::normalize() {
  ENTER;
  if (size == 0)
    return &INTZ_BIG::prototype;
  INTEGER r = size - 1;
  LOOP;
  while (r >= 0 && AT(data.item(r)) == 0) {
    BODY;
    r = r - 1;
  }
  if (r == -1) {
    AT(free());
    return &INTZ_BIG::prototype;
  }
  size = r + 1;
  return static_cast<INTZ_BIG *>(this);
}

// |self| + |other|.
INTZ_BIG *INTX_BIG::abs_add(const INTX_BIG &other) const {
  ENTER;
  INTEGER an = size < 0 ? -size : size;
  INTEGER bn = other.size < 0 ? -other.size : other.size;
  const INTX_BIG *a = this;
  const INTX_BIG *b = &other;
  if (an < bn) {
    a = &other;
    b = this;
    INTEGER t = an;
    an = bn;
    bn = t;
  }
  if (an == 0)
    return &INTZ_BIG::prototype;
  INTZ_BIG *result = AT(INTZ_BIG::init_size(an));
  UINTEGER_64 r = AT(result->add4(a->data, an, b->data, bn));
  AT(result->extend(r));
  return result;
}

// |self| - |b|, signed.
INTZ_BIG *INTX_BIG::abs_sub(const INTX_BIG &b) const {
  ENTER;
  INTEGER an = size < 0 ? -size : size;
  INTEGER bn = b.size < 0 ? -b.size : b.size;
  INTEGER c = AT(cmp4(data, an, b.data, bn));
  if (c > 0) {
    INTZ_BIG *result = AT(INTZ_BIG::init_size(an));
    UINTEGER_64 cy = AT(result->sub4(data, an, b.data, bn));
    ASSERT(cy == 0);
    return AT(result->normalize());
  }
  if (c < 0) {
    INTZ_BIG *result = AT(INTZ_BIG::init_size(bn));
    AT(result->sub4(b.data, bn, data, an));
    result = AT(result->normalize());
    AT(result->neg());
    return result;
  }
  return &INTZ_BIG::prototype;
}

// |self| + |other|.
INTZ_BIG *INTX_BIG::abs_add_1(INTEGER_64 other) const {
  ENTER;
  INTEGER an = size < 0 ? -size : size;
  INTZ_BIG *result = AT(INTZ_BIG::init_size(an));
  // |other| as a limb: |-2^63| is 2^63.
  UINTEGER_64 b = other < 0 ? 0 - static_cast<UINTEGER_64>(other) : static_cast<UINTEGER_64>(other);
  UINTEGER_64 r = AT(add_1(result->data, data, an, b));
  AT(result->extend(r));
  return result;
}

// |self| - |other|, signed.
INTZ_BIG *INTX_BIG::abs_sub_1(INTEGER_64 other) const {
  ENTER;
  INTEGER an = size < 0 ? -size : size;
  // |other| as a limb: |-2^63| is 2^63.
  UINTEGER_64 b = other < 0 ? 0 - static_cast<UINTEGER_64>(other) : static_cast<UINTEGER_64>(other);
  if (an > 1 || AT(data.first()) > b) {
    INTZ_BIG *result = AT(INTZ_BIG::init_size(an));
    UINTEGER_64 cy = AT(sub_1(result->data, data, an, b));
    ASSERT(cy == 0);
    return AT(result->normalize());
  }
  UINTEGER_64 limb = AT(data.first());
  if (limb < b) {
    INTZ_BIG *result = AT(INTZ_BIG::init_size(1));
    AT(result->data.at_put(0, b - limb));
    AT(result->neg());
    return result;
  }
  return &INTZ_BIG::prototype;
}

bool INTX_BIG::verif_base(uint32_t base) {
  ENTER;
  return base == 2 || base == 4 || base == 8 || base == 16 || base == 32 || base == 36 ||
         base == 62 || base == 64 || base == 10;
}

// An upper bound of the digit count, never below what the conversion writes: exact for the
// powers of two, ceil(bits log_base 2) from a multiplier just above 2^32 / log2(base) for 10,
// 36 and 62, which is the digit count of the largest number of that bit length, and for any
// other base ceil(bits / floor(log2 base)), the digit count in the power of two below it.
INTEGER INTX_BIG::sizeinbase(INTEGER base) const {
  ENTER;
  ASSERT((base >= 2 && base <= 62) || base == 64);
  INTEGER un = size < 0 ? -size : size;
  if (un == 0)
    return 1;
  UINTEGER_64 top = data.elements[un - 1];
  INTEGER bits = (un - 1) * 64 + AT(size_in_base_2(top));
  INTEGER r = AT(base_power_of_two(base));
  if (r != 0)
    return (bits + r - 1) / r;
  INTEGER multiplier;
  if (base == 10)
    multiplier = 1292913987; // 2^32 log10(2) = 1292913986.49
  else if (base == 36)
    multiplier = 830760078; // 2^32 / log2(36) = 830760077.72
  else if (base == 62)
    multiplier = 721334514; // 2^32 / log2(62) = 721334513.02
  else {
    INTEGER log2_floor = AT(size_in_base_2(static_cast<UINTEGER_64>(base))) - 1;
    return (bits + log2_floor - 1) / log2_floor;
  }
  return (bits * multiplier + 4294967295) >> 32;
}

// The bit length of u > 0.
[[gnu::always_inline]] INTEGER INTX_BIG::size_in_base_2(UINTEGER_64 u) {
  ENTER;
  ASSERT(u > 0);
  return 64 - AT(DIV_INV::clz(u));
}

// r when b = 2^r, otherwise 0.
INTEGER INTX_BIG::base_power_of_two(INTEGER b) {
  ENTER;
  if (b <= 1 || (b & (b - 1)) != 0)
    return 0;
  return __builtin_ctzll(static_cast<UINTEGER_64>(b));
}

base_info INTX_BIG::get_base_info(INTEGER b) {
  ENTER;
  UINTEGER_64 m = uinteger_64::maximum / static_cast<UINTEGER_64>(b);
  UINTEGER_64 bb = static_cast<UINTEGER_64>(b);
  INTEGER exp = 1;
  // bb <= m, so bb * b cannot overflow.
  LOOP;
  while (bb <= m) {
    BODY;
    bb = bb * static_cast<UINTEGER_64>(b);
    exp = exp + 1;
  }
  return {exp, bb};
}

// The digits of a power-of-two base 2^bits, most significant first, straight from the limbs;
// result their number. Changes nothing.
INTEGER INTX_BIG::native_put_in(DIGITS spu, INTEGER bits) const {
  ENTER;
  UINTEGER_64 top = data.elements[size - 1];
  INTEGER sn = ((size - 1) * 64 + AT(size_in_base_2(top)) + bits - 1) / bits;
  UINTEGER_8 mask = static_cast<UINTEGER_8>((1 << bits) - 1);
  INTEGER i = 0;
  INTEGER shift = 0;
  INTEGER j = sn;
  // The digits come out least significant first and are stored from the end backwards.
  LOOP;
  while (j > 0) {
    BODY;
    j = j - 1;
    UINTEGER_64 limb = data.elements[i];
    UINTEGER_8 digit = static_cast<UINTEGER_8>(limb >> shift);
    shift = shift + bits;
    if (shift >= 64) {
      i = i + 1;
      if (i < size) {
        // A digit that straddles two limbs takes its high bits from the next one.
        shift = shift - 64;
        UINTEGER_64 next = data.elements[i];
        digit = digit | static_cast<UINTEGER_8>(next << (bits - shift));
      }
    }
    AT(spu.put(digit & mask, j));
  }
  return sn;
}

// The digits of a dividing base, most significant first, by repeated division by the chunk
// divisor bb = base^exp; result their number. Destroys the limbs.
INTEGER INTX_BIG::native_put_in(DIGITS spu, INTEGER base, UINTEGER_64 exp, UINTEGER_64 bb) {
  ENTER;
  DIV_INV *created = AT(DIV_INV::create());
  DIV_INV *binv = NOT_NULL(created);
  AT(binv->qr_1_invert(static_cast<UINTEGER_64>(base)));
  INTEGER sn = 0;
  if (size > 1) {
    INTEGER un = size;
    DIV_INV *created_bb = AT(DIV_INV::create());
    DIV_INV *bbinv = NOT_NULL(created_bb);
    AT(bbinv->qr_1_invert(bb));
    LOOP;
    do {
      BODY;
      UINTEGER_64 w = AT(bbinv->qr_1_preinv(data, data, un));
      // Dividing by one limb shortens the number by at most one limb.
      if (data.elements[un - 1] == 0)
        un = un - 1;
      UINTEGER_64 done = AT(binv->get_str(spu + sn, w));
      sn = sn + static_cast<INTEGER>(done);
      // A chunk below the top one has exactly exp digits, leading zeros included.
      LOOP;
      while (done < exp) {
        BODY;
        AT(spu.put(0, sn));
        sn = sn + 1;
        done = done + 1;
      }
    } while (un > 1);
    AT(bbinv->free());
  }
  // The top chunk is not zero, so it gets no leading zeros.
  UINTEGER_64 top = data.elements[0];
  sn = sn + AT(binv->get_str(spu + sn, top));
  // Most significant first.
  LOOP;
  for (INTEGER i = 0; i < sn / 2; ++i) {
    BODY;
    UINTEGER_8 low = spu.elements[i];
    UINTEGER_8 high = spu.elements[sn - i - 1];
    AT(spu.put(high, i));
    AT(spu.put(low, sn - i - 1));
  }
  AT(binv->free());
  return sn;
}
