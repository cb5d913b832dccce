// Proves the trace chain whole at every instruction of a few traced operations, on the scheme
// of trace records this program is built on.
//
// The program forks. The child runs the operations under the root record: a first println,
// which allocates its temporary buffer, printlns of small values, the decimal text of 2- and
// 8-limb numbers and sums of 2- and 8-limb numbers; last, plain C code (programs/calls_back.c)
// calls back into traced code twice, each call printing through the C library, and then
// interrupts the child, which writes its report and ends. The parent single-steps the child
// with ptrace and, before every instruction from the root record's push to the interrupt,
// reads the chain the way the SIGINT handler would (from memory, or in the register scheme
// from r15 unless foreign code runs or print_char writes a byte, whose record then says where
// the chain is) and checks it: every record lies in the live stack (at
// or above the stack pointer less the red zone, at or below the root record), is aligned, is
// reached once and holds a valid code, and the chain ends at the root record. Then it lets the
// report run and checks that it ends as an interrupt report does.
//
//   chain_check                      exit status 0 when the chain is whole throughout
//   chain_check --expect-violations  exit status 0 when it is not (for an unsafe scheme)
//
// On a machine this one runs under its emulator, the program runs the traced operations alone,
// and tests/targets/chain_steps.py single-steps it under the emulator's debugger, with the same
// rule.
#if defined(__x86_64__)
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/collection/low_level/pools.h"
#include "lib/number/integer/intz.h"
#include "lib/number/integer/intz_big.h"
#include "lib/program.h"
#include "lib/string/string_buffer.h"
#include "runtime/zeph.h"
#include "tests/runtime/chain_rule.h"

namespace {

INTZ_BIG *number_of(INTEGER limbs, UINTEGER_64 seed) {
  ENTER;
  INTZ_BIG *x = AT(INTZ_BIG::init_size(limbs));
  LOOP;
  for (INTEGER i = 0; i < limbs; ++i) {
    BODY;
    x->data.elements[i] = seed * (2 * i + 1) + 0x9E3779B97F4A7C15;
  }
  return x;
}

void decimal_text(INTEGER limbs) {
  ENTER;
  INTZ_BIG *x = AT(number_of(limbs, 3));
  STRING_BUFFER *b = AT(STRING_BUFFER::create(0));
  AT(x->append_in(*b, 10));
  AT(b->print());
}

void big_sum(INTEGER limbs) {
  ENTER;
  INTZ_BIG *x = AT(number_of(limbs, 5));
  INTZ_BIG *y = AT(number_of(limbs, 7));
  INTZ_BIG *sum = AT(*x + *y);
  AT(sum->free());
}

extern "C" void call_back_twice(void (*callback)(int));

void print_call(int call) {
  FOREIGN_ENTRY;
  ENTER;
  INTZ number = AT(INTZ::to_intz(call));
  AT(number.println());
}

// Never inlined: the debugger stops at its start.
[[gnu::noinline]] void traced_operations(int argc, char **argv) {
  ROOT;
  AT(start_program(argc, argv));
  INTZ first = AT(INTZ::to_intz(-12));
  AT(first.println()); // the first print allocates its temporary buffer
  INTZ small = AT(INTZ::to_intz(4611686018427387903));
  AT(small.println());
  AT(decimal_text(2));
  AT(decimal_text(8));
  AT(big_sum(2));
  AT(big_sum(8));
  AT(FOREIGN(call_back_twice(print_call))); // ends with the interrupt report
}

#if defined(__x86_64__)
// ---- the parent: single steps and checks -----------------------------------------------------

struct child_state {
  pid_t pid;
  user_regs_struct regs;
};

bool read_child(pid_t pid, uintptr_t address, void *into, size_t bytes) {
  iovec local{into, bytes}, remote{reinterpret_cast<void *>(address), bytes};
  return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(bytes);
}

// The innermost record as the SIGINT handler, or a signal handler of one's own, would find it
// at this instruction: in the register scheme, in the register unless foreign code runs or
// print_char writes a byte under its record; in memory otherwise. The variables are the
// thread's own, at the same addresses in the child as here.
uintptr_t interrupted_top(const child_state &s) {
  uintptr_t top = 0;
#if ZEPH_SCHEME == ZEPH_SCHEME_REGISTER
  sig_atomic_t in_foreign = 0;
  read_child(s.pid, reinterpret_cast<uintptr_t>(&zeph_in_foreign), &in_foreign, sizeof in_foreign);
  if (in_foreign == zeph_traced_code) {
    read_child(s.pid, reinterpret_cast<uintptr_t>(&zeph_in_output), &top, sizeof top);
    return top != 0 ? top : s.regs.r15;
  }
#endif
  read_child(s.pid, reinterpret_cast<uintptr_t>(&top_context), &top, sizeof top);
  return top;
}

struct checker {
  pid_t pid;
  uintptr_t root = 0; // the root record, once pushed
  UINTEGER_64 codes = 0;
  long instructions = 0;
  long violations = 0;
  std::vector<unsigned char> stack;

