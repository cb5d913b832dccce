#include "lib/collection/low_level/pools.h"

// clang takes a class template's static member as a constant initializer only once the member
// is instantiated.
template const ARRAY<INTZ_BIG *> ARRAY<INTZ_BIG *>::prototype;
template const ARRAY<STRING_BUFFER *> ARRAY<STRING_BUFFER *>::prototype;

// Both in-place pools start as copies of the ARRAY prototype: empty, no storage.
constinit ARRAY<INTZ_BIG *> free_list = ARRAY<INTZ_BIG *>::prototype;
constinit ARRAY<DIV_INV *> *free_div = nullptr;
constinit ARRAY<STRING_BUFFER *> stack_tmp = ARRAY<STRING_BUFFER *>::prototype;
