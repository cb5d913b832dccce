#include "runtime/zeph.h"

#include <ucontext.h>

#include "lib/string/character.h"
#include "lib/string/string_alias.h"
#include "runtime/system_io.h"

#if ZEPH_SCHEME == ZEPH_SCHEME_VOLATILE
__thread context *volatile top_context = nullptr;
#else
__thread context *top_context = nullptr;
#endif
// Until the program's entry, and on a thread until its start, foreign code runs: the chain is
// the empty copy in memory.
__thread volatile sig_atomic_t zeph_in_foreign = zeph_foreign_code;
UINTEGER_64 zeph_records_pushed = 0;
UINTEGER_64 zeph_position_stores = 0;

// How SIGINT is made safe. The handler writes its report through the same stdio stream the
// program writes to, so it must not enter the stream while the program is inside it:
// print_char sets `zeph_in_output` around its one fputc, and an interrupt that arrives then
// is only noted; print_char reports it as soon as the byte is written. Any other moment is
// outside stdio, and the report is written at once. Standard output has a static buffer, so
// the report never calls malloc, which the program may have been interrupted in. Once a
// report has begun (`reporting`) or the program's entry is returning (`finished`), further
// interrupts change nothing. Everything written before the interrupt is therefore in the
// stream, in order, before the dump, and the report's exit flushes it all.
__thread context *volatile zeph_in_output = nullptr;
__thread volatile sig_atomic_t zeph_interrupt_pending = 0;
namespace {
volatile sig_atomic_t reporting = 0;
volatile sig_atomic_t finished = 0;

constexpr STRING_ALIAS require_text("Require assertion violated.");
constexpr STRING_ALIAS ensure_text("Ensure assertion violated.");
constexpr STRING_ALIAS user_text("User assertion violated.");

// The chain as the interrupted code left it. In the register scheme traced code keeps it in
// its register at every instruction; foreign code may use the register for itself, and the
// chain is then the copy published in memory before the foreign call.
context *interrupted_top(void *interrupted) {
#if ZEPH_SCHEME == ZEPH_SCHEME_REGISTER
  if (zeph_in_foreign != zeph_traced_code)
    return top_context;
  return reinterpret_cast<context *>(
      ZEPH_INTERRUPTED_REGISTER(static_cast<ucontext_t *>(interrupted)->uc_mcontext));
#else
  (void)interrupted;
  return top_context;
#endif
}

void interrupt_signal(int, void *interrupted) {
  if (reporting || finished)
    return;
  if (zeph_in_output) {
    zeph_interrupt_pending = 1;
    return;
  }
  zeph_set_top(interrupted_top(interrupted));
  zeph_in_foreign = zeph_traced_code; // the report is traced code
  report_interrupt();
}
} // namespace

const STRING &require_violated = require_text;
const STRING &user_violated = user_text;
const STRING &ensure_violated = ensure_text;

root_record::~root_record() {
  finished = 1;
  zeph_pop(*this);
}

void zeph_start() {
  platform::start_console(interrupt_signal);
}

#if ZEPH_TRACE
extern "C" char *program_invocation_name; // glibc: argv[0], as the command line gave it

