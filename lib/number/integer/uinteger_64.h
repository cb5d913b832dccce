// UINTEGER_64 (limb): its largest value and its upper-case hexadecimal printing.
#pragma once

#include "lib/types.h"

namespace uinteger_64 {
inline constexpr UINTEGER_64 maximum = 0xFFFF'FFFF'FFFF'FFFF; // all 64 bits set
void print_hexa(UINTEGER_64 v);
} // namespace uinteger_64
