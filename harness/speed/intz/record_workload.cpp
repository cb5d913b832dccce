// A fixed amount of work for callgrind to count: `record_workload println|decimal|sum ROUNDS`
// prints four small values, writes the decimal text of an 8-limb number or adds two 8-limb
// numbers, ROUNDS times. Built with the library that counts its records, it writes that count
// on standard error. The difference between two round counts leaves out the start-up.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/collection/low_level/pools.h"
#include "lib/number/integer/intz.h"
#include "lib/number/integer/intz_big.h"
#include "lib/program.h"
#include "lib/string/string_buffer.h"
#include "runtime/zeph.h"

namespace {

INTZ_BIG *number_of(UINTEGER_64 seed) {
  INTZ_BIG *x = INTZ_BIG::init_size(8);
  for (INTEGER i = 0; i < 8; ++i)
    x->data.elements[i] = seed * (2 * i + 1) + 0x9E3779B97F4A7C15;
  return x;
}

void println_small(int rounds) {
  INTZ values[] = {INTZ{{}, 12}, INTZ{{}, 7}, INTZ{{}, 4611686018427387903}, INTZ{{}, 1000000}};
  for (int round = 0; round < rounds; ++round)
    for (const INTZ &v : values)
      v.println();
}

void decimal(int rounds) {
  INTZ_BIG *x = number_of(3);
  STRING_BUFFER *b = STRING_BUFFER::create(0);
  for (int round = 0; round < rounds; ++round) {
    b->clear();
    x->append_in(*b, 10);
  }
}

void sum(int rounds) {
  INTZ_BIG *x = number_of(5);
  INTZ_BIG *y = number_of(7);
  for (int round = 0; round < rounds; ++round)
    (*x + *y)->free();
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
  else if (std::strcmp(work, "decimal") == 0)
    decimal(rounds);
  else if (std::strcmp(work, "sum") == 0)
    sum(rounds);
  else
    return 2;
  std::fflush(stdout);
  if (ZEPH_COUNT_RECORDS)
    std::fprintf(stderr, "%llu records\n", static_cast<unsigned long long>(zeph_records_pushed));
  return 0;
}
