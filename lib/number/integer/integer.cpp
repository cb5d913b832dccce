/*
 * Prints the sign first, then recurses on value / 10 before printing the last digit, so 305 goes
 * down through 30 to 3 and comes out as 3, 0, 5.
 */
#include "lib/number/integer/integer.h"

#include "lib/string/character.h"
#include "lib/string/string_alias.h"
#include "runtime/zeph.h"

namespace {
constexpr STRING_ALIAS hexadecimal_digits("0123456789ABCDEF");
}

void integer::print(INTEGER value) {
  ENTER;
  if (value == 0) {
    AT(character::print('0'));
  } else if (value < 0) {
    AT(character::print('-'));
    // Negation wraps, so the most negative value stays negative and print_positif refuses it.
    INTEGER magnitude = static_cast<INTEGER>(0 - static_cast<UINTEGER_64>(value));
    AT(print_positif(magnitude));
  } else {
    AT(print_positif(value));
  }
}

void integer::print_positif(INTEGER value) {
  ENTER;
  REQUIRE(value >= 0);
  CHARACTER digit = AT(decimal_digit(value % 10));
  INTEGER rest = value / 10;
  if (rest != 0)
    AT(print_positif(rest));
  AT(character::print(digit));
}

// Relies on the caller for the range 0 to 9, as a remainder by 10 gives.
CHARACTER integer::decimal_digit(INTEGER value) {
  ENTER;
  return static_cast<CHARACTER>('0' + value);
}

// Takes 0 to 15: 11 gives 'A' + 1 = 'B', while 16 would give 'G' and fail the ENSURE.
CHARACTER integer::hexadecimal_digit(INTEGER value) {
  ENTER;
  CHARACTER result = static_cast<CHARACTER>(value <= 9 ? '0' + value : 'A' + (value - 10));
  ENSURE(hexadecimal_digits.has(result));
  return result;
}
