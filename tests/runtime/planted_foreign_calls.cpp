// Calls between traced code and foreign code, for runtime/foreign_calls.py to show that it sees
// each kind that does not publish the chain: into a shared library (planted_foreign.c) through
// the PLT and through the GOT (as -fno-plt compiles every call into a library), and through a
// function pointer held in a register or in memory; and from C code straight into traced code
// without FOREIGN_ENTRY (planted_entry_calls.c). The same calls through FOREIGN and into a
// function that begins with FOREIGN_ENTRY pass.
#include "lib/program.h"
#include "runtime/zeph.h"

extern "C" int foreign_through_plt(int x);
extern "C" [[gnu::noplt]] int foreign_through_got(int x);
extern "C" int (*foreign_pointer)(int x);
extern "C" void planted_entry_call(int x);
extern "C" void entry_call(int x);

extern "C" [[gnu::noinline]] int planted_plt_call(int x) {
  return foreign_through_plt(x) + 1;
}

extern "C" [[gnu::noinline]] int planted_got_call(int x) {
  return foreign_through_got(x) + 1;
}

extern "C" [[gnu::noinline]] int planted_register_pointer_call(int (*callee)(int), int x) {
  return callee(x) + 1;
}

extern "C" [[gnu::noinline]] int planted_memory_pointer_call(int x) {
  return foreign_pointer(x) + 1;
}

extern "C" [[gnu::noinline]] int wrapped_calls(int (*callee)(int), int x) {
  return FOREIGN(foreign_through_plt(x)) + FOREIGN(foreign_through_got(x)) +
         FOREIGN(foreign_pointer(x)) + FOREIGN(callee(x));
}

int total = 0;

extern "C" void traced_without_entry(int x) {
  ENTER;
  total += x;
  AT(start_pools());
}

extern "C" void traced_with_entry(int x) {
  FOREIGN_ENTRY;
  ENTER;
  total += x;
  AT(start_pools());
}

int main(int argc, char **) {
  ROOT;
  AT(planted_plt_call(argc));
  AT(planted_got_call(argc));
  AT(planted_register_pointer_call(foreign_through_plt, argc));
  AT(planted_memory_pointer_call(argc));
  AT(wrapped_calls(foreign_through_plt, argc));
  AT(FOREIGN(planted_entry_call(argc)));
  AT(FOREIGN(entry_call(argc)));
  return total == 0;
}
