// The program-wide pools of spare objects. Each hands out the object given back last; an
// object taken from a pool belongs to its taker until it is given back with add_last.
#pragma once

#include "lib/collection/array.h"
#include "runtime/zeph.h"

struct INTZ_BIG;
struct DIV_INV;
struct STRING_BUFFER;

extern ARRAY<INTZ_BIG *> free_list;      // big-integer records, both views alike
extern ARRAY<DIV_INV *> *free_div;       // made at start-up with room for two divisors
extern ARRAY<STRING_BUFFER *> stack_tmp; // temporary text buffers
