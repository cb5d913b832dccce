/* Foreign code in a shared library, which planted_foreign_calls.cpp calls. */
int foreign_through_plt(int x) {
  return x + 1;
}

int foreign_through_got(int x) {
  return x + 2;
}

static int twice(int x) {
  return 2 * x;
}

int (*foreign_pointer)(int x) = twice;
