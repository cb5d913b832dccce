// Big values, their texts in every base and their sums, as the library computes them on this
// target, for differential_oracle.py to check on the build machine. Each value is written
// first as the C library prints its limbs, in hexadecimal, so that the oracle knows it
// without the library:
//   v -1f0000000000000000          a value (least significant limb last)
//   2 -11111000...                 its text in each base, the nine accepted
//   + 1e                           its sum with the value before it, in base 16
//   +# -9223372036854775808 -8...  its sum with a machine integer, in base 10
// The values are drawn from a fixed seed and shaped where carries, borrows and the padding of
// chunks go wrong; the patterns follow tests/number/differential_test.cpp.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "lib/number/integer/intz_big.h"
#include "lib/number/low_level/limb_halves.h"
#include "lib/program.h"
#include "lib/string/string_buffer.h"

namespace {

using limbs = std::vector<uint64_t>;

constexpr int bases[] = {2, 4, 8, 16, 32, 36, 62, 64, 10};

struct splitmix64 {
  uint64_t state;
  uint64_t operator()() {
    uint64_t z = (state += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  }
};

// Mostly short values, some long ones: 1 to 300 limbs.
int limb_count(splitmix64 &random) {
  const uint64_t r = random() % 100;
  if (r < 55)
    return 1 + static_cast<int>(random() % 8);
  if (r < 85)
    return 9 + static_cast<int>(random() % 56);
  return 65 + static_cast<int>(random() % 236);
}

// x := x * m + add, growing x when the product carries out; on 32-bit halves, as the library
// multiplies on targets without a 128-bit integer.
void multiply_add(limbs &x, uint64_t m, uint64_t add) {
  uint64_t carry = add;
  for (uint64_t &limb : x) {
    const two_limbs product = limb_halves::product(limb, m);
    limb = product.low + carry;
    carry = product.high + (limb < carry ? 1 : 0);
  }
  if (carry != 0)
    x.push_back(carry);
}

// x := x - 1, for a non-zero x.
void decrement(limbs &x) {
  for (uint64_t &limb : x)
    if (limb-- != 0)
      break;
}

void trim(limbs &x) {
  while (!x.empty() && x.back() == 0)
    x.pop_back();
}

// A magnitude of about n limbs, in the shape of one of eight patterns.
limbs magnitude(splitmix64 &random, int pattern, int n) {
  limbs x(n, 0);
  switch (pattern) {
  case 0: // random limbs, the top one of any width
    for (uint64_t &limb : x)
      limb = random();
    x.back() >>= random() % 64;
    x.back() |= 1;
    break;
  case 1: // all ones
    for (uint64_t &limb : x)
      limb = ~uint64_t{0};
    break;
  case 2: // a power of two, and one less
  case 3:
    x.back() = uint64_t{1} << (random() % 64);
    if (pattern == 3)
      decrement(x);
    break;
  case 4: // a power of a dividing base's chunk, plus or minus one: 10^19k, 36^12k, 62^10k
  case 5: {
    static const uint64_t chunks[] = {10000000000000000000u, 4738381338321616896u,
                                      839299365868340224u};
    const uint64_t chunk = chunks[random() % 3];
    const int k = 1 + static_cast<int>(random() % (n + 1));
    x = {1};
    for (int i = 0; i < k; ++i)
      multiply_add(x, chunk, 0);
    if (pattern == 4)
      multiply_add(x, 1, 1);
    else
      decrement(x);
    break;
  }
  case 6: // random limbs with whole zero limbs inside
    for (uint64_t &limb : x)
      limb = random() % 3 == 0 ? random() : 0;
    x.back() = random() | uint64_t{1} << 63;
    x.front() = random();
    break;
  default: // one bit in each limb
    for (uint64_t &limb : x)
      limb = uint64_t{1} << (random() % 64);
    break;
  }
  trim(x);
  return x;
}

struct value {
  limbs magnitude;
  bool negative;
};

std::vector<value> values(int count) {
  splitmix64 random{20261216};
  std::vector<value> out;
  for (int i = 0; i < count; ++i)
    out.push_back({magnitude(random, i % 8, limb_count(random)), random() % 2 == 1});
  // Around the ends of the small range and of one and two limbs: 2^62, 2^63, 2^64 and 2^128,
  // each plus -2 to 2, of either sign.
  for (int bit : {62, 63, 64, 128}) {
    for (int d = -2; d <= 2; ++d) {
      limbs x(bit / 64 + 1, 0);
      x[bit / 64] = uint64_t{1} << (bit % 64);
      for (int j = d; j < 0; ++j)
        decrement(x);
      multiply_add(x, 1, static_cast<uint64_t>(d > 0 ? d : 0));
      trim(x);
      out.push_back({x, false});
      out.push_back({x, true});
    }
  }
  return out;
}

INTZ_BIG *record_of(const value &v) {
  if (v.magnitude.empty())
    return &INTZ_BIG::prototype;
  INTZ_BIG *r = INTZ_BIG::init_size(static_cast<INTEGER>(v.magnitude.size()));
  for (size_t i = 0; i < v.magnitude.size(); ++i)
    r->data.elements[i] = v.magnitude[i];
  if (v.negative)
    r->size = -r->size;
  return r;
}

void write_value(const value &v) {
  std::fputs(v.negative ? "v -" : "v ", stdout);
  if (v.magnitude.empty())
    std::fputs("0", stdout);
  for (size_t i = v.magnitude.size(); i-- > 0;)
    std::printf(i + 1 == v.magnitude.size() ? "%llx" : "%016llx",
                static_cast<unsigned long long>(v.magnitude[i]));
  std::fputs("\n", stdout);
}

void write_text(const char *label, INTZ_BIG *x, int base) {
  static STRING_BUFFER *buffer = STRING_BUFFER::create(0);
  buffer->clear();
  x->append_in(*buffer, base);
  std::printf("%s ", label);
  std::fwrite(buffer->storage.elements, 1, static_cast<size_t>(buffer->count()), stdout);
  std::fputs("\n", stdout);
}

} // namespace

int main() {
  start_pools();
  splitmix64 random{7};
  const std::vector<value> all = values(360);
  INTZ_BIG *previous = &INTZ_BIG::prototype;
  for (const value &v : all) {
    INTZ_BIG *x = record_of(v);
    write_value(v);
    for (int base : bases) {
      char label[8];
      std::snprintf(label, sizeof label, "%d", base);
      write_text(label, x, base);
    }
    INTZ_BIG *sum = *x + *previous;
    write_text("+", sum, 16);
    sum->free();
    const auto small = static_cast<INTEGER_64>(random()) >> (random() % 64);
    char label[32];
    std::snprintf(label, sizeof label, "+# %lld", static_cast<long long>(small));
    sum = x->add_integer_64(small);
    write_text(label, sum, 10);
    sum->free();
    previous->free();
    previous = x;
  }
  return 0;
}
