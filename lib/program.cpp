#include "lib/program.h"

#include "lib/collection/low_level/pools.h"
#include "runtime/zeph.h"

int arg_count = 0;
char **arg_vector = nullptr;

// The prototypes, free_list and stack_tmp are constant-initialised to their start values;
// free_div is the one program-wide object that needs the heap.
void start_program(int argc, char **argv) {
  ENTER;
  AT(zeph_start());
  arg_count = argc;
  arg_vector = argv;
  AT(start_pools());
}

void start_pools() {
  ENTER;
  if (free_div == nullptr)
    free_div = AT(ARRAY<DIV_INV *>::create_with_capacity(2));
}
