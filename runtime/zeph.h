// The call-trace runtime: trace records, contract checks and the failure reports.
//
// Every routine of the system begins with ENTER, which pushes its `context` record, and
// wraps each step in AT(...) or states it as a check, which stores the step's position in
// the record first. A loop is a step too, LOOP; right before it, and each loop body begins
// with BODY, a record of its own; each check keeps a record of its own while its condition
// is tested. A record is popped when its block ends. A failed check, a missing object or
// SIGINT writes the chain of records, outermost first, and ends the process.
//
// The positions are codes into `__src`, generated from the sources at build time; see
// runtime/generator/zeph_tables.cpp for the rule that places each caret.
//
// How the records are kept is the build's choice of scheme (ZEPH_SCHEME); every scheme keeps
// the chain whole at every instruction for the SIGINT handler, and writes the same dumps:
//   ZEPH_SCHEME_VOLATILE  every field and `top_context` volatile: each store in program order,
//                         and every read of `top_context` a load.
//   ZEPH_SCHEME_BARRIER   plain fields; after each protocol store an empty asm that reads
//                         exactly the memory stored, so the store happens there and then.
//   ZEPH_SCHEME_REGISTER  GCC on x86-64, aarch64 and riscv64: `top_context` lives in a register
//                         (runtime/zeph_register.h, included before anything else in every
//                         traced file), so a push is two stores; it is mirrored to memory
//                         around every call into foreign code, where the handler reads it
//                         instead of the register.
//   ZEPH_SCHEME_PLAIN     plain fields and no barriers: unsafe, built only to show that the
//                         chain checker refuses it.
// Each thread keeps a chain of its own: a second thread's records never reach the first's.
#pragma once

#include <csignal>

#include "lib/types.h"

#define ZEPH_SCHEME_VOLATILE 1
#define ZEPH_SCHEME_BARRIER 2
#define ZEPH_SCHEME_REGISTER 3
#define ZEPH_SCHEME_PLAIN 4

#ifndef ZEPH_TRACE
#define ZEPH_TRACE 1
#endif
#ifndef ZEPH_DEBUG_LEVEL
#define ZEPH_DEBUG_LEVEL 15
#endif
#ifndef ZEPH_SCHEME
#define ZEPH_SCHEME ZEPH_SCHEME_BARRIER
#endif
// Loop bodies and checks keep records of their own; 0 builds the layout without them, to
// measure what they cost.
#ifndef ZEPH_SCOPE_RECORDS
#define ZEPH_SCOPE_RECORDS 1
#endif
// 1 counts the records pushed in `zeph_records_pushed` and the position stores of their steps in
// `zeph_position_stores`, to measure what the records cost.
#ifndef ZEPH_COUNT_RECORDS
#define ZEPH_COUNT_RECORDS 0
#endif

#if ZEPH_SCHEME == ZEPH_SCHEME_REGISTER && !defined(ZEPH_REGISTER_DECLARED)
#error "the register scheme needs runtime/zeph_register.h included first (-include)"
#endif

struct STRING;

inline constexpr int debug_level = ZEPH_DEBUG_LEVEL;
inline constexpr int exit_failure_code = 1;

#if ZEPH_SCHEME == ZEPH_SCHEME_VOLATILE
struct context {
  volatile UINTEGER_64 code; // index into `__src`
  context *volatile caller;  // empty for the root record
};
extern __thread context *volatile top_context;
#else
struct context {
  UINTEGER_64 code; // index into `__src`
  context *caller;  // empty for the root record
};
// The innermost record; in the register scheme, its copy for the time foreign code runs.
extern __thread context *top_context;
#endif

// In the register scheme, where the chain is for the SIGINT handler: in the register while
// traced code runs; in `top_context` while foreign code runs (through FOREIGN, or before main
// and after it, where the copy is empty), and while an exception unwinds through traced code,
// whose unwinder uses the register too.
enum : sig_atomic_t { zeph_traced_code = 0, zeph_foreign_code = 1, zeph_unwinding = 2 };
extern __thread volatile sig_atomic_t zeph_in_foreign;

inline context *zeph_top() {
#if ZEPH_SCHEME == ZEPH_SCHEME_REGISTER
  context *top;
  ZEPH_REGISTER_READ(top);
  return top;
#else
  return top_context;
#endif
}

