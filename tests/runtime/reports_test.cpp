// Every kind of report, from programs built on the traced library with each scheme of trace
// records the build offers: every report must be the same on each. The expected dumps are
// derived from the programs' sources, so an edit elsewhere changes nothing here.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/support.h"

using namespace test_support;

namespace {

const std::string contract_program = "tests/runtime/programs/contract_failure.cpp";

std::vector<std::string> schemes() {
  std::vector<std::string> names;
  std::stringstream list(TRACE_SCHEMES);
  for (std::string name; std::getline(list, name, ',');)
    names.push_back(name);
  return names;
}

// A report program as built on the scheme under test.
class Reports : public testing::TestWithParam<std::string> {
protected:
  std::string program(const std::string &name) const {
    return built_program(name + "_" + GetParam());
  }
};
using Interrupt = Reports;

TEST_P(Reports, FailedCheckDumpsDownToTheCheckThenWritesItsMessage) {
  struct {
    const char *kind;
    const char *check;
    const char *message;
  } cases[] = {
      {"require", "REQUIRE(!is(kind, \"require\")", "Require assertion violated.\n"},
      {"user", "ASSERT(!is(kind, \"user\")", "User assertion violated.\n"},
      {"ensure", "ENSURE(!is(kind, \"ensure\")", "Ensure assertion violated.\n"},
  };
  for (const auto &c : cases) {
    run_result r = run_program(program("contract_failure"), {c.kind});
    std::string expected =
        "written before\n" + bottom +
        dump_block(find_step(contract_program, "AT(outer(", "outer(")) +
        dump_block(find_step(contract_program, "AT(check(kind))", "check(kind)")) +
        dump_block(find_step(contract_program, c.check, "!is")) + top + c.message;
    EXPECT_EQ(r.out, expected) << c.kind;
    EXPECT_EQ(r.status, 1) << c.kind;
    EXPECT_EQ(r.err, "") << c.kind;
  }
}

TEST_P(Reports, PassedChecksLetTheProgramEnd) {
  run_result r = run_program(program("contract_failure"), {"none"});
  EXPECT_EQ(r.out, "written before\n");
  EXPECT_EQ(r.status, 0);
}

TEST_P(Reports, MissingObjectDumpsTheWholeChain) {
  const std::string source = "tests/runtime/programs/missing_object.cpp";
  run_result r = run_program(program("missing_object"));
  EXPECT_EQ(r.out, bottom + dump_block(find_step(source, "AT(use(nowhere))", "use(")) +
                       dump_block(find_step(source, "NOT_NULL(reference)", "reference")) + top +
                       "Call on NULL\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

TEST_P(Reports, StackPrintLeavesOutTheInnermostRecords) {
  const std::string source = "tests/runtime/programs/stack_print.cpp";
  std::string root = dump_block(find_step(source, "AT(level1(", "level1("));
  std::string level1 = dump_block(find_step(source, "AT(level2(skip))", "level2("));
  std::string level2 = dump_block(find_step(source, "AT(zeph_stack_print(skip))", "zeph_"));
  struct {
    const char *skip;
    std::string blocks;
  } cases[] = {
      {"0", root + level1 + level2},
      {"1", root + level1},
      {"2", root},
      {"3", ""}, // the whole chain
      {"9", ""}, // past the root
  };
  for (const auto &c : cases) {
    run_result r = run_program(program("stack_print"), {c.skip});
    EXPECT_EQ(r.out, bottom + c.blocks + top) << "skip " << c.skip;
    EXPECT_EQ(r.status, 0);
  }
}

// Plain C code calls the traced program back twice; each call prints through the library, so
// the C library is called from inside the callback. An interrupt the C code raises after the
// callbacks, and a check failed in the second callback, each dump the chain as it stands.
TEST_P(Reports, CallbacksFromForeignCodeLeaveTheChainWhole) {
  const std::string source = "tests/runtime/programs/foreign_callback.cpp";
  const std::string printed = "Build Small\n1\nBuild Small\n2\n";
  const std::string chain = dump_block(find_step(source, "AT(run_callbacks())", "run_")) +
                            dump_block(find_step(source, "AT(FOREIGN(call_back_twice(", "FOREIGN"));
  struct {
    const char *argument;
    std::string innermost;
    const char *message;
  } cases[] = {
      {"interrupt", "", "User interrupt.\n"},
      {"check", dump_block(find_step(source, "ASSERT(call != failing_call)", "call")),
       "User assertion violated.\n"},
  };
  for (const auto &c : cases) {
    run_result r = run_program(program("foreign_callback"), {c.argument});
    EXPECT_EQ(r.out, printed + bottom + chain + c.innermost + top + c.message) << c.argument;
    EXPECT_EQ(r.status, 1) << c.argument;
    EXPECT_EQ(r.err, "") << c.argument;
  }
}

std::string source_line(const std::string &path_without_extension, int number) {
  for (const char *extension : {".cpp", ".h"}) {
    std::ifstream file(std::string(PROJECT_SOURCE_DIR) + "/" + path_without_extension + extension);
    if (!file)
      continue;
    std::string line;
    for (int i = 0; i < number && std::getline(file, line); ++i) {
    }
    return line;
  }
  return "<no source " + path_without_extension + ">";
}

// Checks that `blocks` is a sequence of well-formed dump blocks, each naming a real source
// line with the caret drawn under its column, and returns their headers.
std::vector<std::string> check_blocks(const std::string &blocks) {
  static const std::regex header(R"(Line #(\d+) Column #(\d+) in [A-Z0-9_]+ \(\.\.\./([^)]+)\)\.)");
  std::istringstream in(blocks);
  std::vector<std::string> headers;
  std::string head, text, caret;
  while (std::getline(in, head)) {
    std::smatch m;
    if (!std::regex_match(head, m, header)) {
      ADD_FAILURE() << "not a block header: " << head;
      break;
    }
    std::getline(in, text);
    std::getline(in, caret);
    int line = std::stoi(m[1]);
    size_t column = std::stoul(m[2]);
    EXPECT_EQ(text, source_line(m[3], line)) << head;
    std::string expected_caret;
    for (size_t i = 0; i < column; ++i)
      expected_caret += i < text.size() && text[i] == '\t' ? '\t' : ' ';
    EXPECT_EQ(caret, expected_caret + "^") << head;
    headers.push_back(head);
  }
  return headers;
}

// The output of the interrupted loop: what it wrote before, then the report.
void check_interrupted(const run_result &r) {
  ASSERT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err, "ready\n");
  size_t dump_start = r.out.find(bottom);
  ASSERT_NE(dump_start, std::string::npos) << r.out;
  std::string before = r.out.substr(0, dump_start);
  std::string written;
  for (int i = 0; written.size() <= before.size(); ++i)
    written += "Build Small\n" + std::to_string(i) + "\n";
  EXPECT_EQ(before, written.substr(0, before.size())) << "output lost or reordered";
  const std::string end = top + "User interrupt.\n";
  ASSERT_GE(r.out.size(), dump_start + bottom.size() + end.size());
  ASSERT_EQ(r.out.substr(r.out.size() - end.size()), end) << r.out.substr(dump_start);
  std::string blocks = r.out.substr(dump_start + bottom.size(),
                                    r.out.size() - end.size() - dump_start - bottom.size());
  std::vector<std::string> headers = check_blocks(blocks);
  const std::string program = "tests/runtime/programs/interrupt_loop.cpp";
  step root = find_step(program, "AT(count_for_ever())", "count_for_ever");
  ASSERT_GE(headers.size(), 2u);
  EXPECT_EQ(headers[0] + "\n", dump_block(root).substr(0, headers[0].size() + 1));
  EXPECT_NE(headers[1].find("INTERRUPT_LOOP"), std::string::npos) << headers[1];
  // An interrupt held until a byte is written is reported where it found the program.
  const std::string &innermost = headers.back();
  if (innermost.find("SYSTEM_IO") != std::string::npos) {
    step write = find_step("runtime/system_io.cpp", "AT(platform::fputc(", "platform::");
    EXPECT_EQ(innermost + "\n", dump_block(write).substr(0, innermost.size() + 1));
  }
}

void interrupt_after(int pid, std::chrono::microseconds delay) {
  std::this_thread::sleep_for(delay);
  kill(pid, SIGINT);
}

TEST_P(Interrupt, DumpsTheChainFromTheRootAndEnds) {
  run_result r = run_program(program("interrupt_loop"), {},
                             {"ready\n",
                              [](int pid) {
                                interrupt_after(pid, std::chrono::milliseconds(50));
                              },
                              {}});
  check_interrupted(r);
}

// Interrupts land anywhere: inside a write, in a push, in the middle of a line. Every report
// must be whole, follow everything written before it, and end the process.
TEST_P(Interrupt, AtRandomMomentsEveryReportIsWellFormed) {
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> microseconds(0, 20000);
  for (int run = 0; run < 40; ++run) {
    std::chrono::microseconds delay(microseconds(random));
    run_result r = run_program(program("interrupt_loop"), {},
                               {"ready\n",
                                [delay](int pid) {
                                  interrupt_after(pid, delay);
                                },
                                {}});
    SCOPED_TRACE("run " + std::to_string(run) + ", delay " + std::to_string(delay.count()));
    check_interrupted(r);
    if (HasFatalFailure() || HasNonfatalFailure())
      break;
  }
}

// Interrupts at chosen moments, raised from inside the C library by a preloaded library, or by
// a program at a store it stops (programs/in_loops.cpp): the whole dump is known, block by
// block, from the sources. A byte's interrupt is held until the byte is written; one in malloc
// or strcmp is reported at once, from the chain the traced code left for the foreign call.
struct chain_case {
  const char *what;
  const char *program;
  std::vector<std::string> arguments;
  std::string setting; // for the preloaded library; none when the program stops itself
  std::string before;  // standard output before the dump
  std::vector<step> chain;
};

const std::string zcheck_output =
    "Build Small\nAffect ok\nBuild Small\nSmall.\n-----\nSmall.\nBuild Small\n-12\n";

std::vector<chain_case> chain_cases() {
  const std::string zcheck = "zcheck/main.cpp";
  const std::string nested = "tests/runtime/programs/nested_print.cpp";
  const std::string intz = "lib/number/integer/intz.cpp";
  const std::string print = "lib/io/print.h";
  const std::string string = "lib/string/string.cpp";
  // A character of a STRING written out: the routine, its loop body, and the write.
  const std::vector<step> string_print = {
      find_step(string, "for (INTEGER i = 0; i <= upper; ++i) {", "for"),
      find_step(string, "AT(STDOUT::put_character(storage.elements[i]));", "STDOUT"),
      find_step("lib/io/stdout.cpp", "AT(print_char(ch));", "print_char"),
      find_step("runtime/system_io.cpp", "AT(platform::fputc(byte));", "platform"),
  };
  // PRINT println, down to the block that prints the temporary buffer.
  const std::vector<step> println = {
      find_step(print, "AT(print());", "print()"),
      find_step(print, "AT(STRING::tmp(", "STRING::tmp"),
      find_step(string, "AT(block.run(block.data, *t));", "block.run"),
  };
  const step print_buffer = find_step(print, "AT(t.print());", "t.print");
  const step zcheck_root = find_step(zcheck, "AT(MAIN::main());", "MAIN::main");
  const step statement_7 = find_step(zcheck, "AT((a + b).println());", "(a + b)");
  auto join = [](std::vector<std::vector<step>> parts) {
    std::vector<step> all;
    for (auto &part : parts)
      all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const step build_small = find_step(intz, "AT(build_small.print());", "build_small");
  // A routine inside its loop is positioned at the loop; the loop's body keeps its own record.
  const std::string loops = "tests/runtime/programs/in_loops.cpp";
  const std::string native_array = "lib/collection/low_level/native_array.h";
  const std::string intx_big = "lib/number/low_level/intx_big.cpp";
  const std::vector<step> array_put = {
      find_step(native_array, "AT(force_put(element, index));", "force_put"),
      find_step_in(native_array, "NATIVE_ARRAY<V>::force_put(", "REQUIRE(index >= 0);", "index"),
  };
  // zcheck's start-up: the root record alone while the handler is installed, then at the
  // initialisation of free_div while it is made, then at the test routine (the first byte).
  const step free_div = find_step(zcheck, "AT(free_div = ", "free_div");
  const std::string array = "lib/collection/array.h";
  return {
      {"zcheck's start-up, once the SIGINT handler is in place",
       "zcheck",
       {},
       "INTERRUPT_AT_SIGACTION=1",
       "",
       {find_step(zcheck, "ROOT;", "ROOT")}},
      {"zcheck's start-up, in the allocation of free_div",
       "zcheck",
       {},
       "INTERRUPT_AT_MALLOC_SIZE=24",
       "",
       {free_div, find_step(array, "ARRAY *result = AT(clone(prototype));", "clone"),
        find_step("lib/collection/low_level/clone.h", "AT(platform::malloc(sizeof(T)));",
                  "platform")}},
      {"zcheck's start-up, in the allocation of free_div's storage",
       "zcheck",
       {},
       "INTERRUPT_AT_MALLOC_SIZE=16",
       "",
       {free_div, find_step(array, "AT(result->with_capacity(new_count));", "result->"),
        find_step(array, "storage = AT(NATIVE_ARRAY<V>::create(needed_capacity));", "NATIVE_ARRAY"),
        find_step(native_array, "NATIVE_ARRAY result = AT(calloc_intern(nb_elements));",
                  "calloc_intern"),
        find_step(native_array, "void *block = AT(bytes == 0 ? nullptr : platform::malloc(bytes));",
                  "bytes == 0")}},
      {"the digit loop of INTEGER_64 append_in",
       "in_loops",
       {"text"},
       "",
       "",
       join({{find_step(loops, "AT(text());", "text"),
              find_step(loops, "AT(integer_64::append_in(4321, *b));", "integer_64"),
              find_step("lib/number/integer/integer_64.cpp", "while (val != 0) {", "while"),
              find_step("lib/number/integer/integer_64.cpp", "AT(b.extend(digit));", "b.extend"),
              find_step("lib/string/string_buffer.cpp", "AT(storage.put(ch, upper));", "storage")},
             array_put})},
      {"the copying loop of add_1",
       "in_loops",
       {"limbs"},
       "",
       "",
       join({{find_step(loops, "AT(limbs());", "limbs"),
              find_step(loops, "INTZ_BIG *sum = AT(*x + *y);", "*x"),
              find_step("lib/number/integer/intz_big.cpp", "result = AT(abs_add(other));",
                        "abs_add"),
              find_step(intx_big, "UINTEGER_64 r = AT(result->add4(", "result->"),
              find_step(intx_big, "cy = AT(add_1(data + bs,", "add_1"),
              find_step_in(intx_big, "INTX_BIG::add_1(", "while (i < n) {", "while"),
              find_step_in(intx_big, "INTX_BIG::add_1(", "AT(rp.put(a, i));", "rp.put")},
             array_put})},
      {"the division passes of the decimal text, in get_str's digit loop",
       "in_loops",
       {"radix"},
       "",
       "",
       join({{find_step(loops, "AT(radix());", "radix"),
              find_step(loops, "AT(x->append_in(*b, 10));", "x->"),
              find_step("lib/number/integer/intz_big.cpp", "AT(n->append_in(sp, base));", "n->"),
              find_step("lib/number/integer/intn_big.cpp", "result = AT(tmp->native_put_in(",
                        "tmp->"),
              find_step(intx_big, "do {", "do"),
              find_step(intx_big, "UINTEGER_64 done = AT(binv->get_str(spu + sn, w));", "binv"),
              find_step("lib/number/low_level/div_inv.cpp", "while (w > 0) {", "while"),
              find_step("lib/number/low_level/div_inv.cpp", "AT(sp.put(static_cast<UINTEGER_8>(",
                        "sp.put")},
             array_put})},
      {"the limb loop of INTZ_BIG status",
       "in_loops",
       {"status"},
       "INTERRUPT_AT_BYTE=26",
       "Is big\nBig (size:2/3)= - 1",
       {find_step(loops, "AT(status());", "status"), find_step(loops, "AT(word.status());", "word"),
        find_step(intz, "AT(big->status());", "big->"),
        find_step("lib/number/integer/intz_big.cpp", "for (INTEGER i = n - 1; i >= 1; --i) {",
                  "for"),
        find_step("lib/number/integer/intz_big.cpp", "AT(uinteger_64::print_hexa(limb));",
                  "uinteger_64"),
        find_step("lib/number/integer/uinteger_64.cpp", "AT(character::print(digit));",
                  "character"),
        find_step("lib/string/character.cpp", "AT(STDOUT::put_character(ch));", "STDOUT"),
        string_print[2], string_print[3]}},
      {"zcheck's first byte",
       "zcheck",
       {},
       "INTERRUPT_AT_BYTE=1",
       "B",
       join({{zcheck_root, find_step(zcheck, "a = AT(INTZ::to_intz(-15));", "INTZ::to_intz"),
              build_small},
             string_print})},
      {"the addition of zcheck's seventh statement",
       "zcheck",
       {},
       "INTERRUPT_AT_BYTE=55",
       zcheck_output.substr(0, 55),
       join({{zcheck_root, statement_7, find_step(intz, "return AT(to_intz(self + o));", "to_intz"),
              build_small},
             string_print})},
      {"the sum's text, printed from the temporary buffer",
       "zcheck",
       {},
       "INTERRUPT_AT_BYTE=67",
       zcheck_output.substr(0, 67),
       join({{zcheck_root, statement_7}, println, {print_buffer}, string_print})},
      {"the allocation of the first temporary buffer's room",
       "zcheck",
       {},
       "INTERRUPT_AT_MALLOC_SIZE=512",
       zcheck_output.substr(0, 66),
       join({{zcheck_root, statement_7, println[0], println[1],
              find_step(string, "t = AT(STRING_BUFFER::create(512));", "STRING_BUFFER"),
              find_step("lib/string/string_buffer.cpp", "AT(result->make(needed_capacity));",
                        "result->make"),
              find_step("lib/string/string_buffer.cpp",
                        "storage = AT(NATIVE_ARRAY<CHARACTER>::create(needed_capacity));",
                        "NATIVE_ARRAY"),
              find_step(native_array, "NATIVE_ARRAY result = AT(calloc_intern(nb_elements));",
                        "calloc_intern"),
              find_step(native_array,
                        "void *block = AT(bytes == 0 ? nullptr : platform::malloc(bytes));",
                        "bytes == 0")}})},
      {"a print nested inside a print",
       "nested_print",
       {},
       "INTERRUPT_AT_BYTE=13",
       "Build Small\n4",
       join({{find_step(nested, "AT(outer.println());", "outer.println")},
             println,
             {find_step(print, "AT(static_cast<const T *>(value)->append_in(t));", "static_cast"),
              find_step(nested, "AT(inner.println());", "inner.println")},
             println,
             {print_buffer},
             string_print})},
      {"the condition of a check",
       "contract_failure",
       {"none"},
       "INTERRUPT_AT_STRCMP=1",
       "written before\n",
       {find_step(contract_program, "AT(outer(", "outer("),
        find_step(contract_program, "AT(check(kind))", "check(kind)"),
        find_step(contract_program, "REQUIRE(!is(kind, \"require\")", "!is"),
        find_step(contract_program, "REQUIRE(!is(kind, \"require\")", "!is")}},
  };
}

TEST_P(Interrupt, AtAChosenMomentTheWholeChainIsDumped) {
  if (!PRELOAD_WORKS)
    GTEST_SKIP() << "AddressSanitizer's run time must come first and owns malloc";
  for (const chain_case &c : chain_cases()) {
    run_options options;
    // ld.so splits LD_PRELOAD at blanks, which a checkout's path may hold: the library is
    // named alone and found in this test's own directory.
    options.environment = {"LD_PRELOAD=libinterrupt_at.so", "LD_LIBRARY_PATH=" + built_program("")};
    if (!c.setting.empty())
      options.environment.push_back(c.setting);
    run_result r = run_program(program(c.program), c.arguments, options);
    std::string blocks;
    for (const step &s : c.chain)
      blocks += dump_block(s);
    EXPECT_EQ(r.out, c.before + bottom + blocks + top + "User interrupt.\n") << c.what;
    EXPECT_EQ(r.status, 1) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, Reports, testing::ValuesIn(schemes()), [](const auto &info) {
  return info.param;
});
INSTANTIATE_TEST_SUITE_P(Schemes, Interrupt, testing::ValuesIn(schemes()), [](const auto &info) {
  return info.param;
});

} // namespace
