// The machine types every prototype is written in.
#pragma once

#include <cstdint>

using INTEGER = int64_t;      // counts, indices, sizes, capacities
using INTEGER_64 = int64_t;   // a signed 64-bit value
using UINTEGER_64 = uint64_t; // a limb
using UINTEGER_8 = uint8_t;   // a digit value
using CHARACTER = char;       // all text is ASCII
