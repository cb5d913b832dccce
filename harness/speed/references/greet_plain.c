/*
 * Writes one fixed 12-byte line to standard output through stdio.
 */
#include <stdio.h>

int main(void) {
  fwrite("hello world\n", 1, 12, stdout);
  return 0;
}
