// A big integer seen as non-negative (size >= 0): the view the radix conversion works on.
#pragma once

#include "lib/number/low_level/intx_big.h"

struct STRING_BUFFER;

struct INTN_BIG : INTX_BIG {
  // The zero of this view: no limbs, size 0, capacity 0.
  static INTN_BIG prototype;

  static INTN_BIG *init_size(INTEGER s);
  INTN_BIG *init_copy() const;
  INTEGER append_in(STRING_BUFFER &sp, INTEGER base) const;
};

inline constinit INTN_BIG INTN_BIG::prototype = {{{nullptr}, 0, 0}};
