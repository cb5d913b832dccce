// Big-integer speed against Boost's cpp_int on the same values: decimal text of 2-, 8-, 32-
// and 128-limb values, and big + big addition at the same sizes. Built twice: number_bench
// links the library as zcheck is built (traced, every contract checked), the build the goals
// are about; number_bench_untraced links it without tracing or checks.
//
// Our text goes into a reused buffer (the library writes text only through buffers), cleared
// each iteration; cpp_int's is str(). Our sum is a new record, given back to free_list each
// iteration; cpp_int's goes into a result it reuses, its fastest form (a fresh cpp_int per sum
// is measured too, for information).
#include <benchmark/benchmark.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <random>

#include "lib/collection/array.h"
#include "lib/collection/low_level/pools.h"
#include "lib/number/integer/intz_big.h"
#include "lib/program.h"
#include "lib/string/string_buffer.h"

namespace {

using boost::multiprecision::cpp_int;

// A value of exactly n limbs, the same for every run; `which` picks another one.
cpp_int value(int64_t n, int which) {
  std::mt19937_64 random(static_cast<uint64_t>(n * 16 + which));
  cpp_int v = 0;
  for (int64_t i = 0; i < n; ++i)
    v = (v << 64) | random();
  return v | (cpp_int(1) << (64 * n - 1));
}

INTZ_BIG *record(const cpp_int &v) {
  int64_t n = static_cast<int64_t>((msb(v) + 64) / 64);
  INTZ_BIG *r = INTZ_BIG::init_size(n);
  cpp_int rest = v;
  for (int64_t i = 0; i < n; ++i) {
    r->data.elements[i] = static_cast<uint64_t>(rest & ~uint64_t{0});
    rest >>= 64;
  }
  return r;
}

void decimal_ours(benchmark::State &state) {
  FOREIGN_ENTRY;
  start_pools();
  INTZ_BIG *x = record(value(state.range(0), 0));
  STRING_BUFFER *b = STRING_BUFFER::create(0);
  for (auto _ : state) {
    b->clear();
    x->append_in(*b, 10);
    benchmark::DoNotOptimize(b->storage.elements);
  }
}

void decimal_cpp_int(benchmark::State &state) {
  cpp_int x = value(state.range(0), 0);
  for (auto _ : state) {
    std::string s = x.str();
    benchmark::DoNotOptimize(s.data());
  }
}

void add_ours(benchmark::State &state) {
  FOREIGN_ENTRY;
  start_pools();
  INTZ_BIG *x = record(value(state.range(0), 0));
  INTZ_BIG *y = record(value(state.range(0), 1));
  for (auto _ : state) {
    INTZ_BIG *sum = *x + *y;
    benchmark::DoNotOptimize(sum);
    sum->free();
  }
}

void add_cpp_int(benchmark::State &state) {
  cpp_int x = value(state.range(0), 0), y = value(state.range(0), 1), sum;
  for (auto _ : state) {
    sum = x + y;
    benchmark::DoNotOptimize(sum.backend().limbs());
  }
}

void add_cpp_int_fresh(benchmark::State &state) {
  cpp_int x = value(state.range(0), 0), y = value(state.range(0), 1);
  for (auto _ : state) {
    cpp_int sum = x + y;
    benchmark::DoNotOptimize(sum.backend().limbs());
  }
}

} // namespace

// Every power of two from 1 to 256 limbs, for the chart of time against size.
BENCHMARK(decimal_ours)->RangeMultiplier(2)->Range(1, 256);
BENCHMARK(decimal_cpp_int)->RangeMultiplier(2)->Range(1, 256);
BENCHMARK(add_ours)->Arg(2)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(add_cpp_int)->Arg(2)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(add_cpp_int_fresh)->Arg(2)->Arg(8)->Arg(32)->Arg(128);

BENCHMARK_MAIN();
