// A growable text. Room grows to 32 from empty and then doubles; `storage` is absent exactly
// when `capacity` is 0.
#pragma once

#include "lib/string/string.h"

struct STRING_BUFFER : STRING {
  INTEGER capacity;

  static const STRING_BUFFER prototype;

  static STRING_BUFFER *create(INTEGER needed_capacity);
  void make(INTEGER needed_capacity);
  void clear();
  void add_last(CHARACTER ch);
  // The same operation as add_last under another name: no routine, no record of its own.
  void extend(CHARACTER ch) {
    add_last(ch);
  }
  void put(CHARACTER ch, INTEGER index);
  void swap(INTEGER i1, INTEGER i2);
  void set_capacity(INTEGER new_capacity);
  void set_upper(INTEGER new_upper);
};

inline constexpr STRING_BUFFER STRING_BUFFER::prototype = {{-1, {nullptr}}, 0};
