// The call-trace runtime: trace records, contract checks and the failure reports.
//
// Every routine of the system begins with ENTER, which pushes its `context` record, and
// wraps each step in AT(...) or states it as a check, which stores the step's position in
// the record first. The record is popped when the routine returns. A failed check, a missing
// object or SIGINT writes the chain of records, outermost first, and ends the process.
//
// The positions are codes into `__src`, generated from the sources at build time; see
// runtime/generator/zeph_tables.cpp for the rule that places each caret.
#pragma once

#include "lib/types.h"

#ifndef ZEPH_TRACE
#define ZEPH_TRACE 1
#endif
#ifndef ZEPH_DEBUG_LEVEL
#define ZEPH_DEBUG_LEVEL 15
#endif

struct STRING;

inline constexpr int debug_level = ZEPH_DEBUG_LEVEL;
inline constexpr int exit_failure_code = 1;

// Every field is volatile so that the compiler emits each store, in program order: the
// SIGINT handler may read the chain between any two of them.
struct context {
  volatile UINTEGER_64 code; // index into `__src`
  context *volatile caller;  // empty for the root record
};

extern context *volatile top_context;

struct src_entry {
  uint32_t position; // line << 17 | column << 9 | prototype index
  uint32_t zero;
  const char *line_text;
};
static_assert(sizeof(src_entry) == 16, "a position entry is 16 bytes");

// Generated for each program from all the sources it is built from.
extern "C" const src_entry __src[];
extern "C" const char *const trace[];
extern "C" const UINTEGER_64 src_entry_count;

inline void zeph_push_first(context &record, UINTEGER_64 code) {
  record.code = code;
  record.caller = top_context;
  top_context = &record; // only once the record is complete
}

inline void zeph_push(context &record, UINTEGER_64 code) {
  record.code = code;
  top_context = &record;
}

void zeph_stack_print(INTEGER count);
[[noreturn]] void crash_with_message(const STRING &message, INTEGER skip);
void print_runtime_stack_after(INTEGER skip);
void interrupt_signal(int signal_number);
[[noreturn]] void call_on_null();

// The records crash_with_message and print_runtime_stack_after push above the record of the
// routine whose check failed; skipping them ends the dump at that routine's record.
inline constexpr INTEGER report_skip = 2;

extern const STRING &require_violated;
extern const STRING &user_violated;
extern const STRING &ensure_violated;

// A routine's own record, popped on every return path.
struct routine_record : context {
  explicit routine_record(UINTEGER_64 entry) {
    zeph_push_first(*this, entry);
  }
  ~routine_record() {
    top_context = caller;
  }
  routine_record(const routine_record &) = delete;
  routine_record &operator=(const routine_record &) = delete;
};

// The root record of a program: pushed first, it stays at the bottom of the chain. Once the
// program's entry is returning, an interrupt no longer reports: the process is ending with
// its output complete.
struct root_record : routine_record {
  explicit root_record(UINTEGER_64 entry) : routine_record(entry) {
  }
  ~root_record();
};

// Installs the SIGINT handler and gives standard output a static buffer, so that a report
// written from the handler never allocates.
void zeph_start();

#if ZEPH_TRACE

#include "zeph_positions.h" // generated for the target being compiled

[[noreturn]] void position_not_in_table(); // never defined: reaching it fails the build

consteval bool path_matches(const char *file, const char *path) {
  int n = 0, m = 0;
  while (file[n] != 0)
    ++n;
  while (path[m] != 0)
    ++m;
  if (m > n)
    return false;
  for (int i = 0; i < m; ++i)
    if (file[n - m + i] != path[i])
      return false;
  return m == n || file[n - m - 1] == '/';
}

consteval UINTEGER_64 zeph_code(const char *file, unsigned line) {
  using namespace zeph_positions;
  for (int f = 0; f < file_count; ++f) {
    if (!path_matches(file, file_paths[f]))
      continue;
    int lo = file_first[f], hi = file_first[f + 1];
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (marker_line[mid] < line)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo < file_first[f + 1] && marker_line[lo] == line)
      return marker_code[lo];
  }
  position_not_in_table(); // the file is not among the traced sources of this target
}

#define ZEPH_HERE (zeph_code(__FILE__, __LINE__))
#define ENTER routine_record z_context(ZEPH_HERE)
#define ROOT root_record z_context(ZEPH_HERE)
#define AT(...) ((void)(z_context.code = ZEPH_HERE), __VA_ARGS__)
#define ZEPH_POSITION(record) ((void)((record).code = ZEPH_HERE))

#else

#define ENTER ((void)0)
#define ROOT ((void)0)
#define AT(...) (__VA_ARGS__)
#define ZEPH_POSITION(record) ((void)0)

#endif

// The three kinds of contract check. Each positions the record at the check, then tests the
// condition when `debug_level` reaches the kind's threshold.
#define ZEPH_CHECK(level, message, ...)                                                            \
  do {                                                                                             \
    if constexpr (debug_level >= (level)) {                                                        \
      ZEPH_POSITION(z_context);                                                                    \
      if (!(__VA_ARGS__))                                                                          \
        crash_with_message(message, report_skip);                                                  \
    }                                                                                              \
  } while (0)
#define REQUIRE(...) ZEPH_CHECK(5, require_violated, __VA_ARGS__)
#define ASSERT(...) ZEPH_CHECK(10, user_violated, __VA_ARGS__)
#define ENSURE(...) ZEPH_CHECK(15, ensure_violated, __VA_ARGS__)

// A reference about to be used: an empty one writes the whole chain and "Call on NULL".
template <class T> inline T *zeph_not_null(T *reference) {
  if (reference == nullptr)
    call_on_null();
  return reference;
}
#define NOT_NULL(...) (ZEPH_POSITION(z_context), zeph_not_null(__VA_ARGS__))

// Shared by the console primitives and the interrupt handler (see runtime/zeph.cpp).
extern volatile int zeph_in_output;
extern volatile int zeph_interrupt_pending;
[[noreturn]] void report_interrupt();