inline void zeph_set_top(context *record) {
#if ZEPH_SCHEME == ZEPH_SCHEME_REGISTER
  ZEPH_REGISTER_SET(record);
#else
  top_context = record;
#endif
}

struct src_entry {
  uint32_t position; // line << 17 | column << 9 | prototype index
  uint32_t zero;
  alignas(8) const char *line_text; // 8 bytes on 32-bit targets too: the address, then zeros
};
static_assert(sizeof(src_entry) == 16, "a position entry is 16 bytes");

// Generated for each program from all the sources it is built from.
extern "C" const src_entry __src[];
extern "C" const char *const trace[];
extern "C" const UINTEGER_64 src_entry_count;

extern UINTEGER_64 zeph_records_pushed;
extern UINTEGER_64 zeph_position_stores;

// record.code := code, stored there and then.
inline void zeph_position(context &record, UINTEGER_64 code) {
  if constexpr (ZEPH_COUNT_RECORDS)
    ++zeph_position_stores;
  record.code = code;
#if ZEPH_SCHEME == ZEPH_SCHEME_BARRIER || ZEPH_SCHEME == ZEPH_SCHEME_REGISTER
  asm volatile("" : : "m"(record.code));
#endif
}

// Makes the record the innermost: code and caller first, and only then `top_context`.
inline void zeph_push_first(context &record, UINTEGER_64 code) {
  if constexpr (ZEPH_COUNT_RECORDS)
    ++zeph_records_pushed;
#if ZEPH_SCHEME == ZEPH_SCHEME_REGISTER
  ZEPH_REGISTER_PUSH(record, code);
#elif ZEPH_SCHEME == ZEPH_SCHEME_BARRIER
  record.code = code;
  record.caller = top_context;
  asm volatile("" : "+m"(top_context) : "m"(record)); // the record is whole, the top not yet moved
  top_context = &record;
  asm volatile("" : : "m"(top_context));
#else
  record.code = code;
  record.caller = top_context;
  top_context = &record;
#endif
}

// Resumes a record already linked into the chain, at a new position.
inline void zeph_push(context &record, UINTEGER_64 code) {
  zeph_position(record, code);
  zeph_set_top(&record);
}

// Makes the record's caller the innermost again, while the record still exists. The empty asm
// that reads the whole record keeps the compiler from reusing the record's storage (for the next
// variable given its slot) before that: otherwise the chain would point at a record that holds
// something else.
inline void zeph_pop(context &record) {
#if ZEPH_SCHEME == ZEPH_SCHEME_REGISTER
  ZEPH_REGISTER_POP(record);
#elif ZEPH_SCHEME == ZEPH_SCHEME_BARRIER
  top_context = record.caller;
  asm volatile("" : : "m"(top_context), "m"(record));
#elif ZEPH_SCHEME == ZEPH_SCHEME_VOLATILE
  top_context = record.caller;
  asm volatile("" : : "m"(record));
#else
  top_context = record.caller;
#endif
}

void zeph_stack_print(INTEGER count);
[[noreturn]] void crash_with_message(const STRING &message, INTEGER skip);
void print_runtime_stack_after(INTEGER skip);
[[noreturn]] void call_on_null();

// The records crash_with_message, print_runtime_stack_after and the failed check push above
// the record of the routine whose check failed; skipping them ends the dump at that routine's
// record, positioned at the check.
inline constexpr INTEGER report_skip = ZEPH_SCOPE_RECORDS ? 3 : 2;

extern const STRING &require_violated;
extern const STRING &user_violated;
extern const STRING &ensure_violated;

// A routine's, a loop body's or a check's own record, popped when its block ends.
struct routine_record : context {
  explicit routine_record(UINTEGER_64 entry) {
    zeph_push_first(*this, entry);
  }
  ~routine_record() {
    zeph_pop(*this);
  }
  routine_record(const routine_record &) = delete;
  routine_record &operator=(const routine_record &) = delete;
};

// Shared by the console primitives and the interrupt handler (see runtime/zeph.cpp): while
// print_char writes its byte, the record it writes under, so that an interrupt is only noted
// then and reported once the byte is out. The byte is written unpublished, in the register
// scheme with the register in the C library's use: whatever else interrupts it finds the chain
// here.
extern __thread context *volatile zeph_in_output;
extern __thread volatile sig_atomic_t zeph_interrupt_pending;
[[noreturn]] void report_interrupt();

