/* A plugin of qemu's user-mode emulator (plugin API version 1, qemu 7.2) that holds a traced
 * run to the chain rule of tests/runtime/chain_rule.h before every instruction it runs, from
 * a chosen start (the traced operations of tests/runtime/chain_check.cpp, the entry of a
 * program of one's own) to the report that ends it: the check chain_check.cpp makes with
 * ptrace on x86-64, made here inside the emulator, since a debugger's round trip per
 * instruction takes minutes on a loaded machine. chain_check.py builds it for this machine and
 * runs the program under it. Only the program's first thread is followed: every thread keeps a
 * chain of its own.
 *
 * What the plugin needs of the emulator beyond its API, each checked before it is trusted:
 *   - guest addresses are the emulator's own (the program's ELF header is where it is loaded,
 *     found by its path among the emulator's mappings);
 *   - the emulator keeps the general registers in its own memory as an array of 64-bit values,
 *     stored there before each instruction callback that asks for them
 *     (QEMU_PLUGIN_CB_R_REGS). The array is found at the first checked instruction by the
 *     arguments of the start (the argument count, and an argument vector whose first string
 *     is the program's path) and must be found in one place only; the run must then show the
 *     chain begin and the stack pointer move.
 *   - the thread pointer, from which the runtime's variables lie at fixed offsets: a general
 *     register on riscv64; on aarch64 the value the first `mrs xN, tpidr_el0` the program runs
 *     after the start reads into xN.
 *
 * Arguments, key=value, addresses as the program's symbols give them and offsets in
 * hexadecimal:
 *   start           the first instruction checked
 *   stop, report    the SIGINT handler's first instruction, and the dump's, from which the
 *                   report runs unchecked
 *   top, output, foreign  the offsets of top_context, zeph_in_output and zeph_in_foreign from
 *                   the thread pointer
 *   codes           the address of src_entry_count
 *   elf             where the program's ELF header is loaded, before relocation
 *   program         the program's path, as its argument vector names it
 *   argc            the argument count the start is called with
 *   register        1 on the register scheme: the chain is read from a register, not memory
 *   chain, sp, argument  the numbers of the chain register, the stack pointer and the first
 *                   argument register among the general registers
 *   thread          the number of the thread pointer among them, or -1 for tpidr_el0
 *   result          the file the result goes to: "N instructions checked, M with a broken
 *                   chain", then the first violations, one a line */
#include <inttypes.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../runtime/chain_rule.h"

/* The plugin API, as qemu 7.2 declares it. */
typedef uint64_t qemu_plugin_id_t;
struct qemu_info_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void *userdata);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
struct qemu_plugin_insn *qemu_plugin_tb_get_insn(const struct qemu_plugin_tb *tb, size_t idx);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn *insn);
const void *qemu_plugin_insn_data(const struct qemu_plugin_insn *insn);
size_t qemu_plugin_insn_size(const struct qemu_plugin_insn *insn);
void qemu_plugin_register_vcpu_insn_exec_cb(struct qemu_plugin_insn *insn,
                                            qemu_plugin_vcpu_udata_cb_t cb,
                                            enum qemu_plugin_cb_flags flags, void *userdata);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

static struct {
  uint64_t start, stop, report, top, output, foreign, codes_at, elf;
  const char *program, *result;
  int argc, register_scheme, chain, sp, argument, thread;
} given;

static enum { WAITING, CHECKING, DONE, LOST } state = WAITING;
static const char *lost; /* why the run could not be followed */
static uint64_t bias;    /* where the program is loaded, less where it was linked */
static bool bias_known;
static const uint64_t *registers; /* the general registers in the CPU state */
static uint64_t thread_pointer;
static int thread_pointer_read = -1; /* the register an mrs of tpidr_el0 just read it into */
static uint64_t root, codes, first_sp;
static uint64_t stack_end; /* the argument vector, above every frame of the program */
static bool sp_moved;
static long instructions, violations;
static char first_violations[10][160];

/* The readable mapping of this process that holds the address, as [low, high); false when
 * none does. */
static bool mapped(uint64_t address, uint64_t *low, uint64_t *high) {
  FILE *maps = fopen("/proc/self/maps", "r");
  bool found = false;
  unsigned long long l, h;
  char line[512], mode[8];
  while (maps && !found && fgets(line, sizeof line, maps))
    if (sscanf(line, "%llx-%llx %7s", &l, &h, mode) == 3 && mode[0] == 'r' && l <= address &&
        address < h) {
      *low = l;
      *high = h;
      found = true;
    }
  if (maps)
    fclose(maps);
  return found;
}

