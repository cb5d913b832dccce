// A signed big integer, the record an INTZ word refers to when its value is not small. Results
// of the operations are new records owned by the caller, or the shared zero record (the
// prototype); operands are never changed.
#pragma once

#include "lib/number/low_level/intx_big.h"

struct STRING_BUFFER;

struct INTZ_BIG : INTX_BIG {
  // The shared zero record: no limbs, size 0, capacity 0.
  static INTZ_BIG prototype;

  static INTZ_BIG *init_size(INTEGER s);
  static INTZ_BIG *init_si(INTEGER_64 x);
  INTZ_BIG *init_copy() const;
  INTN_BIG *to_n();
  INTZ_BIG *operator+(const INTZ_BIG &other) const;
  INTZ_BIG *add_integer_64(INTEGER_64 other) const; // `+#`
  void append_in(STRING_BUFFER &sp, INTEGER base);
  void status() const;
  UINTEGER_64 to_raw_intz() const;
};

inline constinit INTZ_BIG INTZ_BIG::prototype = {{{nullptr}, 0, 0}};
