/*
 * Reads and prints text up to `upper`, so an empty text (-1) counts 0 and prints nothing; tmp
 * lends out buffers that wait on `stack_tmp` between uses.
 */
#include "lib/string/string.h"

#include "lib/collection/low_level/pools.h"
#include "lib/io/stdout.h"
#include "lib/string/string_buffer.h"

[[gnu::always_inline]] INTEGER STRING::count() const {
  ENTER;
  return upper + 1;
}

[[gnu::always_inline]] bool STRING::valid_index(INTEGER index) const {
  ENTER;
  return 0 <= index && index <= upper;
}

[[gnu::always_inline]] CHARACTER STRING::item(INTEGER index) const {
  ENTER;
  REQUIRE(valid_index(index));
  return storage.elements[index];
}

bool STRING::has(CHARACTER ch) const {
  ENTER;
  return AT(storage.fast_has(ch, upper));
}

void STRING::print() const {
  ENTER;
  LOOP;
  for (INTEGER i = 0; i <= upper; ++i) {
    BODY;
    AT(STDOUT::put_character(storage.elements[i]));
  }
}

void STRING::tmp(buffer_block block) {
  ENTER;
  STRING_BUFFER *t;
  bool empty = AT(stack_tmp.is_empty());
  if (empty) {
    t = AT(STRING_BUFFER::create(512));
  } else {
    // The buffer is off the stack while the block runs, so a nested tmp gets a different one;
    // clear drops the old text but keeps its room.
    STRING_BUFFER *taken = AT(stack_tmp.pop());
    t = NOT_NULL(taken);
    AT(t->clear());
  }
  AT(block.run(block.data, *t));
  AT(stack_tmp.add_last(t));
}
