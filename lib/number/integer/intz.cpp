#include "lib/number/integer/intz.h"

#include "lib/number/integer/integer_64.h"
#include "lib/string/string_alias.h"
#include "runtime/zeph.h"

namespace {
constexpr STRING_ALIAS build_small("Build Small\n");
constexpr STRING_ALIAS small_status("Small.\n");
} // namespace

INTZ INTZ::to_intz(INTEGER_64 x) {
  ENTER;
  // x is in the small range when dropping bit 63 and copying bit 62 back gives x again.
  if (((x << 1) >> 1) == x) {
    AT(build_small.print());
    return INTZ{{}, static_cast<UINTEGER_64>(x) & imsk};
  }
  return INTZ{};
}

bool INTZ::is_big() const {
  ENTER;
  return static_cast<INTEGER_64>(word) < 0;
}

INTEGER_64 INTZ::to_intz_64() const {
  ENTER;
  return static_cast<INTEGER_64>(word << 1) >> 1;
}

INTZ INTZ::operator+(INTZ other) const {
  ENTER;
  INTEGER_64 o = AT(other.to_intz_64());
  INTEGER_64 self = AT(to_intz_64());
  // Two 63-bit values cannot overflow 64-bit arithmetic.
  return AT(to_intz(self + o));
}

void INTZ::append_in(STRING_BUFFER &b) const {
  ENTER;
  INTEGER_64 value = AT(to_intz_64());
  AT(integer_64::append_in(value, b));
}

void INTZ::status() const {
  ENTER;
  AT(small_status.print());
}
