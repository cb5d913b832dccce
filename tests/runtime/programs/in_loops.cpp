// Stops inside a loop of the library at a chosen moment, so that the interrupt report shows each
// routine on the way positioned at its loop. The argument picks the loop:
//   text    the digit loop of INTEGER_64 append_in, appending 4321: at the store of its second
//           digit
//   limbs   the copying loop of add_1, under a sum of a 3-limb and a 1-limb number: at the
//           store of the result's third limb
//   radix   the division passes of the decimal text of 2^64 + 5, in get_str's digit loop: at
//           the store of the sixth digit value
//   status  the limb loop of INTZ_BIG status of -(2^64 + 5), which writes
//           "Is big\nBig (size:2/3)= - 1-5\n" (interrupted from outside, at a chosen byte)
// A store is stopped by placing the element it writes at the start of a read-only page: the
// fault it raises is handed to the SIGINT handler with the registers of the store, as an
// interrupt at that instruction would be (programs/on_fault.c).
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "lib/collection/low_level/pools.h"
#include "lib/number/integer/integer_64.h"
#include "lib/number/integer/intz.h"
#include "lib/number/integer/intz_big.h"
#include "lib/program.h"
#include "lib/string/string_buffer.h"
#include "runtime/zeph.h"

extern "C" void interrupt_on_fault(); // programs/on_fault.c

namespace {

// Room for elements whose element `stop` is the first of a read-only page.
template <class V> V *storage_stopping_at(INTEGER stop) {
  long page = FOREIGN(sysconf(_SC_PAGESIZE));
  char *block = static_cast<char *>(
      FOREIGN(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)));
  FOREIGN(mprotect(block + page, page, PROT_READ));
  return reinterpret_cast<V *>(block + page) - stop;
}

// An empty buffer whose character `stop` cannot be stored.
STRING_BUFFER *buffer_stopping_at(INTEGER stop) {
  ENTER;
  STRING_BUFFER *b = AT(STRING_BUFFER::create(0));
  b->storage.elements = storage_stopping_at<CHARACTER>(stop);
  b->capacity = 64;
  return b;
}

// 2^64 + 5.
INTZ_BIG *two_limbs() {
  ENTER;
  INTZ_BIG *x = AT(INTZ_BIG::init_size(2));
  x->data.elements[0] = 5;
  x->data.elements[1] = 1;
  return x;
}

void text() {
  ENTER;
  STRING_BUFFER *b = AT(buffer_stopping_at(1));
  AT(integer_64::append_in(4321, *b));
}

void limbs() {
  ENTER;
  INTZ_BIG *x = AT(INTZ_BIG::init_size(3));
  INTZ_BIG *y = AT(INTZ_BIG::init_size(1));
  x->data.elements[0] = 1;
  x->data.elements[1] = 2;
  x->data.elements[2] = 3;
  y->data.elements[0] = 5;
  // The record the sum takes from the pool, with limb 2 read-only.
  INTZ_BIG *result = AT(INTZ_BIG::init_size(1));
  result->data.elements = storage_stopping_at<UINTEGER_64>(2);
  result->capacity = 8;
  AT(result->free());
  INTZ_BIG *sum = AT(*x + *y);
  AT(sum->free());
}

void radix() {
  ENTER;
  INTZ_BIG *x = AT(two_limbs());
  STRING_BUFFER *b = AT(buffer_stopping_at(5));
  AT(x->append_in(*b, 10));
}

void status() {
  ENTER;
  INTZ_BIG *x = AT(two_limbs());
  AT(x->neg());
  INTZ word{{}, AT(x->to_raw_intz())};
  AT(word.status());
}

} // namespace

int main(int argc, char **argv) {
  ROOT;
  AT(start_program(argc, argv));
  AT(FOREIGN(interrupt_on_fault()));
  const char *loop = argc > 1 ? argv[1] : "";
  if (FOREIGN(std::strcmp(loop, "text")) == 0)
    AT(text());
  else if (FOREIGN(std::strcmp(loop, "limbs")) == 0)
    AT(limbs());
  else if (FOREIGN(std::strcmp(loop, "radix")) == 0)
    AT(radix());
  else if (FOREIGN(std::strcmp(loop, "status")) == 0)
    AT(status());
  return 0;
}
