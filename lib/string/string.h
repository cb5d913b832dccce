// Text shared by constants (STRING_ALIAS) and growable buffers (STRING_BUFFER): `upper` is the
// index of the last character, -1 when empty; no terminator is stored or read.
#pragma once

#include "lib/collection/low_level/native_array.h"
#include "runtime/zeph.h"

struct STRING_BUFFER;

struct STRING {
  INTEGER upper;
  NATIVE_ARRAY<CHARACTER> storage;

  INTEGER count() const;
  bool valid_index(INTEGER index) const;
  CHARACTER item(INTEGER index) const;
  bool has(CHARACTER ch) const;
  void print() const;

  // A block that takes one buffer: `run` with `data`.
  struct buffer_block {
    void (*run)(const void *data, STRING_BUFFER &t);
    const void *data;
  };
  // Lends a temporary buffer from `stack_tmp` to the block and takes it back afterwards.
  static void tmp(buffer_block block);
};
