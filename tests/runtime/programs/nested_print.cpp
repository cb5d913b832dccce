// Prints a value whose own text is made while a second value is printed: a print nested inside
// a print, each with a temporary buffer of its own. Writes "Build Small", "42" and "=".
#include "lib/io/print.h"
#include "lib/number/integer/intz.h"
#include "lib/program.h"
#include "runtime/zeph.h"

namespace {

struct LABELLED : PRINT<LABELLED> {
  INTZ inner;

  void append_in(STRING_BUFFER &b) const {
    ENTER;
    AT(inner.println());
    AT(b.add_last('='));
  }
};

} // namespace

int main(int argc, char **argv) {
  ROOT;
  AT(start_program(argc, argv));
  LABELLED outer;
  outer.inner = AT(INTZ::to_intz(42));
  AT(outer.println());
  return 0;
}
