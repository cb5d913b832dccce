#include "hexval.h"
#include "hexval_cases.h"

#include <gtest/gtest.h>

TEST(Hexval, RangeBoundaries) {
  for (const auto &c : hexval_cases) {
    EXPECT_EQ(__libm_hexval(static_cast<char>(c.ch)), c.value) << "byte " << int(c.ch);
  }
}

// Bytes above 127 are negative chars on this host: they must still read as 128 to 255.
TEST(Hexval, EveryByte) {
  for (int ch = 0; ch < 256; ch++) {
    EXPECT_EQ(__libm_hexval(static_cast<char>(ch)), hexval_expected(static_cast<unsigned char>(ch)))
        << "byte " << ch;
  }
}
