/* A plugin of qemu's user-mode emulator (plugin API version 1, qemu 7.2) that counts the guest
 * instructions a program executes, every thread's, and writes the total to a file when the
 * program exits: "instructions N" on one line.
 *
 * Each translated block adds its number of instructions to the counter of the vCPU that runs
 * it. A user-mode emulator runs each guest thread as a vCPU of its own, in parallel; qemu 7.2's
 * inline adds go to one address for every vCPU, without a lock, and lose counts as soon as two
 * threads run at once. So the add is a callback that writes to its vCPU's own slot (a cache line
 * each, so that threads do not share one); indices past the slots share one atomic counter.
 * A vCPU index is reused only after its thread has ended, so a slot never has two writers.
 *
 * Argument: out=FILE, the file the count goes to. Nothing is written when the program is killed
 * by a signal: the emulator then does not reach its exit callbacks. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* The plugin API, as qemu 7.2 declares it (Debian ships no header). */
typedef uint64_t qemu_plugin_id_t;
struct qemu_info_t;
struct qemu_plugin_tb;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void *userdata);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb *tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void *userdata);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

#define SLOTS 1024

static struct {
  uint64_t count;
  char pad[64 - sizeof(uint64_t)];
} slots[SLOTS] __attribute__((aligned(64)));
static uint64_t beyond; /* the vCPUs past the slots, atomically */
static char out[4096];

static void on_block(unsigned int vcpu_index, void *instructions) {
  if (vcpu_index < SLOTS)
    slots[vcpu_index].count += (uintptr_t)instructions;
  else
    __atomic_fetch_add(&beyond, (uintptr_t)instructions, __ATOMIC_RELAXED);
}

static void on_translation(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
  (void)id;
  qemu_plugin_register_vcpu_tb_exec_cb(tb, on_block, QEMU_PLUGIN_CB_NO_REGS,
                                       (void *)(uintptr_t)qemu_plugin_tb_n_insns(tb));
}

static void write_count(qemu_plugin_id_t id, void *userdata) {
  (void)id;
  (void)userdata;
  uint64_t total = __atomic_load_n(&beyond, __ATOMIC_RELAXED);
  for (int i = 0; i < SLOTS; i++)
    total += __atomic_load_n(&slots[i].count, __ATOMIC_RELAXED);
  FILE *f = fopen(out, "w");
  if (!f)
    return;
  fprintf(f, "instructions %llu\n", (unsigned long long)total);
  fclose(f);
}

__attribute__((visibility("default"))) int
qemu_plugin_install(qemu_plugin_id_t id, const struct qemu_info_t *info, int argc, char **argv) {
  (void)info;
  for (int i = 0; i < argc; i++)
    if (strncmp(argv[i], "out=", 4) == 0 && strlen(argv[i] + 4) < sizeof out)
      strcpy(out, argv[i] + 4);
  if (!out[0]) {
    fputs("count_plugin: give the file the count goes to, as out=FILE\n", stderr);
    return 1;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translation);
  qemu_plugin_register_atexit_cb(id, write_count, NULL);
  return 0;
}
