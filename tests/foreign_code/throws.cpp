#include "tests/foreign_code/foreign.h"

namespace {

// A destructor of foreign code to run while the exception passes.
struct cleanup {
  int *count;
  ~cleanup() {
    ++*count;
  }
};

} // namespace

void run_catching(void (*attempt)(int), int argument) {
  int cleanups = 0;
  try {
    cleanup c{&cleanups};
    attempt(argument);
  } catch (int) {
  }
}

void throw_one(int n) {
  throw n;
}
