// Standard output, written one character at a time.
#pragma once

#include "lib/types.h"

struct STDOUT {
  static void put_character(CHARACTER ch);
};