/* The lowest mapping of the program's own file: where its ELF header is loaded. */
static bool find_bias(void) {
  FILE *maps = fopen("/proc/self/maps", "r");
  unsigned long long low, offset, lowest = 0;
  bool found = false;
  char line[4096], path[4096];
  while (maps && fgets(line, sizeof line, maps))
    if (sscanf(line, "%llx-%*llx %*s %llx %*s %*s %4095[^\n]", &low, &offset, path) == 3 &&
        offset == 0 && strcmp(path, given.program) == 0 && (!found || low < lowest)) {
      lowest = low;
      found = true;
    }
  if (maps)
    fclose(maps);
  bias = lowest - given.elf;
  return found && memcmp((const void *)lowest, "\177ELF", 4) == 0;
}

/* Whether the words at `at` are the general registers at the start: the argument count, an
 * argument vector whose first string is the program's path, and the stack pointer in the
 * vector's mapping, the stack. */
static bool registers_at(const uint64_t *at) {
  uint64_t low, high, stack_low, stack_high;
  const uint64_t *arguments = at + given.argument;
  if (arguments[0] != (uint64_t)given.argc || arguments[1] % 8 != 0 ||
      !mapped(arguments[1], &stack_low, &stack_high))
    return false;
  uint64_t path = *(const uint64_t *)arguments[1];
  return mapped(path, &low, &high) &&
         strncmp((const char *)path, given.program, high - path) == 0 &&
         stack_low <= at[given.sp] && at[given.sp] < stack_high;
}

/* The general registers in the emulator's CPU state, found by their values at the start in the
 * emulator's writable memory; 0 unless exactly one place holds them. */
static const uint64_t *find_registers(void) {
  FILE *maps = fopen("/proc/self/maps", "r");
  const uint64_t *found = 0;
  int places = 0;
  unsigned long long low, high;
  char line[512], mode[8];
  while (maps && fgets(line, sizeof line, maps)) {
    if (sscanf(line, "%llx-%llx %7s", &low, &high, mode) != 3 || strcmp(mode, "rw-p") != 0 ||
        high - low > (1ull << 30))
      continue;
    const uint64_t *words = (const uint64_t *)low;
    for (uint64_t i = 0; i + 32 <= (high - low) / 8; ++i)
      if (words[i + given.argument] == (uint64_t)given.argc && registers_at(words + i)) {
        found = words + i;
        ++places;
      }
  }
  if (maps)
    fclose(maps);
  return places == 1 ? found : 0;
}

static void violation(uint64_t pc, uint64_t sp, const char *what, uint64_t record) {
  if (violations < 10)
    snprintf(first_violations[violations], sizeof first_violations[0],
             "at instruction %ld (pc %#" PRIx64 ", sp %#" PRIx64 "): record %#" PRIx64 ": %s",
             instructions, pc, sp, record, what);
  ++violations;
}

/* A variable of the runtime, at its offset from the thread pointer. */
static uint64_t runtime_variable(uint64_t offset, size_t size) {
  const unsigned char *at = (const unsigned char *)(thread_pointer + offset);
  return size == 8 ? *(const volatile uint64_t *)at : *(const volatile uint32_t *)at;
}

static void on_instruction(unsigned int vcpu, void *userdata) {
  if (vcpu != 0)
    return; /* another thread, whose chain is its own */
  uint64_t pc = (uint64_t)userdata;
  if (state == WAITING) {
    if (pc != given.start + bias)
      return;
    registers = find_registers();
    if (!registers) {
      lost = "the general registers are not where the emulator was expected to keep them";
      state = LOST;
      return;
    }
    codes = *(const uint64_t *)(given.codes_at + bias);
    stack_end = registers[given.argument + 1];
    state = CHECKING;
  }
  if (state != CHECKING)
    return;
  if (pc == given.stop + bias || pc == given.report + bias) {
    state = DONE; /* from here on, the report consumes the chain */
    return;
  }
  if (given.thread >= 0) {
    thread_pointer = registers[given.thread];
  } else if (thread_pointer_read >= 0 && thread_pointer == 0) {
    thread_pointer = registers[thread_pointer_read]; /* a thread's stays where it is */
    thread_pointer_read = -1;
  }
  if (thread_pointer == 0)
    return; /* not known yet: the program has read no variable of its thread */
  ++instructions;
  uint64_t top = runtime_variable(given.top, 8);
  if (given.register_scheme && runtime_variable(given.foreign, 4) == 0) {
    uint64_t output = runtime_variable(given.output, 8);
    top = output != 0 ? output : registers[given.chain];
  }
  if (root == 0) {
    if (top == 0)
      return; /* before the root record the chain is empty */
    root = top;
  }
  uint64_t low = registers[given.sp]; /* these machines have no red zone */
  if (first_sp == 0)
    first_sp = low;
  sp_moved |= low != first_sp;
  uint64_t record = 0;
  const char *fault =
      chain_fault((const unsigned char *)low, low, stack_end >= low ? stack_end - low : 0, top,
                  root, codes, &record);
  if (fault)
    violation(pc, low, fault, record);
}

