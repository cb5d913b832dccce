// INTZ printing, pool traffic and bare trace records, built from this source on every build of
// the library (see CMakeLists.txt). Standard output should go to /dev/null; the results are
// read from --benchmark_out. Each benchmark function is foreign code calling traced code, and
// marks its entry.
#include <benchmark/benchmark.h>

#include "harness/speed/intz/stacked_records.h"
#include "lib/collection/low_level/pools.h"
#include "lib/number/integer/intz.h"
#include "lib/program.h"
#include "lib/string/string_buffer.h"
#include "runtime/zeph.h"

namespace {

INTZ small(INTEGER_64 x) {
  return INTZ{{}, static_cast<UINTEGER_64>(x) & INTZ::imsk};
}

void println_small(benchmark::State &state) {
  FOREIGN_ENTRY;
  start_pools();
  INTZ values[] = {small(-12), small(7), small(4611686018427387903), small(-1000000)};
  for (auto _ : state)
    for (const INTZ &v : values)
      v.println();
}
BENCHMARK(println_small);

void append_small(benchmark::State &state) {
  FOREIGN_ENTRY;
  start_pools();
  INTZ values[] = {small(-12), small(7), small(4611686018427387903), small(-1000000)};
  STRING_BUFFER *b = STRING_BUFFER::create(512);
  for (auto _ : state) {
    b->clear();
    for (const INTZ &v : values)
      v.append_in(*b);
    benchmark::DoNotOptimize(b->storage.elements);
  }
}
BENCHMARK(append_small);

void to_intz_small(benchmark::State &state) {
  FOREIGN_ENTRY;
  start_pools();
  INTEGER_64 x = 12345;
  for (auto _ : state) {
    INTZ z = INTZ::to_intz(x);
    benchmark::DoNotOptimize(z);
  }
}
BENCHMARK(to_intz_small);

void pool_add_pop(benchmark::State &state) {
  FOREIGN_ENTRY;
  start_pools();
  ARRAY<STRING_BUFFER *> pool = ARRAY<STRING_BUFFER *>::prototype;
  STRING_BUFFER *objects[4] = {};
  for (auto &o : objects)
    o = STRING_BUFFER::create(0);
  for (auto _ : state) {
    for (STRING_BUFFER *o : objects)
      pool.add_last(o);
    for (int i = 0; i < 4; ++i)
      benchmark::DoNotOptimize(pool.pop());
  }
}
BENCHMARK(pool_add_pop);

// The cost of one record where nothing else hides it (stacked_records.h).
void records(benchmark::State &state) {
  FOREIGN_ENTRY;
  INTEGER x = 0;
  for (auto _ : state) {
    x = stacked<stacked_records - 1>(x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(records);

} // namespace

BENCHMARK_MAIN();
