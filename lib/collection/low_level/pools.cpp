#include "lib/collection/low_level/pools.h"

// Both in-place pools start as copies of the ARRAY prototype: empty, no storage.
constinit ARRAY<INTZ_BIG *> free_list = ARRAY<INTZ_BIG *>::prototype;
constinit ARRAY<DIV_INV *> *free_div = nullptr;
constinit ARRAY<STRING_BUFFER *> stack_tmp = ARRAY<STRING_BUFFER *>::prototype;
