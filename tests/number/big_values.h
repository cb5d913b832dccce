// Big values for the tests and the fuzz targets: limb arrays they own, records built from
// limbs or from cpp_int, snapshots, and the independent oracle (Boost's cpp_int, which shares
// no code with the library) for values and digit strings.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/number/integer/intn_big.h"
#include "lib/number/integer/intz_big.h"
#include "lib/string/string_buffer.h"

namespace number_test {

using boost::multiprecision::cpp_int;
using limbs = std::vector<uint64_t>;

inline constexpr uint64_t ones = ~uint64_t{0};
inline constexpr int bases[] = {2, 4, 8, 16, 32, 36, 62, 64, 10};

inline LIMBS view(limbs &v) {
  return LIMBS{v.data()};
}

// A record holding the given limbs (least significant first) and sign, as the library would
// build it: taken through init_size, so it may be a recycled record.
inline INTZ_BIG *big(const limbs &magnitude, bool negative = false) {
  if (magnitude.empty())
    return &INTZ_BIG::prototype;
  INTZ_BIG *r = INTZ_BIG::init_size(static_cast<INTEGER>(magnitude.size()));
  for (size_t i = 0; i < magnitude.size(); ++i)
    r->data.elements[i] = magnitude[i];
  if (negative)
    r->size = -r->size;
  return r;
}

// The limbs in use, least significant first.
inline limbs limbs_of(const INTX_BIG &x) {
  INTEGER n = x.size < 0 ? -x.size : x.size;
  return limbs(x.data.elements, x.data.elements + n);
}

struct snapshot {
  limbs magnitude;
  INTEGER size;
  INTEGER capacity;
  bool operator==(const snapshot &) const = default;
};
inline snapshot snapshot_of(const INTX_BIG &x) {
  return {limbs_of(x), x.size, x.capacity};
}

inline cpp_int to_cpp(const INTX_BIG &x) {
  cpp_int v = 0;
  limbs m = limbs_of(x);
  for (size_t i = m.size(); i-- > 0;)
    v = (v << 64) | m[i];
  return x.size < 0 ? cpp_int(-v) : v;
}

// A result as the library promises it: 0 only as the shared zero record, otherwise a non-zero
// top limb within the capacity.
inline bool normalised(const INTZ_BIG *x) {
  INTEGER n = x->size < 0 ? -x->size : x->size;
  if (n == 0)
    return x == &INTZ_BIG::prototype;
  return n <= x->capacity && x->data.elements[n - 1] != 0;
}

inline limbs limbs_of(cpp_int magnitude) {
  limbs out;
  if (magnitude < 0)
    magnitude = -magnitude;
  while (magnitude != 0) {
    out.push_back(static_cast<uint64_t>(magnitude & ones));
    magnitude >>= 64;
  }
  return out;
}

inline INTZ_BIG *big(const cpp_int &value) {
  return big(limbs_of(value), value < 0);
}

// The digits of a non-negative value, derived from cpp_int alone: repeated division by the
// largest power of the base that fits in 64 bits, each remainder expanded by plain arithmetic.
inline std::string oracle_digits(cpp_int v, int base) {
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  static const char base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const char *map = base == 64 ? base64 : digits;
  if (v == 0)
    return "0"; // in every base
  uint64_t chunk = base;
  int per_chunk = 1;
  while (chunk <= UINT64_MAX / base) {
    chunk *= base;
    ++per_chunk;
  }
  std::string reversed;
  while (v != 0) {
    cpp_int q, r;
    boost::multiprecision::divide_qr(v, cpp_int(chunk), q, r);
    uint64_t rest = static_cast<uint64_t>(r);
    for (int k = 0; k < per_chunk && (q != 0 || rest != 0); ++k) {
      reversed += map[rest % base];
      rest /= base;
    }
    v = q;
  }
  return std::string(reversed.rbegin(), reversed.rend());
}

// The signed text in a base, "-" first for a negative value.
inline std::string oracle_text(const cpp_int &v, int base) {
  return v < 0 ? "-" + oracle_digits(-v, base) : oracle_digits(v, base);
}

// A buffer the test owns, reused between conversions.
inline STRING_BUFFER &test_buffer() {
  static STRING_BUFFER *b = STRING_BUFFER::create(0);
  return *b;
}

inline std::string text_of(const STRING &s) {
  return std::string(s.storage.elements, s.storage.elements + s.count());
}

// The text INTZ_BIG append_in writes into an empty buffer.
inline std::string text_of(INTZ_BIG *x, int base) {
  STRING_BUFFER &b = test_buffer();
  b.clear();
  x->append_in(b, base);
  return text_of(b);
}

} // namespace number_test
