/* The rule the chain checkers hold a traced run to at every instruction: the chain the SIGINT
 * handler would read there is whole. Shared by chain_check.cpp (ptrace, x86-64) and
 * tests/targets/chain_plugin.c (inside the emulator, for the other machines). For C and C++.
 *
 * `stack` is a copy of the live stack from `low` (the lowest address a record may have: the
 * stack pointer, less the red zone where the machine has one) up to at least the end of the
 * root record; `top` is the innermost record as the handler would find it. Every record must lie in
 * that copy, be aligned, hold a code below `codes` and be reached once, and the chain must end
 * at the root record, whose caller is empty. */
#pragma once

#include <stdint.h>
#include <string.h>

/* What is wrong with the chain, or 0 when it is whole; *record is the record at fault. */
static inline const char *chain_fault(const unsigned char *stack, uint64_t low, uint64_t size,
                                      uint64_t top, uint64_t root, uint64_t codes,
                                      uint64_t *record) {
  uint64_t p = top;
  *record = p;
  if (p == 0)
    return "the chain is empty";
  if (root < low || root + 16 > low + size)
    return "the root record is below the live stack";
  for (uint64_t reached = 0;; ++reached) {
    uint64_t fields[2]; /* code, caller */
    *record = p;
    if (p % 8 != 0)
      return "misaligned";
    if (p < low || p - low > size - sizeof fields)
      return "outside the live stack";
    memcpy(fields, stack + (p - low), sizeof fields);
    if (fields[0] >= codes)
      return "holds no valid code";
    if (p == root)
      return fields[1] != 0 ? "the root record has a caller" : 0;
    if (reached > size / sizeof fields)
      return "reached twice: the chain has a cycle";
    p = fields[1];
  }
}