// Where foreign code calls into traced code: a callback, a test body, a benchmark function, a
// constructor run before main, a signal handler, a thread's start. Written first in the
// function foreign code calls, before anything else uses the chain register: the check of each
// program on the register scheme once linked (runtime/foreign_calls.py) refuses it anywhere
// else, and refuses a function that foreign code may call without it.
//
// In the register scheme the register then holds what its caller left in it, and the chain
// resumes from where the SIGINT handler would read it: the copy in memory when foreign code
// called (or when the chain is empty, before main, after it and on a thread of its own),
// the record print_char writes under when a signal interrupted its byte, and otherwise the
// register itself, as traced code or an interrupted one left it. The entry saves everything it
// changes and restores it on the way out, in an order that keeps the chain whole for the
// handler throughout: the memory copy (which the traced code's own foreign calls overwrite),
// then print_char's record and the flag that says where the chain is, then the register.
struct foreign_entry {
#if ZEPH_SCHEME == ZEPH_SCHEME_REGISTER
  context *foreign;
  context *published;
  context *output;
  sig_atomic_t was_in_foreign;
  [[gnu::always_inline]] foreign_entry() {
    ZEPH_REGISTER_ENTRY(foreign);
    published = top_context;
    output = zeph_in_output;
    was_in_foreign = zeph_in_foreign;
    context *chain = was_in_foreign != zeph_traced_code ? published : output ? output : foreign;
    ZEPH_REGISTER_SET(chain);
    zeph_in_output = nullptr;
    zeph_in_foreign = zeph_traced_code;
  }
  ~foreign_entry() {
    top_context = published;
    asm volatile("" : : "m"(top_context));
    zeph_in_output = output;
    zeph_in_foreign = was_in_foreign;
    ZEPH_REGISTER_SET(foreign);
  }
#else
  foreign_entry() {
  }
#endif
  foreign_entry(const foreign_entry &) = delete;
  foreign_entry &operator=(const foreign_entry &) = delete;
};
#define FOREIGN_ENTRY foreign_entry z_foreign_entry

// Around a call into foreign code (the C library): the register scheme publishes the chain to
// memory first, since the register is the foreign code's to use until it returns. What it
// changes it restores, the flag first: a FOREIGN among the arguments of another (a traced call
// that allocates) leaves the outer one's chain published.
struct foreign_call {
#if ZEPH_SCHEME == ZEPH_SCHEME_REGISTER
  context *published;
  sig_atomic_t was_in_foreign;
  foreign_call() : published(top_context), was_in_foreign(zeph_in_foreign) {
    ZEPH_REGISTER_STORE(top_context);
    zeph_in_foreign = zeph_foreign_code;
  }
  ~foreign_call() {
    zeph_in_foreign = was_in_foreign;
    asm volatile("" : "+m"(top_context)); // the flag is down before the copy changes
    top_context = published;
  }
#else
  foreign_call() {
  }
#endif
  foreign_call(const foreign_call &) = delete;
  foreign_call &operator=(const foreign_call &) = delete;
};

#if ZEPH_SCHEME == ZEPH_SCHEME_REGISTER
// Traced code calls foreign code only from functions of this name, each of which publishes the
// chain around its one call: the check of each program once linked (runtime/foreign_calls.py)
// accepts calls into foreign code there, and nowhere else. The call is written in a lambda that
// is always inlined into its own instance of the function, which is never inlined.
template <class Call> [[gnu::noinline]] decltype(auto) zeph_foreign(Call call) {
  foreign_call published;
  return call();
}
#define FOREIGN(...)                                                                               \
  zeph_foreign([&]() __attribute__((always_inline))->decltype(auto) { return __VA_ARGS__; })
#else
#define FOREIGN(...) (__VA_ARGS__)
#endif

// The root record of a program: pushed first with an empty caller, it stays at the bottom of
// the chain. Its entry stands first in the program's entry, which the C library calls. Once
// the program's entry is returning, an interrupt no longer reports: the process is ending with
// its output complete.
struct root_record : context {
  foreign_entry entry;
  [[gnu::always_inline]] explicit root_record(UINTEGER_64 code) {
    zeph_set_top(nullptr);
    zeph_push_first(*this, code);
  }
  ~root_record();
  root_record(const root_record &) = delete;
  root_record &operator=(const root_record &) = delete;
};

// Installs the SIGINT handler and gives standard output a static buffer, so that a report
// written from the handler never allocates. Like the platform call it makes, it keeps no
// record: an interrupt once the handler is in place shows its caller's record as it stood.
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

