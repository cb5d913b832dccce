// Uses a missing object.
#include "lib/program.h"
#include "runtime/zeph.h"

namespace {

// Nothing assigns it, so use hands NOT_NULL a null pointer before the load.
int *nowhere = nullptr;

int use(int *reference) {
  ENTER;
  return *NOT_NULL(reference);
}

} // namespace

int main(int argc, char **argv) {
  ROOT;
  AT(start_program(argc, argv));
  return AT(use(nowhere));
}
