// INTZ: a signed integer in one 64-bit word. Bit 63 clear: the word holds a 63-bit
// two's-complement value. Bit 63 set: bits 0-62 are the address of an INTZ_BIG record, which
// the word does not own.
#pragma once

#include "lib/io/print.h"
#include "lib/types.h"

struct STRING_BUFFER;
struct INTZ_BIG;

struct INTZ : PRINT<INTZ> {
  UINTEGER_64 word = 0; // the default is the small value 0

  static constexpr UINTEGER_64 imsk = 0x7FFF'FFFF'FFFF'FFFF;

  static INTZ to_intz(INTEGER_64 x);
  bool is_big() const;
  INTEGER_64 to_intz_64() const;
  INTZ_BIG *to_intz_bg() const;
  INTZ operator+(INTZ other) const;
  void append_in(STRING_BUFFER &b) const;
  void status() const;
};
