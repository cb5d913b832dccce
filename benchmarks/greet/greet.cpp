/*
 * Writes one fixed line, passing its length, 12 bytes, explicitly.
 */
#include <cstdio>

int main() {
  fwrite("hello world\n", 1, 12, stdout);
  return 0;
}
