// libFuzzer target: arbitrary limb arrays and signs through the sums (big + big, big + machine
// integer, and INTZ words with a big operand) and the text in every base, each checked against
// Boost's cpp_int. A mismatch aborts with both values; a failed contract ends the process,
// which libFuzzer reports as well.
//
// Input: byte 0 holds the signs (bits 0 and 1) and the base (bits 2-5, an index into the nine
// accepted bases); byte 1 the limb count of a (mod 49); then a's limbs, then b's (at most 48),
// 8 bytes each, least significant first. b's low limb is also the machine-integer operand.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/collection/array.h"
#include "lib/collection/low_level/pools.h"
#include "lib/number/integer/intz.h"
#include "lib/program.h"
#include "tests/number/big_values.h"

using namespace number_test;

namespace {

constexpr size_t max_limbs = 48;

[[noreturn]] void mismatch(const char *what, const cpp_int &a, const cpp_int &b,
                           const std::string &ours, const std::string &expected) {
  std::fprintf(stderr, "%s\n  a = %s\n  b = %s\n  ours:     %s\n  expected: %s\n", what,
               a.str().c_str(), b.str().c_str(), ours.c_str(), expected.c_str());
  std::abort();
}

cpp_int read_limbs(const uint8_t *&data, size_t &size, size_t count) {
  cpp_int v = 0;
  for (size_t i = 0; i < count && size > 0; ++i) {
    uint64_t limb = 0;
    size_t n = size < 8 ? size : 8;
    std::memcpy(&limb, data, n);
    data += n;
    size -= n;
    v |= cpp_int(limb) << (64 * i);
  }
  return v;
}

// The sum's value, and a normalised record: no zero top limb, zero only as the prototype.
void check_sum(const char *what, INTZ_BIG *sum, const cpp_int &expected, const cpp_int &a,
               const cpp_int &b) {
  if (to_cpp(*sum) != expected || !normalised(sum))
    mismatch(what, a, b, to_cpp(*sum).str(), expected.str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  start_pools();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  bool a_negative = data[0] & 1, b_negative = data[0] & 2;
  int base = bases[(data[0] >> 2) % 9];
  size_t a_count = data[1] % (max_limbs + 1);
  data += 2;
  size -= 2;
  cpp_int a = read_limbs(data, size, a_count);
  cpp_int b = read_limbs(data, size, max_limbs);
  INTEGER_64 machine = static_cast<INTEGER_64>(static_cast<uint64_t>(b & ones));
  if (a_negative)
    a = -a;
  if (b_negative)
    b = -b;

  INTZ_BIG *x = big(a);
  INTZ_BIG *y = big(b);
  snapshot x_before = snapshot_of(*x), y_before = snapshot_of(*y);

  INTZ_BIG *sum = *x + *y;
  check_sum("big + big", sum, a + b, a, b);
  sum->free();
  sum = x->add_integer_64(machine);
  check_sum("big +# machine integer", sum, a + machine, a, machine);
  sum->free();

  // INTZ words: a big word with a small one, in both orders.
  INTZ word{{}, x->to_raw_intz()};
  INTZ small{{}, static_cast<UINTEGER_64>(machine) & INTZ::imsk};
  cpp_int small_value = small.to_intz_64();
  for (INTZ z : {word + small, small + word}) {
    if (!z.is_big())
      mismatch("INTZ + with a big operand gave a small word", a, small_value, "", "");
    check_sum("INTZ +", z.to_intz_bg(), a + small_value, a, small_value);
    z.to_intz_bg()->free();
  }

  std::string ours = text_of(x, base);
  std::string expected = oracle_text(a, base);
  if (ours != expected)
    mismatch(("text in base " + std::to_string(base)).c_str(), a, b, ours, expected);
  ours = text_of(y, 10);
  if (ours != b.str())
    mismatch("text in base 10", b, a, ours, b.str());

  if (!(snapshot_of(*x) == x_before) || !(snapshot_of(*y) == y_before))
    mismatch("an operand changed", a, b, "", "");
  if (free_div->count() > 2 || free_div->capacity != 2)
    mismatch("free_div holds more than two divisors", a, b, "", "");
  y->free();
  x->free();
  return 0;
}
