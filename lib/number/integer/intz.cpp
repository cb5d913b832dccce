#include "lib/number/integer/intz.h"

#include "lib/number/integer/integer_64.h"
#include "lib/number/integer/intz_big.h"
#include "lib/string/string_alias.h"
#include "runtime/zeph.h"

namespace {
constexpr STRING_ALIAS build_small("Build Small\n");
constexpr STRING_ALIAS build_big("Build Big\n");
constexpr STRING_ALIAS small_status("Small.\n");
constexpr STRING_ALIAS is_big_status("Is big\n");
} // namespace

INTZ INTZ::to_intz(INTEGER_64 x) {
  ENTER;
  // x is in the small range when dropping bit 63 and copying bit 62 back gives x again.
  if (((x << 1) >> 1) == x) {
    AT(build_small.print());
    return INTZ{{}, static_cast<UINTEGER_64>(x) & imsk};
  }
  AT(build_big.print());
  INTZ_BIG *big = AT(INTZ_BIG::init_si(x));
  return INTZ{{}, AT(big->to_raw_intz())};
}

bool INTZ::is_big() const {
  ENTER;
  return static_cast<INTEGER_64>(word) < 0;
}

INTEGER_64 INTZ::to_intz_64() const {
  ENTER;
  return static_cast<INTEGER_64>(word << 1) >> 1;
}

// The record of a big word: the word with bit 63 cleared.
INTZ_BIG *INTZ::to_intz_bg() const {
  ENTER;
  return reinterpret_cast<INTZ_BIG *>(static_cast<uintptr_t>(word & imsk));
}

// With a big operand the sum is a big word, even when it would fit the small range.
INTZ INTZ::operator+(INTZ other) const {
  ENTER;
  if (AT(is_big())) {
    INTZ_BIG *self_big = AT(to_intz_bg());
    INTZ_BIG *sum;
    if (AT(other.is_big())) {
      INTZ_BIG *other_big = AT(other.to_intz_bg());
      sum = AT(*self_big + *other_big);
    } else {
      INTEGER_64 small = AT(other.to_intz_64());
      sum = AT(self_big->add_integer_64(small));
    }
    return INTZ{{}, AT(sum->to_raw_intz())};
  }
  if (AT(other.is_big())) {
    INTZ_BIG *other_big = AT(other.to_intz_bg());
    INTEGER_64 small = AT(to_intz_64());
    INTZ_BIG *sum = AT(other_big->add_integer_64(small));
    return INTZ{{}, AT(sum->to_raw_intz())};
  }
  INTEGER_64 o = AT(other.to_intz_64());
  INTEGER_64 self = AT(to_intz_64());
  // Two 63-bit values cannot overflow 64-bit arithmetic.
  return AT(to_intz(self + o));
}

void INTZ::append_in(STRING_BUFFER &b) const {
  ENTER;
  if (AT(is_big())) {
    INTZ_BIG *big = AT(to_intz_bg());
    AT(big->append_in(b, 10));
    return;
  }
  INTEGER_64 value = AT(to_intz_64());
  AT(integer_64::append_in(value, b));
}

void INTZ::status() const {
  ENTER;
  if (AT(is_big())) {
    AT(is_big_status.print());
    INTZ_BIG *big = AT(to_intz_bg());
    AT(big->status());
    return;
  }
  AT(small_status.print());
}
