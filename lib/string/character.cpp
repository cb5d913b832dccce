/*
 * Prints one character by passing it on to STDOUT's put_character.
 */
#include "lib/string/character.h"

#include "lib/io/stdout.h"
#include "runtime/zeph.h"

void character::print(CHARACTER ch) {
  ENTER;
  AT(STDOUT::put_character(ch));
}
