#include "hexval.h"

int __libm_hexval(char ch) {
  /* Taken as 0 to 255 whatever the signedness of char, so that the unsigned differences below
     wrap for every character under a range's first digit. */
  unsigned c = (unsigned char)ch;
  if (c - '0' < 10) {
    return c - '0';
  }
  if (c - 'a' <= 5) {
    return c - 'a' + 10;
  }
  if (c - 'A' < 6) {
    return c - 'A' + 10;
  }
  return -1;
}
