#ifndef LIBM_HEXVAL_CASES_H
#define LIBM_HEXVAL_CASES_H

#include <string.h>

/* Both ends of each digit range and the characters just outside them. */
static const struct {
  unsigned char ch;
  int value;
} hexval_cases[] = {
    {'0', 0},  {'9', 9},  {'/', -1}, {':', -1}, {'a', 10}, {'f', 15}, {'`', -1}, {'g', -1},
    {'A', 10}, {'F', 15}, {'@', -1}, {'G', -1}, {' ', -1}, {0, -1},   {255, -1},
};

/* The value of any byte, found by position in the digit list rather than by arithmetic. */
static inline int hexval_expected(unsigned char ch) {
  static const char digits[] = "0123456789abcdefABCDEF";
  const char *at = (const char *)memchr(digits, ch, sizeof digits - 1);
  if (at == NULL) {
    return -1;
  }
  int position = (int)(at - digits);
  return position < 16 ? position : position - 6;
}

#endif
