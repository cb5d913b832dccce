// Converts -5 in base 3, which no conversion accepts.
#include "lib/number/integer/intz_big.h"
#include "lib/program.h"
#include "lib/string/string_buffer.h"
#include "runtime/zeph.h"

int main(int argc, char **argv) {
  ROOT;
  AT(start_program(argc, argv));
  INTZ_BIG *x = AT(INTZ_BIG::init_si(-5));
  STRING_BUFFER *b = AT(STRING_BUFFER::create(0));
  AT(x->append_in(*b, 3));
  return 0;
}
