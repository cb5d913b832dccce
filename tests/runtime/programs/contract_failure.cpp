// Fails the contract check of the kind named by its argument: require, user or ensure.
#include <cstring>

#include "lib/program.h"
#include "runtime/system_io.h"
#include "runtime/zeph.h"

namespace {

bool is(const char *kind, const char *name) {
  return FOREIGN(std::strcmp(kind, name)) == 0;
}

void check(const char *kind) {
  ENTER;
  REQUIRE(!is(kind, "require"));
  ASSERT(!is(kind, "user"));
  ENSURE(!is(kind, "ensure"));
}

void outer(const char *kind) {
  ENTER;
  AT(print_string("written before\n"));
  AT(check(kind));
}

} // namespace

int main(int argc, char **argv) {
  ROOT;
  AT(start_program(argc, argv));
  AT(outer(argc > 1 ? argv[1] : ""));
  return 0;
}
