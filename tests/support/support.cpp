/*
 * Runs a test program as a child process and works out, from the sources, the dump text it should
 * print. run_program collects both output streams until they end, then turns the exit into one
 * status number. find_step and find_step_in read a source file afresh on each call and locate one
 * unique line in it; dump_block and ends_at turn the resulting step into expected text. A snippet
 * that matches no line or several fails the current test but still returns a step, so the caller
 * carries on.
 */
#include "tests/support/support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <csignal>
#include <fstream>
#include <sstream>

extern char **environ;

namespace test_support {

namespace {
constexpr size_t output_limit = size_t{64} << 20;
}

run_result run_program(const std::string &path, const std::vector<std::string> &arguments,
                       const run_options &options) {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe(out_pipe), 0);
  EXPECT_EQ(pipe(err_pipe), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  // argv and envp only borrow the characters of the caller's strings, which must stay unchanged
  // until posix_spawn returns.
  std::vector<char *> argv{const_cast<char *>(path.c_str())};
  for (auto &a : arguments)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (char **e = environ; *e != nullptr; ++e)
    envp.push_back(*e);
  for (auto &setting : options.environment)
    envp.push_back(const_cast<char *>(setting.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write ends, or read would never see the end of the output and the
  // loop below would not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);
  run_result result;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << path;
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }
  bool ready_seen = options.ready_marker == nullptr;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  bool killed = false;
  while (open_count > 0) {
    poll(fds, 2, -1);
    for (int i = 0; i < 2; ++i) {
      // poll skips a negative descriptor, which is how a finished pipe drops out. A hang-up also
      // sets revents, so the read of 0 bytes that ends a stream is reached.
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, n);
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
    // A dump of a chain with a cycle never ends: stop it rather than run out of memory.
    if (!killed && result.out.size() + result.err.size() > output_limit) {
      ADD_FAILURE() << path << " wrote more than " << output_limit << " bytes: stopped";
      kill(pid, SIGKILL);
      // Reading goes on until the pipes end; the flag keeps the failure from being reported on
      // each later pass.
      killed = true;
    }
    // The search covers all of stderr so far, so a marker split between two reads is still found.
    // The child has not been waited for yet, so its pid is still valid in the callback.
    if (!ready_seen && result.err.find(options.ready_marker) != std::string::npos) {
      ready_seen = true;
      options.on_ready(pid);
    }
  }
  int status = 0;
  // Waiting only after both pipes are drained avoids a deadlock with a child blocked on a full
  // pipe.
  waitpid(pid, &status, 0);
  // Death by a signal follows the shell's convention: SIGKILL, 9, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Looks beside the running test's executable: from /b/t/x, the name y gives /b/t/y, and an empty
// name gives the directory with its slash.
std::string built_program(const std::string &name) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir(self, n > 0 ? n : 0);
  return dir.substr(0, dir.rfind('/') + 1) + name;
}

namespace {

std::vector<std::string> source_lines(const std::string &path) {
  std::ifstream file(std::string(PROJECT_SOURCE_DIR) + "/" + path);
  EXPECT_TRUE(file.good()) << path;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(file, line))
    lines.push_back(line);
  return lines;
}

// The step on the unique line holding `line_snippet` among lines [first, last) of `lines`.
step step_among(const std::string &path, const std::vector<std::string> &lines, size_t first,
                size_t last, const std::string &line_snippet, const std::string &caret_at) {
  step found{};
  int matches = 0;
  for (size_t i = first; i < last; ++i) {
    if (lines[i].find(line_snippet) == std::string::npos)
      continue;
    ++matches;
    // Lines count from 1 but columns from 0. A missing caret_at becomes column -1, which the check
    // below reports.
    found.line = static_cast<int>(i + 1);
    found.text = lines[i];
    found.column = static_cast<int>(lines[i].find(caret_at));
  }
  EXPECT_EQ(matches, 1) << "'" << line_snippet << "' in " << path << " lines " << first + 1
                        << " to " << last;
  EXPECT_GE(found.column, 0) << "'" << caret_at << "' in line " << found.line << " of " << path;
  std::string stem = path.substr(path.rfind('/') + 1);
  std::string name = stem.substr(0, stem.find('.'));
  for (char &c : name)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // For lib/io/print.h this gives "PRINT (.../lib/io/print)".
  found.prototype = name + " (.../" + path.substr(0, path.rfind('.')) + ")";
  return found;
}

} // namespace

step find_step(const std::string &path, const std::string &line_snippet,
               const std::string &caret_at) {
  std::vector<std::string> lines = source_lines(path);
  return step_among(path, lines, 0, lines.size(), line_snippet, caret_at);
}

step find_step_in(const std::string &path, const std::string &routine,
                  const std::string &line_snippet, const std::string &caret_at) {
  std::vector<std::string> lines = source_lines(path);
  // Without a match the range stays empty, so step_among finds nothing either.
  size_t begin = lines.size();
  int matches = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(routine) != std::string::npos) {
      begin = i;
      ++matches;
    }
  }
  EXPECT_EQ(matches, 1) << "routine '" << routine << "' in " << path;
  size_t end = begin;
  // The routine ends at the first line that is exactly "}"; indented braces of inner blocks do not
  // count.
  while (end < lines.size() && lines[end] != "}")
    ++end;
  return step_among(path, lines, begin, end, line_snippet, caret_at);
}

std::string dump_block(const step &s) {
  std::ostringstream o;
  o << "Line #" << s.line << " Column #" << s.column << " in " << s.prototype << ".\n"
    << s.text << "\n";
  // Tabs are repeated as tabs, so the caret lines up with the source text at any tab width.
  for (int i = 0; i < s.column; ++i)
    o << (s.text[i] == '\t' ? '\t' : ' ');
  o << "^\n";
  return o.str();
}

// Gives a regular expression for output that ends with this block, top and the message. Special
// characters are escaped, so "a.b" becomes "a\.b"; only the end is anchored, leaving earlier
// output free.
std::string ends_at(const step &s, const std::string &message) {
  std::string pattern;
  for (char c : dump_block(s) + top + message + "\n") {
    if (std::string(".[]()*+?{}|^$\\").find(c) != std::string::npos)
      pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

} // namespace test_support
