// The trace dump against a position table made by hand, so that every caret rule and every
// skip count is checked apart from the generator. Records are chained by hand too. Built on
// every scheme of trace records; each test body is foreign code calling the runtime.
#include <gtest/gtest.h>

#include <string>

#include "runtime/system_io.h"
#include "runtime/zeph.h"

namespace {
#define X16 "xxxxxxxxxxxxxxxx"
constexpr const char *long_line = X16 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16 X16;
constexpr uint32_t packed(uint32_t line, uint32_t column, uint32_t prototype) {
  return line << 17 | column << 9 | prototype;
}
} // namespace

extern "C" const char *const trace[] = {"ROOTED (.../test/rooted)", "LEAF (.../a/b/leaf)"};
extern "C" const src_entry __src[] = {
    {packed(1, 0, 0), 0, "main();"},           // column 0
    {packed(32767, 5, 1), 0, "\t\tx = f(1);"}, // tabs kept, then blanks
    {packed(12, 7, 0), 0, "return;"},          // column = length: caret after the end
    {packed(300, 255, 1), 0, long_line},
};
extern "C" const UINTEGER_64 src_entry_count = 4;

namespace {

std::string dump(INTEGER skip) {
  testing::internal::CaptureStdout();
  zeph_stack_print(skip);
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

const std::string bottom = "\n============== BOTTOM ==============\n";
const std::string top = "================ TOP ===============\n";
const std::string block0 = "Line #1 Column #0 in ROOTED (.../test/rooted).\nmain();\n^\n";
const std::string block1 =
    "Line #32767 Column #5 in LEAF (.../a/b/leaf).\n\t\tx = f(1);\n\t\t   ^\n";
const std::string block2 = "Line #12 Column #7 in ROOTED (.../test/rooted).\nreturn;\n       ^\n";

// A chain root <- middle <- inner, positioned at entries 0, 1 and 2.
struct chain {
  context root{0, nullptr}, middle{1, &root}, inner{2, &middle};
  chain() {
    zeph_set_top(&inner);
  }
};

TEST(Dump, EmptyChainWritesTheTwoBanners) {
  FOREIGN_ENTRY;
  zeph_set_top(nullptr);
  EXPECT_EQ(dump(0), bottom + top);
}

TEST(Dump, WritesRootFirstAndConsumesTheChain) {
  FOREIGN_ENTRY;
  struct {
    INTEGER skip;
    std::string blocks;
  } cases[] = {
      {0, block0 + block1 + block2},
      {-3, block0 + block1 + block2}, // a negative count leaves nothing out
      {1, block0 + block1},
      {2, block0},
      {3, ""}, // exactly the length of the chain
      {40, ""},
  };
  for (const auto &c : cases) {
    chain records;
    std::string expected = bottom + c.blocks + top;
    if (c.blocks.empty())
      expected = bottom + top;
    EXPECT_EQ(dump(c.skip), expected) << "skip " << c.skip;
    EXPECT_EQ(zeph_top(), nullptr);
  }
}

TEST(Dump, LargestColumn) {
  FOREIGN_ENTRY;
  context only{3, nullptr};
  zeph_set_top(&only);
  std::string expected = bottom + "Line #300 Column #255 in LEAF (.../a/b/leaf).\n" +
                         std::string(256, 'x') + "\n" + std::string(255, ' ') + "^\n" + top;
  EXPECT_EQ(dump(0), expected);
}

TEST(Dump, PrintIntegerWritesEveryValueInDecimal) {
  FOREIGN_ENTRY;
  struct {
    INTEGER_64 n;
    const char *text;
  } cases[] = {{0, "0"},
               {-5, "-5"},
               {7, "7"},
               {10, "10"},
               {-10, "-10"},
               {9223372036854775807, "9223372036854775807"},
               {-9223372036854775807 - 1, "-9223372036854775808"}};
  for (const auto &c : cases) {
    testing::internal::CaptureStdout();
    print_integer(c.n);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
  }
}

} // namespace
