#include "lib/number/low_level/div_inv.h"

#include "lib/collection/array.h"
#include "lib/collection/low_level/clone.h"
#include "lib/collection/low_level/pools.h"
#include "lib/number/integer/uinteger_64.h"
#include "runtime/zeph.h"

using uinteger_64::maximum;

DIV_INV *DIV_INV::create() {
  ENTER;
  ARRAY<DIV_INV *> *pool = NOT_NULL(free_div);
  if (AT(pool->is_empty()))
    return AT(clone(prototype));
  return AT(pool->pop());
}

void DIV_INV::free() {
  ENTER;
  ARRAY<DIV_INV *> *pool = NOT_NULL(free_div);
  AT(pool->add_last(this));
}

[[gnu::always_inline]] void DIV_INV::qr_1_invert(UINTEGER_64 d) {
  ENTER;
  ASSERT(d > 0);
  shift = AT(clz(d));
  d1 = d << shift;
  di = AT(invert_3by2(d1, 0));
}

// v = floor((2^192 - 1) / (u1 2^64 + u0)) - 2^64 for u1 >= 2^63. Steps 1 to 12 give the
// reciprocal of u1 alone on 32-bit halves, with one hardware division; a non-zero u0 is then
// folded in as in Möller and Granlund's algorithm 6 (reciprocal_word_3by2).
UINTEGER_64 DIV_INV::invert_3by2(UINTEGER_64 u1, UINTEGER_64 u0) {
  ENTER;
  // 1.
  UINTEGER_64 ul = u1 & 0xFFFF'FFFF;
  UINTEGER_64 uh = u1 >> 32; // >= 2^31, so qh below is < 2^32
  // 2. The only hardware division.
  UINTEGER_64 qh = (u1 ^ maximum) / uh;
  // 3.
  UINTEGER_64 r = ((~u1 - qh * uh) << 32) | 0xFFFF'FFFF;
  // 4.
  UINTEGER_64 p = qh * ul;
  // 5. At most two corrections; r + u1 wrapping means r already exceeds p.
  if (r < p) {
    qh = qh - 1;
    r = r + u1;
    if (r >= u1 && r < p) {
      qh = qh - 1;
      r = r + u1;
    }
  }
  // 6.
  r = r - p;
  // 7.
  p = (r >> 32) * qh + r;
  // 8.
  UINTEGER_64 ql = (p >> 32) + 1;
  // 9.
  r = (r << 32) + 0xFFFF'FFFF - ql * u1;
  // 10.
  if (r >= (p << 32)) {
    ql = ql - 1;
    r = r + u1;
  }
  // 11.
  UINTEGER_64 m = (qh << 32) + ql;
  // 12.
  if (r >= u1)
    m = m + 1;
  if (u0 == 0)
    return m;
  // The two-limb divisor: fold u0 into the reciprocal of u1.
  UINTEGER_64 v = m;
  UINTEGER_64 t = u1 * v + u0;
  if (t < u0) {
    v = v - 1;
    if (t >= u1) {
      v = v - 1;
      t = t - u1;
    }
    t = t - u1;
  }
  two_limbs t1t0 = AT(umul_128(v, u0));
  t = t + t1t0.high;
  if (t < t1t0.high) {
    v = v - 1;
    if (t > u1 || (t == u1 && t1t0.low >= u0))
      v = v - 1;
  }
  return v;
}

// (q, r) = (nh 2^64 + nl) / d for a normalised d with reciprocal di and nh < d: Möller and
// Granlund's algorithm 4 (div_2by1), their (u1, u0) being (nh, nl) and (q1, q0) (qh, ql).
[[gnu::always_inline]] quotient_remainder DIV_INV::qrnnd_preinv(UINTEGER_64 nh, UINTEGER_64 nl,
                                                                UINTEGER_64 d) const {
  ENTER;
  // 1.
  two_limbs q = AT(umul_128(nh, di));
  // 2 and 3: q1's increment rides in the addition.
  q = AT(add_ssaaaa(q.high, q.low, nh + 1, nl));
  UINTEGER_64 qh = q.high;
  UINTEGER_64 ql = q.low;
  // 4.
  UINTEGER_64 r = nl - qh * d;
  // 5, branch-free: the estimate is one too large about half of the time.
  UINTEGER_64 mask = 0 - static_cast<UINTEGER_64>(r > ql);
  qh = qh + mask;
  r = r + (mask & d);
  // 6. Rarely taken.
  if (r >= d) {
    r = r - d;
    qh = qh + 1;
  }
  return {qh, r};
}

