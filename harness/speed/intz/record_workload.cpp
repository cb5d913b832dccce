// A fixed amount of work for callgrind to count: `record_workload WORK ROUNDS` does ROUNDS times
//   println      print four small values
//   decimal_N    write the decimal text of an N-limb number (N = 2, 8 or 128)
//   sum_N        add two N-limb numbers
//   records      run seventeen nested routines that do nothing but keep their records
// Built with the library that counts its records, it writes on standard error how many records
// it pushed and how many position stores their steps made. The difference between two round
// counts leaves out the start-up.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harness/speed/intz/stacked_records.h"
#include "lib/collection/low_level/pools.h"
#include "lib/number/integer/intz.h"
#include "lib/number/integer/intz_big.h"
#include "lib/program.h"
#include "lib/string/string_buffer.h"
#include "runtime/zeph.h"

namespace {

INTZ_BIG *number_of(INTEGER limbs, UINTEGER_64 seed) {
  INTZ_BIG *x = INTZ_BIG::init_size(limbs);
  for (INTEGER i = 0; i < limbs; ++i)
    x->data.elements[i] = seed * (2 * i + 1) + 0x9E3779B97F4A7C15;
  return x;
}

void println_small(int rounds) {
  INTZ values[] = {INTZ{{}, 12}, INTZ{{}, 7}, INTZ{{}, 4611686018427387903}, INTZ{{}, 1000000}};
  for (int round = 0; round < rounds; ++round)
    for (const INTZ &v : values)
      v.println();
}

void decimal(INTEGER limbs, int rounds) {
  INTZ_BIG *x = number_of(limbs, 3);
  STRING_BUFFER *b = STRING_BUFFER::create(0);
  for (int round = 0; round < rounds; ++round) {
    b->clear();
    x->append_in(*b, 10);
  }
}

void sum(INTEGER limbs, int rounds) {
  INTZ_BIG *x = number_of(limbs, 5);
  INTZ_BIG *y = number_of(limbs, 7);
  for (int round = 0; round < rounds; ++round)
    (*x + *y)->free();
}

void records(int rounds) {
  INTEGER x = 0;
  for (int round = 0; round < rounds; ++round) {
    x = stacked<stacked_records - 1>(x);
    asm volatile("" : "+r"(x)); // each round's result is used
  }
}

} // namespace

int main(int argc, char **argv) {
  FOREIGN_ENTRY;
  start_pools();
  if (argc != 3)
    return 2;
  const char *work = argv[1];
  int rounds = std::atoi(argv[2]);
  if (std::strcmp(work, "println") == 0)
    println_small(rounds);
  else if (std::strncmp(work, "decimal_", 8) == 0)
    decimal(std::atoi(work + 8), rounds);
  else if (std::strncmp(work, "sum_", 4) == 0)
    sum(std::atoi(work + 4), rounds);
  else if (std::strcmp(work, "records") == 0)
    records(rounds);
  else
    return 2;
  std::fflush(stdout);
  if (ZEPH_COUNT_RECORDS)
    std::fprintf(stderr, "%llu records, %llu position stores\n",
                 static_cast<unsigned long long>(zeph_records_pushed),
                 static_cast<unsigned long long>(zeph_position_stores));
  return 0;
}
