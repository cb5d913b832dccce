/*
 * Passes each character straight to the runtime's print_char, holding nothing back.
 */
#include "lib/io/stdout.h"

#include "runtime/system_io.h"
#include "runtime/zeph.h"

void STDOUT::put_character(CHARACTER ch) {
  ENTER;
  AT(print_char(ch));
}
