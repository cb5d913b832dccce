/* C code, built without the register scheme, that calls traced code straight: into a function
 * without FOREIGN_ENTRY (refused), and into one that begins with it. */
void traced_without_entry(int x);
void traced_with_entry(int x);

void planted_entry_call(int x) {
  traced_without_entry(x);
  traced_without_entry(x + 1);
}

void entry_call(int x) {
  traced_with_entry(x);
  traced_with_entry(x + 1);
}
