#include "runtime/system_io.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/zeph.h"

void print_char(CHARACTER byte) {
  ENTER;
  // An interrupt that lands inside fputc is held until the byte is written, so the handler
  // never enters the stream while this call is updating it.
  zeph_in_output = 1;
  AT(std::fputc(static_cast<unsigned char>(byte), stdout));
  zeph_in_output = 0;
  // Not a step: the report shows this record where the interrupt found it, at the fputc.
  if (zeph_interrupt_pending)
    report_interrupt();
}

void print_string(const char *text) {
  ENTER;
  for (const char *p = text; *p != 0; ++p)
    AT(print_char(*p));
}

void print_integer(INTEGER_64 n) {
  ENTER;
  UINTEGER_64 magnitude = static_cast<UINTEGER_64>(n);
  if (n < 0) {
    AT(print_char('-'));
    magnitude = 0 - magnitude; // the most negative value's magnitude has no signed form
  }
  UINTEGER_64 quotient = magnitude / 10;
  if (quotient != 0)
    AT(print_integer(static_cast<INTEGER_64>(quotient)));
  AT(print_char(static_cast<CHARACTER>('0' + magnitude % 10)));
}

void die_with_code(int status) {
  ENTER;
  AT(std::exit(status));
}
