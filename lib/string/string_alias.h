// A constant text: statically initialised, never modified.
#pragma once

#include <cstddef>

#include "lib/string/string.h"

struct STRING_ALIAS : STRING {
  template <size_t N>
  constexpr STRING_ALIAS(const char (&text)[N])
      : STRING{static_cast<INTEGER>(N) - 2, NATIVE_ARRAY<CHARACTER>{const_cast<char *>(text)}} {
  }
};
