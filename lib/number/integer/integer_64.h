// INTEGER_64 text in a buffer.
#pragma once

#include "lib/types.h"

struct STRING_BUFFER;

namespace integer_64 {
void append_in(INTEGER_64 value, STRING_BUFFER &b);
}
