#include "lib/number/integer/intn_big.h"

#include "lib/collection/array.h"
#include "lib/collection/low_level/clone.h"
#include "lib/collection/low_level/pools.h"
#include "lib/number/integer/intz_big.h"
#include "lib/string/string_alias.h"
#include "lib/string/string_buffer.h"
#include "runtime/zeph.h"

namespace {

// Digit maps, indexed by digit value.
constexpr STRING_ALIAS digits("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
constexpr STRING_ALIAS base64("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");

uint32_t to_uinteger_32(INTEGER value) {
  ENTER;
  REQUIRE(value >= 0);
  REQUIRE(value <= UINT32_MAX);
  return static_cast<uint32_t>(value);
}

} // namespace

INTN_BIG *INTN_BIG::init_size(INTEGER s) {
  ENTER;
  ASSERT(s > 0);
  INTN_BIG *result;
  if (AT(free_list.is_empty())) {
    result = AT(clone(prototype));
  } else {
    INTZ_BIG *taken = AT(free_list.pop());
    result = static_cast<INTN_BIG *>(static_cast<INTX_BIG *>(taken));
  }
  AT(result->set_size(s));
  return result;
}

INTN_BIG *INTN_BIG::init_copy() const {
  ENTER;
  if (size == 0)
    return &prototype;
  INTN_BIG *result = AT(init_size(size));
  AT(result->data.copy_from(data, size - 1));
  return result;
}

// Appends the digits in one of the nine accepted bases; result the number of digits the
// conversion placed, 0 for the value 0. The digit values are written straight behind the text
// and then mapped to characters in place.
INTEGER INTN_BIG::append_in(STRING_BUFFER &sp, INTEGER base) const {
  ENTER;
  uint32_t b = AT(to_uinteger_32(base));
  ASSERT(verif_base(b));
  const STRING_ALIAS &map = base == 64 ? base64 : digits;
  if (size == 0) {
    AT(sp.add_last('0'));
    return 0;
  }
  // Room reserved once, from the estimate; the digit values go behind the text.
  INTEGER low = AT(sp.count());
  INTEGER new_cap = low + AT(sizeinbase(base));
  AT(sp.set_capacity(new_cap));
  DIGITS bytes{reinterpret_cast<UINTEGER_8 *>(sp.storage.elements)};
  DIGITS spu = AT(bytes + low);
  INTEGER result;
  INTEGER bits = AT(base_power_of_two(base));
  if (bits != 0) {
    result = AT(native_put_in(spu, bits));
  } else {
    base_info info = AT(get_base_info(base));
    INTN_BIG *tmp = AT(init_copy());
    result = AT(tmp->native_put_in(spu, base, info.exp, info.bb));
    AT(tmp->free());
  }
  // Each digit value becomes its character where it stands.
  AT(sp.set_upper(low + result - 1));
  LOOP;
  for (INTEGER i = low; i <= sp.upper; ++i) {
    BODY;
    UINTEGER_8 value = AT(spu.item(i - low));
    CHARACTER ch = AT(map.item(value));
    AT(sp.put(ch, i));
  }
  return result;
}
