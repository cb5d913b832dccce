#include "runtime/zeph.h"

#include <ucontext.h>

#include "lib/string/character.h"
#include "lib/string/string_alias.h"
#include "runtime/system_io.h"

#if ZEPH_SCHEME == ZEPH_SCHEME_VOLATILE
context *volatile top_context = nullptr;
#else
context *top_context = nullptr;
#endif
volatile sig_atomic_t zeph_in_foreign = 0;
UINTEGER_64 zeph_records_pushed = 0;
UINTEGER_64 zeph_position_stores = 0;

// How SIGINT is made safe. The handler writes its report through the same stdio stream the
// program writes to, so it must not enter the stream while the program is inside it:
// print_char raises `zeph_in_output` around its one fputc, and an interrupt that arrives then
// is only noted; print_char reports it as soon as the byte is written. Any other moment is
// outside stdio, and the report is written at once. Standard output has a static buffer, so
// the report never calls malloc, which the program may have been interrupted in. Once a
// report has begun (`reporting`) or the program's entry is returning (`finished`), further
// interrupts change nothing. Everything written before the interrupt is therefore in the
// stream, in order, before the dump, and the report's exit flushes it all.
volatile sig_atomic_t zeph_in_output = 0;
volatile sig_atomic_t zeph_interrupt_pending = 0;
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
  if (zeph_in_foreign)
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
  zeph_in_foreign = 0; // the report is traced code
  report_interrupt();
}
} // namespace

const STRING &require_violated = require_text;
const STRING &user_violated = user_text;
const STRING &ensure_violated = ensure_text;

root_record::root_record(UINTEGER_64 code) {
  zeph_set_top(nullptr); // the root record has an empty caller
  zeph_push_first(*this, code);
}

root_record::~root_record() {
  finished = 1;
  zeph_pop(*this);
}

void zeph_start() {
  platform::start_console(interrupt_signal);
}

void zeph_stack_print(INTEGER count) {
#if ZEPH_TRACE
  context *p = zeph_top();
  for (INTEGER i = 0; i < count && p != nullptr; ++i)
    p = p->caller;
  if (p == nullptr) {
    print_string("\n============== BOTTOM ==============\n");
    print_string("================ TOP ===============\n");
    zeph_set_top(nullptr);
    return;
  }
  // Reverse the links from p to the root in place: the dump allocates nothing.
  context *root = nullptr;
  for (context *r = p; r != nullptr;) {
    context *next = r->caller;
    r->caller = root;
    root = r;
    r = next;
  }
  print_string("\n============== BOTTOM ==============\n");
  for (context *r = root; r != nullptr; r = r->caller) {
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