// The index of the marker on this line in the generated tables.
consteval int zeph_marker_index(const char *file, unsigned line) {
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
      return lo;
  }
  position_not_in_table(); // the file is not among the traced sources of this target
}

// The marker on this line: its code, with bit 63 set when it is the first step of its record.
consteval UINTEGER_64 zeph_marker(const char *file, unsigned line) {
  return zeph_positions::marker_code[zeph_marker_index(file, line)];
}

// Of a loop body's marker: the code of its loop, when the body positions its routine's record
// there each time round (the loop's header holds steps); otherwise zeph_positions::no_loop.
consteval UINTEGER_64 zeph_loop_marker(const char *file, unsigned line) {
  return zeph_positions::marker_loop[zeph_marker_index(file, line)];
}

inline constexpr UINTEGER_64 first_step_flag = UINTEGER_64{1} << 63;

// Positions the record at a step, unless it is its record's first, whose position the record
// took when it was pushed.
template <UINTEGER_64 marker> inline void zeph_step(context &record) {
  if constexpr ((marker & first_step_flag) == 0)
    zeph_position(record, marker);
}

// Positions the routine's record at its loop again, when the loop's header holds steps.
template <UINTEGER_64 loop> inline void zeph_resume_loop(context &record) {
  if constexpr (loop != zeph_positions::no_loop)
    zeph_position(record, loop);
}

#define ZEPH_HERE (zeph_marker(__FILE__, __LINE__))
#define ZEPH_CODE (ZEPH_HERE & ~first_step_flag)
#define ENTER routine_record z_context(ZEPH_CODE)
#define ROOT root_record z_context(ZEPH_CODE)
#define AT(...) (zeph_step<ZEPH_HERE>(z_context), __VA_ARGS__)
#define LOOP zeph_step<ZEPH_HERE>(z_context)
// The body's record is declared after the statement that reads its routine's record: until
// then `z_context` is the routine's.
#if ZEPH_SCOPE_RECORDS
#define BODY                                                                                       \
  zeph_resume_loop<zeph_loop_marker(__FILE__, __LINE__)>(z_context);                               \
  routine_record z_context(ZEPH_CODE)
#define ZEPH_CHECK_RECORD(marker) routine_record z_check((marker) & ~first_step_flag)
#else
#define BODY zeph_resume_loop<zeph_loop_marker(__FILE__, __LINE__)>(z_context)
#define ZEPH_CHECK_RECORD(marker) ((void)0)
#endif

// A check positions its routine's record at the check, then tests the condition under a
// record of its own.
#define ZEPH_CHECK(level, message, ...)                                                            \
  do {                                                                                             \
    if constexpr (debug_level >= (level)) {                                                        \
      constexpr UINTEGER_64 z_marker = ZEPH_HERE;                                                  \
      zeph_step<z_marker>(z_context);                                                              \
      ZEPH_CHECK_RECORD(z_marker);                                                                 \
      if (!(__VA_ARGS__))                                                                          \
        crash_with_message(message, report_skip);                                                  \
    }                                                                                              \
  } while (0)
#define NOT_NULL(...) (zeph_step<ZEPH_HERE>(z_context), zeph_not_null(__VA_ARGS__))

#else

#define ENTER ((void)0)
#define ROOT ((void)0)
#define LOOP ((void)0)
#define BODY ((void)0)
#define AT(...) (__VA_ARGS__)
#define ZEPH_CHECK(level, message, ...)                                                            \
  do {                                                                                             \
    if constexpr (debug_level >= (level)) {                                                        \
      if (!(__VA_ARGS__))                                                                          \
        crash_with_message(message, report_skip);                                                  \
    }                                                                                              \
  } while (0)
#define NOT_NULL(...) zeph_not_null(__VA_ARGS__)

#endif

// The three kinds of contract check, tested when `debug_level` reaches the kind's threshold.
#define REQUIRE(...) ZEPH_CHECK(5, require_violated, __VA_ARGS__)
#define ASSERT(...) ZEPH_CHECK(10, user_violated, __VA_ARGS__)
#define ENSURE(...) ZEPH_CHECK(15, ensure_violated, __VA_ARGS__)

// A reference about to be used: an empty one writes the whole chain and "Call on NULL".
template <class T> inline T *zeph_not_null(T *reference) {
  if (reference == nullptr)
    call_on_null();
  return reference;
}
