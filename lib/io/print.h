// print and println for every value that can append its text to a buffer: the text is built
// in a temporary buffer lent by STRING tmp.
#pragma once

#include "lib/string/character.h"
#include "lib/string/string.h"
#include "lib/string/string_buffer.h"
#include "runtime/zeph.h"

template <class T> struct PRINT {
  void print() const;
  void println() const;

private:
  static void append_and_print(const void *value, STRING_BUFFER &t);
};

template <class T> void PRINT<T>::append_and_print(const void *value, STRING_BUFFER &t) {
  ENTER;
  AT(static_cast<const T *>(value)->append_in(t));
  AT(t.print());
}

template <class T> void PRINT<T>::print() const {
  ENTER;
  AT(STRING::tmp({append_and_print, static_cast<const T *>(this)}));
}

template <class T> void PRINT<T>::println() const {
  ENTER;
  AT(print());
  AT(character::print('\n'));
}
