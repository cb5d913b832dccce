// The register scheme's landing pads: where an exception unwinds through traced code (built
// with exceptions, as a program of one's own is by default), each traced frame's landing pad
// pops its records and calls _Unwind_Resume, which the library's CMake target wraps with this
// (-Wl,--wrap). The unwinder uses the chain register for itself, so the chain goes to memory
// first, and stays there while the exception unwinds: at each traced landing pad the unwinder
// has restored the register to that frame's chain, which is published again here. The
// exception is that of a function that foreign code called, whose FOREIGN_ENTRY has given the
// register back to foreign code and the chain to memory already. An object of its own in the
// library, linked only into a program whose code unwinds.
#include "runtime/zeph.h"

extern "C" [[noreturn]] void __real__Unwind_Resume(void *exception);

extern "C" [[noreturn]] void __wrap__Unwind_Resume(void *exception) {
  if (zeph_in_foreign != zeph_foreign_code) {
    ZEPH_REGISTER_STORE(top_context);
    zeph_in_foreign = zeph_unwinding;
  }
  __real__Unwind_Resume(exception);
}
