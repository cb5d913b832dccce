// CHARACTER printing.
#pragma once

#include "lib/types.h"

namespace character {
void print(CHARACTER ch);
}
