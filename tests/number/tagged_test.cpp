// Big values of INTZ as the self-test shows them: the "Build" lines, the status lines of a
// record, and the decimal text of a big word.
#include "lib/number/integer/intz.h"
#include "tests/number/number_support.h"

namespace number_test {
namespace {

// Both tests need the emptied pools: a recycled record would keep its old capacity, and the status
// lines print size and capacity.
class Tagged : public EmptyPools {};

TEST_F(Tagged, StatusOfBigWords) {
  // `make` runs inside the output capture, so a "Build" line is expected where the word comes from
  // to_intz, and none where a record is wrapped by to_raw_intz.
  struct {
    const char *name;
    std::function<INTZ()> make;
    const char *output; // of making the word, then of its status
  } cases[] = {
      {"2^62",
       [] {
         // One past the largest small value, 2^62 - 1, so a record of one limb is built.
         return INTZ::to_intz(4611686018427387904);
       },
       "Build Big\nIs big\nBig (size:1/2)=4000000000000000\n"},
      {"-2^62 - 1",
       [] {
         // One below the smallest small value, -2^62; the status shows the sign apart from the
         // magnitude, 2^62 + 1 in hexadecimal.
         return INTZ::to_intz(-4611686018427387905);
       },
       "Build Big\nIs big\nBig (size:1/2)= - 4000000000000001\n"},
      {"-(2^64 + 5)",
       [] {
         // Limbs are given lowest first and shown highest first: {5, 1} is 1 * 2^64 + 5, printed
         // "1-5".
         return INTZ{{}, big(limbs{5, 1}, true)->to_raw_intz()};
       },
       "Is big\nBig (size:2/3)= - 1-5\n"},
      {"limbs with zeros",
       [] {
         // Inner and low zero limbs must still be shown, each as a single unpadded 0.
         return INTZ{{}, big(limbs{0, 0xAB, 0, 1})->to_raw_intz()};
       },
       "Is big\nBig (size:4/5)=1-0-AB-0\n"},
      {"the zero record",
       [] {
         INTZ a = INTZ{{}, big(limbs{3, 3})->to_raw_intz()};
         INTZ b = INTZ{{}, big(limbs{3, 3}, true)->to_raw_intz()};
         // Equal magnitudes of opposite sign cancel to a record of size 0, and the word stays big.
         return a + b;
       },
       "Is big\nBig (size:0/0)=0\n"},
  };
  for (const auto &c : cases) {
    SetUp(); // each case starts from an empty free_list, as the capacities show
    std::string output = test_support::output_of([&] {
      c.make().status();
    });
    EXPECT_EQ(output, c.output) << c.name;
  }
}

TEST_F(Tagged, DecimalTextOfBigWords) {
  struct {
    const char *name;
    std::function<INTZ()> make;
    const char *output;
  } cases[] = {
      {"small + small leaving the range",
       [] {
         // Named in its own statement because C++ does not fix the order in which the operands of
         // + are evaluated, and the "Build" lines must come in a known order.
         INTZ a = INTZ::to_intz(4611686018427387903);
         return a + INTZ::to_intz(1);
       },
       "Build Small\nBuild Small\nBuild Big\n4611686018427387904\n"},
      {"big + small back in the range",
       [] {
         INTZ a = INTZ::to_intz(4611686018427387904);
         return a + INTZ::to_intz(-4611686018427387904);
       },
       "Build Big\nBuild Small\n0\n"},
      {"small + big",
       [] {
         INTZ a = INTZ::to_intz(-5);
         // -5 - 2^63 is below the INT64 range, but its magnitude, 2^63 + 5, still fits one limb.
         return a + INTZ::to_intz(INT64_MIN);
       },
       "Build Small\nBuild Big\n-9223372036854775813\n"},
      {"big + big",
       [] {
         INTZ a = INTZ::to_intz(INT64_MIN);
         return a + INTZ::to_intz(INT64_MAX);
       },
       "Build Big\nBuild Big\n-1\n"},
  };
  // No SetUp between cases: this output shows no capacity, so recycled records do not matter.
  for (const auto &c : cases) {
    std::string output = test_support::output_of([&] {
      INTZ z = c.make();
      z.println();
      // Even 0 and -1 must stay big: a sum is not turned back into a small word.
      EXPECT_TRUE(z.is_big()) << c.name;
    });
    EXPECT_EQ(output, c.output) << c.name;
  }
}

// A failed check deep in a conversion dumps the chain from the program down to the check.
TEST(TaggedProgram, UnacceptedBaseDumpsDownToTheBaseCheck) {
  const std::string program = "tests/number/programs/conversion_failure.cpp";
  using test_support::dump_block;
  using test_support::find_step;
  test_support::run_result r =
      test_support::run_program(test_support::built_program("conversion_failure"));
  // The blocks run from the outermost call to the failed check. Each is found by its source text
  // and caret, so rewording one of those lines means changing it here too.
  EXPECT_EQ(r.out, test_support::bottom +
                       dump_block(find_step(program, "AT(x->append_in(*b, 3))", "x->")) +
                       dump_block(find_step("lib/number/integer/intz_big.cpp",
                                            "AT(n->append_in(sp, base))", "n->")) +
                       dump_block(find_step("lib/number/integer/intn_big.cpp",
                                            "ASSERT(verif_base(b))", "verif_base")) +
                       test_support::top + "User assertion violated.\n");
  EXPECT_EQ(r.status, 1);
}

} // namespace
} // namespace number_test
