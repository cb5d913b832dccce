// Helpers for tests of the INTZ library: running traced programs, expecting stops, and
// deriving the expected trace dump from the sources themselves.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace test_support {

struct run_result {
  std::string out;
  std::string err;
  int status = -1; // exit status, or 128 + signal
};

struct run_options {
  // When set, on_ready runs (with the child's pid) once standard error has shown this text.
  const char *ready_marker = nullptr;
  std::function<void(int pid)> on_ready;
  // NAME=VALUE settings added to the environment the program gets.
  std::vector<std::string> environment;
};

// Runs a program and collects both streams.
run_result run_program(const std::string &path, const std::vector<std::string> &arguments = {},
                       const run_options &options = {});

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

// The same within one routine: the routine's definition begins at the unique line holding
// `routine` and ends at the next line that is a lone "}"; `line_snippet` must stand on exactly
// one line of it. For steps whose text recurs in other routines of the file, and to pin the
// routine a step belongs to.
step find_step_in(const std::string &path, const std::string &routine,
                  const std::string &line_snippet, const std::string &caret_at);

// The three lines a dump writes for a record positioned at `s`.
std::string dump_block(const step &s);

inline const std::string bottom = "\n============== BOTTOM ==============\n";
inline const std::string top = "================ TOP ===============\n";

// A death-test pattern: the dump ends with the record positioned at `s`, then `message`.
std::string ends_at(const step &s, const std::string &message);

// What `write` puts on standard output.
template <class F> std::string output_of(F write) {
  testing::internal::CaptureStdout();
  write();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

} // namespace test_support

// A statement that must stop the process through a contract report: exit status 1 and the
// message on standard output (sent to the death test's captured stream).
#define EXPECT_STOPS_WITH(statement, message)                                                      \
  EXPECT_EXIT(                                                                                     \
      {                                                                                            \
        dup2(2, 1);                                                                                \
        statement;                                                                                 \
      },                                                                                           \
      ::testing::ExitedWithCode(1), message)
