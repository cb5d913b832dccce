// Every kind of report, from programs built on the traced library. The expected dumps are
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

TEST(Reports, FailedCheckDumpsDownToTheCheckThenWritesItsMessage) {
  struct {
    const char *kind;
    const char *check;
    const char *message;
  } cases[] = {
      {"require", "REQUIRE(std::strcmp(kind, \"require\")", "Require assertion violated.\n"},
      {"user", "ASSERT(std::strcmp(kind, \"user\")", "User assertion violated.\n"},
      {"ensure", "ENSURE(std::strcmp(kind, \"ensure\")", "Ensure assertion violated.\n"},
  };
  for (const auto &c : cases) {
    run_result r = run_program(built_program("contract_failure"), {c.kind});
    std::string expected =
        "written before\n" + bottom +
        dump_block(find_step(contract_program, "AT(outer(", "outer(")) +
        dump_block(find_step(contract_program, "AT(check(kind))", "check(kind)")) +
        dump_block(find_step(contract_program, c.check, "std::strcmp")) + top + c.message;
    EXPECT_EQ(r.out, expected) << c.kind;
    EXPECT_EQ(r.status, 1) << c.kind;
    EXPECT_EQ(r.err, "") << c.kind;
  }
}

TEST(Reports, PassedChecksLetTheProgramEnd) {
  run_result r = run_program(built_program("contract_failure"), {"none"});
  EXPECT_EQ(r.out, "written before\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Reports, MissingObjectDumpsTheWholeChain) {
  const std::string program = "tests/runtime/programs/missing_object.cpp";
  run_result r = run_program(built_program("missing_object"));
  EXPECT_EQ(r.out, bottom + dump_block(find_step(program, "AT(use(nowhere))", "use(")) +
                       dump_block(find_step(program, "NOT_NULL(reference)", "reference")) + top +
                       "Call on NULL\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

TEST(Reports, StackPrintLeavesOutTheInnermostRecords) {
  const std::string program = "tests/runtime/programs/stack_print.cpp";
  std::string root = dump_block(find_step(program, "AT(level1(", "level1("));
  std::string level1 = dump_block(find_step(program, "AT(level2(skip))", "level2("));
  std::string level2 = dump_block(find_step(program, "AT(zeph_stack_print(skip))", "zeph_"));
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
    run_result r = run_program(built_program("stack_print"), {c.skip});
    EXPECT_EQ(r.out, bottom + c.blocks + top) << "skip " << c.skip;
    EXPECT_EQ(r.status, 0);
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

TEST(Interrupt, DumpsTheChainFromTheRootAndEnds) {
  run_result r = run_program(built_program("interrupt_loop"), {},
                             {"ready\n", [](int pid) {
                                interrupt_after(pid, std::chrono::milliseconds(50));
                              }});
  check_interrupted(r);
}

// Interrupts land anywhere: inside a write, in a push, in the middle of a line. Every report
// must be whole, follow everything written before it, and end the process.
TEST(Interrupt, AtRandomMomentsEveryReportIsWellFormed) {
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> microseconds(0, 20000);
  for (int run = 0; run < 40; ++run) {
    std::chrono::microseconds delay(microseconds(random));
    run_result r = run_program(built_program("interrupt_loop"), {}, {"ready\n", [delay](int pid) {
                                                                       interrupt_after(pid, delay);
                                                                     }});
    SCOPED_TRACE("run " + std::to_string(run) + ", delay " + std::to_string(delay.count()));
    check_interrupted(r);
    if (HasFatalFailure() || HasNonfatalFailure())
      break;
  }
}

} // namespace
