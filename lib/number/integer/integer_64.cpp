#include "lib/number/integer/integer_64.h"

#include <cstdint>

#include "lib/number/integer/integer.h"
#include "lib/string/string_alias.h"
#include "lib/string/string_buffer.h"
#include "runtime/zeph.h"

namespace {
constexpr STRING_ALIAS minimum_text("-9223372036854775808");
}

// Appends the decimal form: the digits land least significant first and are then swapped into
// place, leaving the sign and any earlier text of b where they are.
void integer_64::append_in(INTEGER_64 value, STRING_BUFFER &b) {
  ENTER;
  if (value == INT64_MIN) {
    LOOP;
    for (INTEGER k = 0; k <= minimum_text.upper; ++k) {
      BODY;
      AT(b.extend(minimum_text.storage.elements[k]));
    }
    return;
  }
  if (value == 0) {
    AT(b.extend('0'));
    return;
  }
  INTEGER_64 val = value;
  if (value < 0) {
    val = -value;
    AT(b.extend('-'));
  }
  INTEGER i = b.upper + 1;
  LOOP;
  while (val != 0) {
    BODY;
    CHARACTER digit = AT(integer::decimal_digit(val % 10));
    AT(b.extend(digit));
    val = val / 10;
  }
  INTEGER j = b.upper;
  LOOP;
  while (i < j) {
    BODY;
    AT(b.swap(i, j));
    j = j - 1;
    i = i + 1;
  }
}
