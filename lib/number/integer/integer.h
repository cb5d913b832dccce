// INTEGER printing and digits: no buffer, digit by digit through recursion.
#pragma once

#include "lib/types.h"

namespace integer {
void print(INTEGER value);
void print_positif(INTEGER value);
CHARACTER decimal_digit(INTEGER value);
CHARACTER hexadecimal_digit(INTEGER value);
} // namespace integer
