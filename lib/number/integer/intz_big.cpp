#include "lib/number/integer/intz_big.h"

#include "lib/collection/array.h"
#include "lib/collection/low_level/clone.h"
#include "lib/collection/low_level/pools.h"
#include "lib/number/integer/integer.h"
#include "lib/number/integer/intn_big.h"
#include "lib/number/integer/uinteger_64.h"
#include "lib/string/character.h"
#include "lib/string/string_alias.h"
#include "lib/string/string_buffer.h"
#include "runtime/zeph.h"

namespace {
constexpr STRING_ALIAS big_open("Big (size:");
constexpr STRING_ALIAS big_equals(")=");
constexpr STRING_ALIAS big_minus(" - ");
} // namespace

// A record with room for s limbs and size s: the one given back last, with its old limbs and
// capacity, or a new one.
INTZ_BIG *INTZ_BIG::init_size(INTEGER s) {
  ENTER;
  ASSERT(s > 0);
  INTZ_BIG *result;
  if (AT(free_list.is_empty()))
    result = AT(clone(prototype));
  else
    result = AT(free_list.pop());
  AT(result->set_size(s));
  return result;
}

INTZ_BIG *INTZ_BIG::init_si(INTEGER_64 x) {
  ENTER;
  if (x == 0)
    return &prototype;
  INTZ_BIG *result = AT(init_size(1));
  // Two's complement negation: -2^63 gives the limb 2^63.
  UINTEGER_64 limb = x > 0 ? static_cast<UINTEGER_64>(x) : 0 - static_cast<UINTEGER_64>(x);
  AT(result->data.put(limb, 0));
  if (x < 0)
    AT(result->neg());
  return result;
}

INTZ_BIG *INTZ_BIG::init_copy() const {
  ENTER;
  if (size == 0)
    return &prototype;
  INTEGER s = size < 0 ? -size : size;
  INTZ_BIG *result = AT(init_size(s));
  AT(result->data.copy_from(data, s - 1));
  if (size < 0)
    AT(result->neg());
  return result;
}

INTN_BIG *INTZ_BIG::to_n() {
  ENTER;
  ASSERT(size >= 0);
  return static_cast<INTN_BIG *>(static_cast<INTX_BIG *>(this));
}

// The signed sum: magnitudes added when the signs agree, subtracted when they differ, and the
// receiver's sign put on the result.
INTZ_BIG *INTZ_BIG::operator+(const INTZ_BIG &other) const {
  ENTER;
  INTZ_BIG *result;
  if ((size ^ other.size) >= 0)
    result = AT(abs_add(other));
  else
    result = AT(abs_sub(other));
  if (size < 0)
    AT(result->neg());
  return result;
}

INTZ_BIG *INTZ_BIG::add_integer_64(INTEGER_64 other) const {
  ENTER;
  if (size == 0)
    return AT(init_si(other));
  if (other == 0)
    return AT(init_copy());
  INTZ_BIG *result;
  if ((size ^ other) >= 0)
    result = AT(abs_add_1(other));
  else
    result = AT(abs_sub_1(other));
  if (size < 0)
    AT(result->neg());
  return result;
}

// "-" for a negative value, then the digits of the magnitude: the record is negated in place
// for the conversion and restored after it.
void INTZ_BIG::append_in(STRING_BUFFER &sp, INTEGER base) {
  ENTER;
  bool negative = size < 0;
  if (negative) {
    AT(sp.add_last('-'));
    AT(neg());
  }
  INTN_BIG *n = AT(to_n());
  AT(n->append_in(sp, base));
  if (negative)
    AT(neg());
}

// "Big (size:|size|/capacity)=", " - " when negative, then the limbs in hexadecimal from the
// top, joined by "-". The zero record has no limb to show and writes its value, 0.
void INTZ_BIG::status() const {
  ENTER;
  AT(big_open.print());
  INTEGER n = size < 0 ? -size : size;
  AT(integer::print(n));
  AT(character::print('/'));
  AT(integer::print(capacity));
  AT(big_equals.print());
  if (size < 0)
    AT(big_minus.print());
  LOOP;
  for (INTEGER i = n - 1; i >= 1; --i) {
    BODY;
    UINTEGER_64 limb = AT(data.item(i));
    AT(uinteger_64::print_hexa(limb));
    AT(character::print('-'));
  }
  UINTEGER_64 limb0 = 0;
  if (n > 0)
    limb0 = AT(data.item(0));
  AT(uinteger_64::print_hexa(limb0));
  AT(character::print('\n'));
}

// The INTZ word of this record: its address with bit 63 set.
UINTEGER_64 INTZ_BIG::to_raw_intz() const {
  ENTER;
  return static_cast<UINTEGER_64>(reinterpret_cast<uintptr_t>(this)) | 0x8000'0000'0000'0000;
}