  void violation(const child_state &s, const char *what, uintptr_t record) {
    if (++violations <= 10)
      std::fprintf(stderr, "at instruction %ld (pc %#llx, sp %#llx): record %#" PRIxPTR ": %s\n",
                   instructions, s.regs.rip, s.regs.rsp, record, what);
  }

  void check(const child_state &s) {
    uintptr_t top = interrupted_top(s);
    if (root == 0) {
      // Before the root record the chain is empty; the first record pushed is the root.
      if (top == 0)
        return;
      root = top;
    }
    uintptr_t low = s.regs.rsp - 128; // the red zone, which a signal frame leaves alone
    stack.resize(root >= low ? root + sizeof(context) - low : 0);
    if (!read_child(pid, low, stack.data(), stack.size())) {
      violation(s, "the live stack cannot be read", low);
      return;
    }
    uint64_t record = 0;
    if (const char *fault = chain_fault(stack.data(), low, stack.size(), top, root, codes, &record))
      violation(s, fault, record);
  }
};

std::string contents(FILE *file) {
  std::string text;
  std::rewind(file);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;)
    text.append(buf, n);
  return text;
}

// The child's report: the callbacks' output, then a dump whose innermost record is the one
// that called the C code, then the message.
bool reported(const std::string &out) {
  const std::string before = "Build Small\n1\nBuild Small\n2\n\n============== BOTTOM";
  const std::string end = "================ TOP ===============\nUser interrupt.\n";
  size_t last_block = out.rfind("Line #");
  return out.find(before) != std::string::npos && last_block != std::string::npos &&
         out.size() >= end.size() && out.compare(out.size() - end.size(), end.size(), end) == 0 &&
         out.find("call_back_twice(print_call)", last_block) != std::string::npos;
}

int trace_child(pid_t pid, bool expect_violations, FILE *output) {
  int status = 0;
  waitpid(pid, &status, 0); // stopped by its own SIGSTOP
  checker c{pid, 0, 0, 0, 0, {}};
  c.codes = src_entry_count;
  int signal_to_pass = 0;
  bool interrupted = false;
  while (true) {
    // From the interrupt on, the report consumes the chain: it runs unchecked.
    if (ptrace(interrupted ? PTRACE_CONT : PTRACE_SINGLESTEP, pid, nullptr,
               reinterpret_cast<void *>(static_cast<long>(signal_to_pass))) != 0) {
      std::perror("ptrace");
      return 2;
    }
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) || WIFSIGNALED(status))
      break;
    signal_to_pass = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
    if (signal_to_pass == SIGINT)
      interrupted = true;
    if (signal_to_pass != 0)
      continue;
    child_state s{pid, {}};
    ptrace(PTRACE_GETREGS, pid, nullptr, &s.regs);
    ++c.instructions;
    c.check(s);
  }
  std::printf("%ld instructions checked, %ld with a broken chain\n", c.instructions, c.violations);
  if (!(interrupted && WIFEXITED(status) && WEXITSTATUS(status) == 1 &&
        reported(contents(output)))) {
    std::printf("the traced operations did not end with the interrupt report\n");
    return 1;
  }
  return (c.violations > 0) == expect_violations ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  FOREIGN_ENTRY;
  bool expect_violations = argc > 1 && std::strcmp(argv[1], "--expect-violations") == 0;
  zeph_set_top(nullptr);
  FILE *output = std::tmpfile();
  pid_t pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    dup2(fileno(output), 1);
    raise(SIGSTOP);
    traced_operations(1, argv);
    std::fflush(stdout);
    _exit(0);
  }
  return trace_child(pid, expect_violations, output);
}

#else

} // namespace

int main(int argc, char **argv) {
  traced_operations(argc, argv); // ends with the interrupt report
  return 0;
}

#endif
