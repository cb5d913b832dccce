// UINTEGER_64 (limb) printing in upper-case hexadecimal.
#pragma once

#include "lib/types.h"

namespace uinteger_64 {
void print_hexa(UINTEGER_64 v);
}
