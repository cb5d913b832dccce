// One call of each kind into foreign code that does not publish the trace chain, for
// foreign_calls.py to show that it sees each: through the PLT, through the GOT (as -fno-plt
// compiles every call into a library), and through a function pointer, held in a register or
// in memory. Compiled, never linked.
extern "C" int foreign_through_plt(int x);
extern "C" [[gnu::noplt]] int foreign_through_got(int x);
extern "C" int (*foreign_pointer)(int x);

extern "C" int planted_plt_call(int x) {
  return foreign_through_plt(x) + 1;
}

extern "C" int planted_got_call(int x) {
  return foreign_through_got(x) + 1;
}

extern "C" int planted_register_pointer_call(int (*callee)(int), int x) {
  return callee(x) + 1;
}

extern "C" int planted_memory_pointer_call(int x) {
  return foreign_pointer(x) + 1;
}