/* Notes the register an mrs of tpidr_el0 reads the thread pointer into, for the next
 * instruction to take it from. */
static void on_thread_pointer_read(unsigned int vcpu, void *userdata) {
  if (vcpu == 0 && state == CHECKING && thread_pointer == 0)
    thread_pointer_read = (int)(uint64_t)userdata;
}

static void on_translation(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
  (void)id;
  if (!bias_known) {
    bias_known = true;
    if (!find_bias()) {
      lost = "the program's ELF header is not where the emulator maps its file";
      state = LOST;
    }
  }
  for (size_t i = 0; i < qemu_plugin_tb_n_insns(tb); ++i) {
    struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
    qemu_plugin_register_vcpu_insn_exec_cb(insn, on_instruction, QEMU_PLUGIN_CB_R_REGS,
                                           (void *)qemu_plugin_insn_vaddr(insn));
    uint32_t word = 0;
    if (given.thread < 0 && qemu_plugin_insn_size(insn) == 4)
      memcpy(&word, qemu_plugin_insn_data(insn), 4);
    if (given.thread < 0 && (word & ~31u) == 0xd53bd040u) /* mrs xN, tpidr_el0 */
      qemu_plugin_register_vcpu_insn_exec_cb(insn, on_thread_pointer_read, QEMU_PLUGIN_CB_NO_REGS,
                                             (void *)(uint64_t)(word & 31));
  }
}

static void write_result(qemu_plugin_id_t id, void *userdata) {
  (void)id;
  (void)userdata;
  FILE *out = fopen(given.result, "w");
  if (!out)
    return;
  if (state == WAITING)
    fprintf(out, "the traced run never started\n");
  else if (state == LOST)
    fprintf(out, "the run could not be followed: %s\n", lost);
  else if (root == 0 || !sp_moved)
    fprintf(out, "the run could not be followed: the registers read never showed the chain "
                 "begin or the stack move\n");
  else
    fprintf(out, "%ld instructions checked, %ld with a broken chain\n", instructions, violations);
  for (long i = 0; i < violations && i < 10; ++i)
    fprintf(out, "%s\n", first_violations[i]);
  fclose(out);
}

static uint64_t hex(const char *text) {
  return strtoull(text, 0, 16);
}

__attribute__((visibility("default"))) int
qemu_plugin_install(qemu_plugin_id_t id, const struct qemu_info_t *info, int argc, char **argv) {
  (void)info;
  given.thread = -1;
  for (int i = 0; i < argc; ++i) {
    const char *value = strchr(argv[i], '=');
    if (!value)
      return 1;
    size_t n = (size_t)(value++ - argv[i]);
#define KEY(name) (n == strlen(name) && strncmp(argv[i], name, n) == 0)
    if (KEY("start"))
      given.start = hex(value);
    else if (KEY("stop"))
      given.stop = hex(value);
    else if (KEY("report"))
      given.report = hex(value);
    else if (KEY("top"))
      given.top = hex(value);
    else if (KEY("output"))
      given.output = hex(value);
    else if (KEY("foreign"))
      given.foreign = hex(value);
    else if (KEY("codes"))
      given.codes_at = hex(value);
    else if (KEY("elf"))
      given.elf = hex(value);
    else if (KEY("program"))
      given.program = value;
    else if (KEY("argc"))
      given.argc = atoi(value);
    else if (KEY("register"))
      given.register_scheme = atoi(value);
    else if (KEY("chain"))
      given.chain = atoi(value);
    else if (KEY("sp"))
      given.sp = atoi(value);
    else if (KEY("argument"))
      given.argument = atoi(value);
    else if (KEY("thread"))
      given.thread = atoi(value);
    else if (KEY("result"))
      given.result = value;
    else
      return 1;
#undef KEY
  }
  if (!given.program || !given.result)
    return 1;
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translation);
  qemu_plugin_register_atexit_cb(id, write_result, 0);
  return 0;
}
