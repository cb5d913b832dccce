// The table generator on small sources: where each record and step is shown, which steps are
// their record's first (no store of their own), which loop bodies position their routine at
// the loop again, and the sources it refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What one run of the generator gave. The markers are filled only when status is 0, so for a
// refused source only status and errors mean anything.
struct generated {
  // Stays -1 when the shell command did not exit normally, which no exit code can be mistaken for.
  int status = -1;
  std::string errors;
  // Per marker line: the shown position (line, column), whether it is its record's first, and
  // of a loop body the loop it positions its routine at each time round (line 0: none).
  struct marker {
    int line, column;
    bool first;
    int loop_line, loop_column;
  };
  // Keyed by the marker's own line in the source, not by the line it shows. One entry per line is
  // enough, since the generator refuses two markers on one line.
  std::map<int, marker> markers;
};

// A file that cannot be opened reads as empty text; nothing fails here.
std::string read(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Stands for the word no_loop in the marker_loop list. It cannot be 0, because 0 is the index of
// the first table entry.
constexpr unsigned long long no_loop = ~0ull;

// Reads the list of the first `array[] = {...}` in the text, or nothing when there is none. The
// name goes into the regular expression as it is, so it must hold no special characters. Items are
// decimal: stoull skips blanks before a number and ignores a suffix after it, but no_loop has to
// stand without blanks around it.
std::vector<unsigned long long> numbers(const std::string &text, const std::string &array) {
  std::smatch m;
  std::regex list(array + R"(\[\] = \{([^}]*)\})");
  std::vector<unsigned long long> values;
  if (!std::regex_search(text, m, list))
    return values;
  std::stringstream items(m[1].str());
  for (std::string item; std::getline(items, item, ',');)
    if (!item.empty())
      values.push_back(item == "no_loop" ? no_loop : std::stoull(item));
  return values;
}

// The text as one word of a shell command, whatever it holds.
std::string quoted(const std::string &text) {
  std::string out = "'";
  // Between single quotes the shell takes everything literally except the quote itself, so each
  // one closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the generator on one file holding `source` and reads back its tables.
generated generate(const std::string &source) {
  // A writable array, because mkdtemp puts the real name in place of the X's. Each run has a
  // directory of its own.
  char dir[] = "/tmp/generator_test.XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  std::string root = dir;
  // The temporary stream is closed at the end of this statement, so the source is complete on disk
  // before the command starts.
  std::ofstream(root + "/unit.cpp") << source;
  // The source is named relative to the directory, and the expected errors start with plain
  // unit.cpp. Standard error goes to a file so that its exact text can be compared.
  std::string command = quoted(ZEPH_TABLES) + " " + root + "/positions.h " + root +
                        "/tables.cpp -- @" + root + " unit.cpp 2>" + root + "/errors";
  generated g;
  int status = std::system(command.c_str());
  g.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  g.errors = read(root + "/errors");
  if (g.status == 0) {
    std::string header = read(root + "/positions.h");
    std::string tables = read(root + "/tables.cpp");
    // Three parallel lists: index i in each of them belongs to the same marker.
    std::vector<unsigned long long> lines = numbers(header, "marker_line");
    std::vector<unsigned long long> codes = numbers(header, "marker_code");
    std::vector<unsigned long long> loops = numbers(header, "marker_loop");
    std::vector<unsigned long long> entries;
    // Takes the packed position that begins each table row. Rows are collected in order, so a code
    // is an index into entries.
    std::regex entry(R"(\{(\d+)u, 0, )");
    for (auto it = std::sregex_iterator(tables.begin(), tables.end(), entry);
         it != std::sregex_iterator(); ++it)
      entries.push_back(std::stoull((*it)[1].str()));
    auto line_of = [&](unsigned long long code) {
      return static_cast<int>(entries.at(code) >> 17);
    };
    auto column_of = [&](unsigned long long code) {
      return static_cast<int>((entries.at(code) >> 9) & 0xFF);
    };
    // Written as i + 1 < size because size() - 1 would wrap round for a list that was not found.
    for (size_t i = 0; i + 1 < lines.size(); ++i) { // each list ends with a 0 of its own
      // The top bit of a code is the flag for a record's first step; it is masked off before the
      // rest is used as an index.
      unsigned long long code = codes[i] & ~(1ull << 63);
      bool loop = loops.at(i) != no_loop;
      g.markers[static_cast<int>(lines[i])] = {line_of(code), column_of(code),
                                               (codes[i] >> 63) != 0, loop ? line_of(loops[i]) : 0,
                                               loop ? column_of(loops[i]) : 0};
    }
  }
  std::system(("rm -rf " + root).c_str());
  return g;
}

// One expected marker. Rows for markers that position no loop leave out the last two numbers, and
// the zeros then check that none was generated.
struct shown {
  int marker_line, line, column;
  bool first;
  int loop_line = 0, loop_column = 0;
};

// Columns count from 0 and point at the first character inside a step's parentheses: in "  int x =
// AT(g());" the g is at column 13.
TEST(Generator, PlacesRecordsAndMarksTheirFirstSteps) {
  struct {
    const char *what;
    const char *source;
    std::vector<shown> markers;
  } cases[] = {
      {"a routine takes its first step, which stores nothing",
       "void f() {\n"
       "  ENTER;\n"
       "  int x = AT(g());\n"
       "  AT(h(x));\n"
       "}\n",
       {{2, 3, 13, false}, {3, 3, 13, true}, {4, 4, 5, false}}},
      {"a loop is a step of its routine, shown at its keyword; the body's steps are its own",
       "void f() {\n"
       "  ENTER;\n"
       "  LOOP;\n"
       "  for (int i = 0; i < 2; ++i) {\n"
       "    BODY;\n"
       "    AT(g(i));\n"
       "  }\n"
       "  AT(h());\n"
       "}\n",
       {{2, 4, 2, false}, {3, 4, 2, true}, {5, 6, 7, false}, {6, 6, 7, true}, {8, 8, 5, false}}},
      {"a loop after another step positions its routine at the loop",
       "void f() {\n"
       "  ENTER;\n"
       "  AT(g());\n"
       "  LOOP;\n"
       "  while (more()) {\n"
       "    BODY;\n"
       "    AT(h());\n"
       "  }\n"
       "}\n",
       {{2, 3, 5, false}, {3, 3, 5, true}, {4, 5, 2, false}, {6, 7, 7, false}, {7, 7, 7, true}}},
      {"a body without steps takes its first statement",
       "void f() {\n"
       "  ENTER;\n"
       "  REQUIRE(n >= 0);\n"
       "  LOOP;\n"
       "  do {\n"
       "    BODY;\n"
       "    --n;\n"
       "  } while (n > 0);\n"
       "}\n",
       {{2, 3, 10, false}, {3, 3, 10, true}, {4, 5, 2, false}, {6, 7, 4, false}}},
      {"a step in a loop's header runs again after others: it stores, and the body positions its "
       "routine at the loop again",
       "void f() {\n"
       "  ENTER;\n"
       "  LOOP;\n"
       "  while (AT(g()) > 0) {\n"
       "    BODY;\n"
       "    x = 1;\n"
       "  }\n"
       "  AT(h());\n"
       "}\n",
       {{2, 4, 2, false},
        {3, 4, 2, true},
        {4, 4, 12, false},
        {5, 6, 4, false, 4, 2},
        {8, 8, 5, false}}},
      {"so does a step in a do loop's condition",
       "void f() {\n"
       "  ENTER;\n"
       "  LOOP;\n"
       "  do {\n"
       "    BODY;\n"
       "    x = 1;\n"
       "  } while (AT(g()));\n"
       "}\n",
       {{2, 4, 2, false}, {3, 4, 2, true}, {5, 6, 4, false, 4, 2}, {7, 7, 14, false}}},
      {"nested loops: the inner loop is a step of the outer body",
       "void f() {\n"
       "  ENTER;\n"
       "  LOOP;\n"
       "  while (a()) {\n"
       "    BODY;\n"
       "    AT(g());\n"
       "    LOOP;\n"
       "    while (b()) {\n"
       "      BODY;\n"
       "      AT(h());\n"
       "    }\n"
       "  }\n"
       "}\n",
       {{2, 4, 2, false},
        {3, 4, 2, true},
        {5, 6, 7, false},
        {6, 6, 7, true},
        {7, 8, 4, false},
        {9, 10, 9, false},
        {10, 10, 9, true}}},
      {"the root record shows its own marker and its steps store",
       "int main() {\n"
       "  ROOT;\n"
       "  AT(run());\n"
       "}\n",
       {{2, 2, 2, false}, {3, 3, 5, false}}},
  };
  for (const auto &c : cases) {
    generated g = generate(c.source);
    // A failed run has no markers to compare, so the test stops here and prints the generator's
    // errors.
    ASSERT_EQ(g.status, 0) << c.what << ": " << g.errors;
    // Catches markers the case does not list, which the loop below would never look up.
    EXPECT_EQ(g.markers.size(), c.markers.size()) << c.what;
    for (const shown &s : c.markers) {
      auto found = g.markers.find(s.marker_line);
      ASSERT_NE(found, g.markers.end()) << c.what << ", marker line " << s.marker_line;
      EXPECT_EQ(found->second.line, s.line) << c.what << ", marker line " << s.marker_line;
      EXPECT_EQ(found->second.column, s.column) << c.what << ", marker line " << s.marker_line;
      EXPECT_EQ(found->second.first, s.first) << c.what << ", marker line " << s.marker_line;
      EXPECT_EQ(found->second.loop_line, s.loop_line)
          << c.what << ", marker line " << s.marker_line;
      EXPECT_EQ(found->second.loop_column, s.loop_column)
          << c.what << ", marker line " << s.marker_line;
    }
  }
}

// Each source breaks one rule, and the error names the line at fault.
TEST(Generator, RefusesWhatWouldMisplaceARecord) {
  struct {
    const char *what;
    const char *source;
    const char *error;
  } cases[] = {
      {"a loop body that is not a block",
       "void f() {\n  ENTER;\n  LOOP;\n  for (;;)\n    AT(g());\n}\n",
       "unit.cpp:4: error: the body of a traced loop is a block that begins with BODY;"},
      {"a loop body without its record",
       "void f() {\n  ENTER;\n  LOOP;\n  while (x) {\n    AT(g());\n  }\n}\n",
       "unit.cpp:4: error: the body of a traced loop begins with BODY;"},
      {"a do loop without its record",
       "void f() {\n  ENTER;\n  LOOP;\n  do {\n    x = 1;\n  } while (x);\n}\n",
       "unit.cpp:4: error: the body of a traced loop begins with BODY;"},
      {"a loop that is not a step", "void f() {\n  ENTER;\n  while (x) {\n    BODY;\n  }\n}\n",
       "unit.cpp:3: error: a traced loop is preceded by LOOP;"},
      {"LOOP; without its loop", "void f() {\n  ENTER;\n  LOOP;\n  AT(g());\n}\n",
       "unit.cpp:3: error: LOOP; stands right before the loop it positions its record at"},
      {"LOOP; as the branch of an if, which would leave its loop out",
       "void f() {\n  ENTER;\n  if (x) LOOP;\n  while (x) {\n    BODY;\n  }\n}\n",
       "unit.cpp:3: error: LOOP; is a statement of its own in a block"},
      {"LOOP; outside any record", "void f() {\n  LOOP;\n  while (x) {\n  }\n}\n",
       "unit.cpp:2: error: LOOP outside a traced routine (no ENTER before it)"},
      {"a step outside any record", "void f() {\n  AT(g());\n}\n",
       "unit.cpp:2: error: AT outside a traced routine (no ENTER before it)"},
      {"two markers on one line", "void f() {\n  ENTER;\n  AT(g()); AT(h());\n}\n",
       "unit.cpp:3: error: more than one trace marker on this line"},
  };
  for (const auto &c : cases) {
    generated g = generate(c.source);
    EXPECT_NE(g.status, 0) << c.what;
    // Compares the whole of standard error, so a second message after the expected one fails the
    // case too.
    EXPECT_EQ(g.errors, std::string(c.error) + "\n") << c.what;
  }
}

// The loop in sum has neither LOOP nor BODY nor a block, which would be refused after an ENTER.
TEST(Generator, LoopsOutsideTracedRoutinesAreLeftAlone) {
  generated g = generate("int sum(int n) {\n"
                         "  int s = 0;\n"
                         "  for (int i = 0; i < n; ++i)\n"
                         "    s += i;\n"
                         "  return s;\n"
                         "}\n"
                         "void f() {\n"
                         "  ENTER;\n"
                         "  AT(g());\n"
                         "}\n");
  EXPECT_EQ(g.status, 0) << g.errors;
  // The ENTER and the AT of f; sum adds none.
  EXPECT_EQ(g.markers.size(), 2u);
}

} // namespace
