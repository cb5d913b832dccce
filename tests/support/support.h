// Helpers for tests of the INTZ library: running traced programs, expecting stops, and
// deriving the expected trace dump from the sources themselves.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace test_support {

struct run_result {
  std::string out;
  std::string err;
  int status = -1; // exit status, or 128 + signal
};

// Runs a program and collects both streams. `before_wait` runs while the program runs (for
// sending it signals); it gets the child's pid.
run_result run_program(const std::string &path, const std::vector<std::string> &arguments = {},
                       void (*before_wait)(int pid, void *data) = nullptr, void *data = nullptr);

// The path of a built test program, from the directory of the running test binary.
std::string built_program(const std::string &name);

// A step in a source file: the unique line holding `line_snippet`, with the caret under the
// first character of `caret_at` in that line.
struct step {
  std::string prototype; // as the dump names it, e.g. "STRING (.../lib/string/string)"
  int line;
  int column;
  std::string text;
};
step find_step(const std::string &path, const std::string &line_snippet,
               const std::string &caret_at);

// The three lines a dump writes for a record positioned at `s`.
std::string dump_block(const step &s);

inline const std::string bottom = "\n============== BOTTOM ==============\n";
inline const std::string top = "================ TOP ===============\n";

// Makes the program-wide objects a program's start-up makes, without touching the streams.
void start_library();

} // namespace test_support

// A statement that must stop the process through a contract report: exit status 1 and the
// message on standard output (sent to the death test's captured stream).
#define EXPECT_STOPS_WITH(statement, message)                                                     \
  EXPECT_EXIT(                                                                                     \
      {                                                                                            \
        dup2(2, 1);                                                                                \
        statement;                                                                                 \
      },                                                                                           \
      ::testing::ExitedWithCode(1), message)
