/*
 * Prints the higher digits by recursion before the lowest, so 0x2F gives 2, F, without leading
 * zeros.
 */
#include "lib/number/integer/uinteger_64.h"

#include "lib/number/integer/integer.h"
#include "lib/string/character.h"
#include "runtime/zeph.h"

void uinteger_64::print_hexa(UINTEGER_64 v) {
  ENTER;
  CHARACTER digit = AT(integer::hexadecimal_digit(static_cast<INTEGER>(v & 15)));
  UINTEGER_64 rest = v / 16;
  if (rest != 0)
    AT(print_hexa(rest));
  AT(character::print(digit));
}