// qp = np / d over nn limbs; result np mod d. qp may be np.
UINTEGER_64 DIV_INV::qr_1_preinv(NATIVE_ARRAY<UINTEGER_64> qp, NATIVE_ARRAY<UINTEGER_64> np,
                                 INTEGER nn) const {
  ENTER;
  // The bits pushed out of the top limb are the first partial remainder.
  UINTEGER_64 r = 0;
  NATIVE_ARRAY<UINTEGER_64> dividend = np;
  if (shift > 0) {
    r = AT(lshift(qp, np, nn, shift));
    dividend = qp;
  }
  // Each remainder is the next step's high limb, always below d1.
  LOOP;
  while (nn > 0) {
    BODY;
    nn = nn - 1;
    UINTEGER_64 n0 = dividend.elements[nn];
    quotient_remainder qr = AT(qrnnd_preinv(r, n0, d1));
    r = qr.r;
    AT(qp.put(qr.q, nn));
  }
  return r >> shift;
}

// sp[0..] = the digits of wa in base d, least significant first; result their number.
// Needs shift >= 1 (d < 2^63), which every base from 2 to 64 gives.
INTEGER DIV_INV::get_str(NATIVE_ARRAY<UINTEGER_8> sp, UINTEGER_64 wa) const {
  ENTER;
  UINTEGER_64 w = wa;
  INTEGER i = 0;
  LOOP;
  while (w > 0) {
    BODY;
    // (h, l) = w 2^shift, with h < d1.
    UINTEGER_64 h = w >> (64 - shift);
    UINTEGER_64 l = w << shift;
    quotient_remainder qr = AT(qrnnd_preinv(h, l, d1));
    w = qr.q;
    ASSERT((qr.r & (maximum >> (64 - shift))) == 0);
    AT(sp.put(static_cast<UINTEGER_8>(qr.r >> shift), i));
    i = i + 1;
  }
  return i;
}

[[gnu::always_inline]] INTEGER DIV_INV::clz(UINTEGER_64 x) {
  ENTER;
  return __builtin_clzll(x);
}

// (high, low) = a b: the compiler's 128-bit product where it has one (64-bit targets), the
// product of 32-bit halves elsewhere; INTZ_LIMB_HALVES takes the halves anywhere, to test them.
[[gnu::always_inline]] two_limbs DIV_INV::umul_128(UINTEGER_64 a, UINTEGER_64 b) {
  ENTER;
#if defined(__SIZEOF_INT128__) && !INTZ_LIMB_HALVES
  unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return {static_cast<UINTEGER_64>(product >> 64), static_cast<UINTEGER_64>(product)};
#else
  return limb_halves::product(a, b);
#endif
}

// (ah, al) + (bh, bl) modulo 2^128.
[[gnu::always_inline]] two_limbs DIV_INV::add_ssaaaa(UINTEGER_64 ah, UINTEGER_64 al, UINTEGER_64 bh,
                                                     UINTEGER_64 bl) {
  ENTER;
  UINTEGER_64 x = al + bl;
  return {ah + bh + (x < al ? 1u : 0u), x};
}

// rp = up << cnt over n limbs; result the cnt bits pushed out of the top limb. Walks from the
// top limb down, so rp may be up.
UINTEGER_64 DIV_INV::lshift(NATIVE_ARRAY<UINTEGER_64> rp, NATIVE_ARRAY<UINTEGER_64> up, INTEGER n,
                            INTEGER cnt) {
  ENTER;
  ASSERT(n >= 1);
  ASSERT(cnt >= 1 && cnt <= 63);
  INTEGER i = n - 1;
  INTEGER tnc = 64 - cnt;
  UINTEGER_64 low_limb = up.elements[i];
  UINTEGER_64 retval = low_limb >> tnc;
  UINTEGER_64 high_limb = low_limb << cnt;
  LOOP;
  while (i != 0) {
    BODY;
    low_limb = up.elements[i - 1];
    AT(rp.put(high_limb | (low_limb >> tnc), i));
    high_limb = low_limb << cnt;
    i = i - 1;
  }
  AT(rp.put(high_limb, 0));
  return retval;
}
