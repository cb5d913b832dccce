// STRING, STRING_BUFFER, the temporary-buffer pool, and number printing.
#include <cstdint>

#include "lib/collection/low_level/pools.h"
#include "lib/io/print.h"
#include "lib/number/integer/integer.h"
#include "lib/number/integer/integer_64.h"
#include "lib/number/integer/uinteger_64.h"
#include "lib/program.h"
#include "lib/string/string_alias.h"
#include "lib/string/string_buffer.h"
#include "tests/support/support.h"

using namespace test_support;

namespace {

const std::string buffer_cpp = "lib/string/string_buffer.cpp";
// The two texts tell the kinds of check apart in the patterns below: a failed REQUIRE reports the
// first, a failed ASSERT the second.
const std::string require_message = "Require assertion violated.";
const std::string user_message = "User assertion violated.";

// Reads indices 0 to upper inclusive, so an upper of -1 gives the empty string.
std::string text_of(const STRING &s) {
  std::string t;
  for (INTEGER i = 0; i <= s.upper; ++i)
    t += s.storage.item(i);
  return t;
}

// Characters go in one at a time, so capacity follows the growth rule: "abc" with no room ends at
// capacity 32, while "hello" with room 8 stays at 8. Empty text adds nothing and leaves the buffer
// as create made it.
STRING_BUFFER *buffer_with(const std::string &text, INTEGER room = 0) {
  STRING_BUFFER *b = STRING_BUFFER::create(room);
  for (char c : text)
    b->add_last(c);
  return b;
}

TEST(StringBuffer, GrowsTo32FromEmptyThenDoubles) {
  STRING_BUFFER *b = STRING_BUFFER::create(0);
  EXPECT_EQ(b->capacity, 0);
  EXPECT_TRUE(b->storage.elements == nullptr);
  std::string written;
  // 65 characters are the fewest that show both doublings: the 1st takes capacity from 0 to 32,
  // the 33rd to 64 and the 65th to 128.
  for (int i = 0; i < 65; ++i) {
    char c = static_cast<char>('a' + i % 26);
    b->add_last(c);
    written += c;
    INTEGER expected = i < 32 ? 32 : i < 64 ? 64 : 128;
    ASSERT_EQ(b->capacity, expected) << "after " << i + 1 << " characters";
  }
  EXPECT_EQ(text_of(*b), written);
}

TEST(StringBuffer, TemporaryRoomTakes512ThenDoubles) {
  STRING_BUFFER *b = STRING_BUFFER::create(512);
  std::string written;
  for (int i = 0; i < 512; ++i) {
    written += static_cast<char>('0' + i % 10);
    b->add_last(written.back());
  }
  // Exactly full must not grow yet; only the 513th character doubles the room.
  EXPECT_EQ(b->capacity, 512);
  b->add_last('!');
  EXPECT_EQ(b->capacity, 1024);
  EXPECT_EQ(text_of(*b), written + "!");
}

TEST(StringBuffer, SetCapacityOnlyGrows) {
  STRING_BUFFER *empty = STRING_BUFFER::create(0);
  empty->set_capacity(0);
  EXPECT_EQ(empty->capacity, 0);
  EXPECT_TRUE(empty->storage.elements == nullptr);

  STRING_BUFFER *b = buffer_with("abc");
  CHARACTER *storage = b->storage.elements;
  // The first add_last already brought capacity to 32, so this asks for an equal size and the next
  // line for a smaller one. Both must leave the storage where it is.
  b->set_capacity(32);
  b->set_capacity(5);
  EXPECT_EQ(b->capacity, 32);
  EXPECT_EQ(b->storage.elements, storage);
  // A larger request is taken exactly, 100 and not the next doubling, and the text survives the
  // move.
  b->set_capacity(100);
  EXPECT_EQ(b->capacity, 100);
  EXPECT_EQ(text_of(*b), "abc");
}

TEST(StringBuffer, MakeEmptiesAndKeepsRoomNotAboveCapacity) {
  STRING_BUFFER *b = buffer_with("hello", 8);
  CHARACTER *storage = b->storage.elements;
  // 4 is under the capacity of 8, so only the text goes and the storage pointer stays. 9 is the
  // first size that needs more room, and becomes the capacity as given.
  b->make(4);
  EXPECT_EQ(b->upper, -1);
  EXPECT_EQ(b->storage.elements, storage);
  b->make(9);
  EXPECT_EQ(b->capacity, 9);
}

TEST(StringBuffer, PutAndSwap) {
  STRING_BUFFER *b = buffer_with("abcd");
  // The value comes before the index: "abcd" becomes "abcX", then "Xbca" after the first swap.
  // Swapping an index with itself must change nothing.
  b->put('X', 3);
  b->swap(0, 3);
  b->swap(1, 1);
  EXPECT_EQ(text_of(*b), "Xbca");
}

TEST(StringBufferDeathTest, IndicesAndSizesStopAtTheirCheck) {
  // The last valid index is 1, so 2 is the first that put must refuse. Each stopping statement
  // runs in a child process, so the buffer here is the same for all of them.
  STRING_BUFFER *b = buffer_with("ab");
  EXPECT_STOPS_WITH(
      b->put('x', 2),
      ends_at(find_step(buffer_cpp, "ASSERT(valid_index(index));", "valid_index"), user_message));
  EXPECT_STOPS_WITH(b->item(-1), ends_at(find_step("lib/string/string.cpp",
                                                   "REQUIRE(valid_index(index));", "valid_index"),
                                         require_message));
  // swap reads the old characters first, so a bad index stops at item's require check.
  EXPECT_STOPS_WITH(b->swap(0, 5), require_message);
  EXPECT_STOPS_WITH(b->make(-1), ends_at(find_step(buffer_cpp, "ASSERT(needed_capacity >= 0);",
                                                   "needed_capacity"),
                                         user_message));
  EXPECT_STOPS_WITH(
      b->set_capacity(-1),
      ends_at(find_step(buffer_cpp, "ASSERT(new_capacity >= 0);", "new_capacity"), user_message));
}

TEST(StringDeathTest, HasRefusesAnUpperBelowMinusOne) {
  // -1 is the upper of an empty text, so -2 is the nearest value has must refuse. The check has to
  // stop before the scan, as there is no storage to read.
  STRING s{-2, {nullptr}};
  EXPECT_STOPS_WITH(s.has('a'), require_message);
}

TEST(String, HasScansTheWholeText) {
  constexpr STRING_ALIAS digits("0123456789ABCDEF");
  EXPECT_TRUE(digits.has('0'));
  EXPECT_TRUE(digits.has('F'));
  EXPECT_FALSE(digits.has('G'));
  constexpr STRING_ALIAS empty("");
  // The literal's terminating null is not part of the text, so a search for it must fail.
  EXPECT_FALSE(empty.has('\0'));
  EXPECT_EQ(empty.upper, -1);
  EXPECT_EQ(output_of([&] {
              empty.print();
            }),
            "");
  EXPECT_EQ(output_of([&] {
              digits.print();
            }),
            "0123456789ABCDEF");
}

TEST(Integer64, AppendInLeavesEarlierTextAndReversesOnlyTheDigits) {
  struct {
    const char *before;
    INTEGER_64 value;
    const char *after;
  } cases[] = {
      {"", -12, "-12"},
      {"", 7, "7"},
      {"", 0, "0"},
      {"ab", -12, "ab-12"},
      {"ab", 120, "ab120"},
      {"x", 1000000007, "x1000000007"},
      {"", INT64_MAX, "9223372036854775807"},
      {"", INT64_MIN, "-9223372036854775808"},
      {"", INT64_MIN + 1, "-9223372036854775807"},
  };
  for (const auto &c : cases) {
    STRING_BUFFER *b = buffer_with(c.before);
    // The earlier text must stay out of the reversal: 120 after "ab" is first "ab021", and
    // reversing from index 0 would give "120ba" in place of "ab120". INT64_MIN is listed because
    // its magnitude does not fit in a signed 64-bit value.
    integer_64::append_in(c.value, *b);
    EXPECT_EQ(text_of(*b), c.after) << c.value;
  }
}

TEST(Integer, PrintWritesDecimal) {
  struct {
    INTEGER value;
    const char *text;
  } cases[] = {{0, "0"}, {-5, "-5"}, {120, "120"}, {10, "10"}, {INT64_MAX, "9223372036854775807"}};
  for (const auto &c : cases)
    EXPECT_EQ(output_of([&] {
                integer::print(c.value);
              }),
              c.text);
}

TEST(IntegerDeathTest, PrintOfTheMinimumStopsInPrintPositif) {
  // Both calls below stop at this one check. Only the first goes through print, so only its
  // pattern expects a minus sign ahead of the dump.
  step check = find_step("lib/number/integer/integer.cpp", "REQUIRE(value >= 0);", "value");
  // The sign is out before the magnitude, whose negation is itself, is refused.
  EXPECT_STOPS_WITH(integer::print(INT64_MIN), "-\n============== BOTTOM ==============\n(.|\n)*" +
                                                   ends_at(check, require_message));
  EXPECT_STOPS_WITH(integer::print_positif(-1), ends_at(check, require_message));
}

TEST(Integer, HexadecimalDigits) {
  std::string digits;
  for (INTEGER v = 0; v < 16; ++v)
    digits += integer::hexadecimal_digit(v);
  EXPECT_EQ(digits, "0123456789ABCDEF");
}

// The digit's own check: no caller passes a value outside 0..15 (print_hexa passes v & 15), so
// only such a value given directly makes a digit the check does not find in the sixteen.
TEST(IntegerDeathTest, HexadecimalDigitOfAValueOutsideTheSixteenStopsAtItsEnsureCheck) {
  step check = find_step_in("lib/number/integer/integer.cpp", "integer::hexadecimal_digit(",
                            "ENSURE(hexadecimal_digits.has(result));", "hexadecimal_digits");
  // 16 and -1 lie just outside the two ends of the range, 22 and -48 further out.
  for (INTEGER value : {16, 22, -1, -48})
    EXPECT_STOPS_WITH(integer::hexadecimal_digit(value),
                      ends_at(check, "Ensure assertion violated."))
        << value;
}

// Zeros inside or at the end of a number must stay, as in 16 and 0x4000000000000001; zero itself
// still prints one digit.
TEST(Uinteger64, PrintHexaWritesUpperCaseWithoutLeadingZeros) {
  struct {
    UINTEGER_64 value;
    const char *text;
  } cases[] = {{0, "0"},
               {255, "FF"},
               {16, "10"},
               {10, "A"},
               {0x4000000000000001, "4000000000000001"},
               {UINT64_MAX, "FFFFFFFFFFFFFFFF"}};
  for (const auto &c : cases)
    EXPECT_EQ(output_of([&] {
                uinteger_64::print_hexa(c.value);
              }),
              c.text);
}

// A value printed through PRINT, as INTZ is.
struct Printed : PRINT<Printed> {
  INTEGER_64 value;
  explicit Printed(INTEGER_64 v) : value(v) {
  }
  // The printed type supplies only this; print and println come from the base, which is given the
  // derived type as its template argument.
  void append_in(STRING_BUFFER &b) const {
    integer_64::append_in(value, b);
  }
};

TEST(Print, FirstPrintMakesOneBufferAndLaterPrintsReuseIt) {
  start_pools();
  // Buffers left by earlier tests would hide whether the first print makes one, so the pool is
  // emptied first.
  while (!stack_tmp.is_empty())
    stack_tmp.pop();
  EXPECT_EQ(output_of([] {
              Printed(-12).println();
            }),
            "-12\n");
  // Fatal on failure, because last() below needs an element. A count of one also shows that
  // println gave its buffer back.
  ASSERT_EQ(stack_tmp.count(), 1);
  STRING_BUFFER *lent = stack_tmp.last();
  EXPECT_EQ(lent->capacity, 512);
  EXPECT_EQ(output_of([] {
              Printed(0).println();
            }),
            "0\n");
  EXPECT_EQ(output_of([] {
              Printed(7).print();
            }),
            "7");
  EXPECT_EQ(stack_tmp.count(), 1);
  EXPECT_EQ(stack_tmp.last(), lent);
  EXPECT_EQ(text_of(*lent), "7"); // the text stays until the next clear
}

TEST(PrintDeathTest, AnEmptyReferenceInThePoolIsAMissingObject) {
  // This runs in the test process itself, not in the child, so the null reference stays in the
  // pool afterwards. GoogleTest runs suites named with DeathTest first, so a later test that
  // prints must empty the pool, as the Print test does.
  stack_tmp.add_last(nullptr);
  EXPECT_STOPS_WITH(
      Printed(1).print(),
      ends_at(find_step("lib/string/string.cpp", "NOT_NULL(taken)", "taken"), "Call on NULL"));
}

} // namespace