namespace {

// Where the records of the chain can lie: on the stack the dump runs on, between its own frame
// and the stack's end. glibc keeps a thread's own variables at the end of its stack, and those
// of the initial thread apart from it; the text of the program's name, from the command line,
// lies at the end of the initial thread's stack.
struct stack_range {
  uintptr_t low, high;
};

[[gnu::noinline]] stack_range current_stack() {
  char here;
  uintptr_t low = reinterpret_cast<uintptr_t>(&here);
  uintptr_t thread_end = reinterpret_cast<uintptr_t>(&zeph_interrupt_pending);
  return {low,
          thread_end > low ? thread_end : reinterpret_cast<uintptr_t>(program_invocation_name)};
}

// Whether a link of the chain can lead to this record: on the stack, aligned, with a code of the
// position table. A chain that code outside the rules broke (a longjmp across traced frames
// leaves it at records whose storage has been reused) may lead anywhere.
bool readable(const context *r, const stack_range &stack) {
  uintptr_t at = reinterpret_cast<uintptr_t>(r);
  return at % alignof(context) == 0 && at >= stack.low && at < stack.high &&
         stack.high - at >= sizeof *r && r->code < src_entry_count;
}

// How many records the chain holds from p outward: to the root record, whose caller is empty,
// or, where the chain is broken, to the last record before the first that cannot be one or
// that comes round again (Brent's cycle detection, which needs no memory).
INTEGER chain_length(context *p, const stack_range &stack, bool &broken) {
  broken = false;
  if (!readable(p, stack)) {
    broken = p != nullptr;
    return 0;
  }
  INTEGER power = 1, cycle = 1;
  context *tortoise = p, *hare = p->caller;
  while (readable(hare, stack) && hare != tortoise) {
    if (power == cycle) {
      tortoise = hare;
      power *= 2;
      cycle = 0;
    }
    hare = hare->caller;
    ++cycle;
  }
  if (hare != tortoise) {
    INTEGER n = 1;
    for (context *r = p; r->caller != hare; r = r->caller)
      ++n;
    broken = hare != nullptr;
    return n;
  }
  // The chain comes round after `cycle` records: the first to come round is `before` records
  // in.
  tortoise = hare = p;
  for (INTEGER i = 0; i < cycle; ++i)
    hare = hare->caller;
  INTEGER before = 0;
  while (tortoise != hare) {
    tortoise = tortoise->caller;
    hare = hare->caller;
    ++before;
  }
  broken = true;
  return before + cycle;
}

} // namespace
#endif

void zeph_stack_print(INTEGER count) {
#if ZEPH_TRACE
  context *p = zeph_top();
  stack_range stack = current_stack();
  for (INTEGER i = 0; i < count && readable(p, stack); ++i)
    p = p->caller;
  bool broken = false;
  INTEGER records = chain_length(p, stack, broken);
  print_string("\n============== BOTTOM ==============\n");
  if (broken)
    print_string("The chain is broken: the records outside these are lost.\n");
  // Reverse the links of those records in place: the dump allocates nothing.
  context *outermost = nullptr;
  for (INTEGER i = 0; i < records; ++i) {
    context *next = p->caller;
    p->caller = outermost;
    outermost = p;
    p = next;
  }
  for (context *r = outermost; r != nullptr; r = r->caller) {
    const src_entry &e = __src[r->code];
    INTEGER line = e.position >> 17;
    INTEGER column = (e.position >> 9) & 0xFF;
    print_string("Line #");
    print_integer(line);
    print_string(" Column #");
    print_integer(column);
    print_string(" in ");
    print_string(trace[e.position & 0x1FF]);
    print_string(".\n");
    print_string(e.line_text);
    print_char('\n');
    for (INTEGER i = 0; i < column; ++i)
      print_char(e.line_text[i] == '\t' ? '\t' : ' ');
    print_string("^\n");
  }
  print_string("================ TOP ===============\n");
  zeph_set_top(nullptr);
#else
  (void)count; // without tracing there are no records to write
  print_string("\n============== BOTTOM ==============\n");
  print_string("================ TOP ===============\n");
#endif
}

void print_runtime_stack_after(INTEGER skip) {
  ENTER;
  if (debug_level != 0)
    AT(zeph_stack_print(skip));
}

void crash_with_message(const STRING &message, INTEGER skip) {
  ENTER;
  reporting = 1;
  AT(print_runtime_stack_after(skip));
  AT(message.print());
  AT(character::print('\n'));
  AT(platform::exit(exit_failure_code));
}

void call_on_null() {
  reporting = 1;
  zeph_stack_print(0);
  print_string("Call on NULL\n");
  die_with_code(1);
}

void report_interrupt() {
  reporting = 1;
  zeph_interrupt_pending = 0; // the report's own bytes go through print_char too
  zeph_stack_print(0);
  print_string("User interrupt.\n");
  die_with_code(1);
}
