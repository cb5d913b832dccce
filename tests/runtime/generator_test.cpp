// The table generator on small sources: where each record and step is shown, which steps are
// their record's first (no store of their own), and the sources it refuses.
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

struct generated {
  int status = -1;
  std::string errors;
  // Per marker line: the shown position (line, column) and whether it is its record's first.
  struct marker {
    int line, column;
    bool first;
  };
  std::map<int, marker> markers;
};

std::string read(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<unsigned long long> numbers(const std::string &text, const std::string &array) {
  std::smatch m;
  std::regex list(array + R"(\[\] = \{([^}]*)\})");
  std::vector<unsigned long long> values;
  if (!std::regex_search(text, m, list))
    return values;
  std::stringstream items(m[1].str());
  for (std::string item; std::getline(items, item, ',');)
    if (!item.empty())
      values.push_back(std::stoull(item));
  return values;
}

// Runs the generator on one file holding `source` and reads back its tables.
generated generate(const std::string &source) {
  char dir[] = "/tmp/generator_test.XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  std::string root = dir;
  std::ofstream(root + "/unit.cpp") << source;
  std::string command = std::string(ZEPH_TABLES) + " " + root + "/positions.h " + root +
                        "/tables.cpp -- @" + root + " unit.cpp 2>" + root + "/errors";
  generated g;
  int status = std::system(command.c_str());
  g.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  g.errors = read(root + "/errors");
  if (g.status == 0) {
    std::string header = read(root + "/positions.h");
    std::string tables = read(root + "/tables.cpp");
    std::vector<unsigned long long> lines = numbers(header, "marker_line");
    std::vector<unsigned long long> codes = numbers(header, "marker_code");
    std::vector<unsigned long long> entries;
    std::regex entry(R"(\{(\d+)u, 0, )");
    for (auto it = std::sregex_iterator(tables.begin(), tables.end(), entry);
         it != std::sregex_iterator(); ++it)
      entries.push_back(std::stoull((*it)[1].str()));
    for (size_t i = 0; i + 1 < lines.size(); ++i) { // each list ends with a 0 of its own
      unsigned long long code = codes[i] & ~(1ull << 63);
      unsigned long long packed = entries.at(code);
      g.markers[static_cast<int>(lines[i])] = {static_cast<int>(packed >> 17),
                                               static_cast<int>((packed >> 9) & 0xFF),
                                               (codes[i] >> 63) != 0};
    }
  }
  std::system(("rm -rf " + root).c_str());
  return g;
}

struct shown {
  int marker_line, line, column;
  bool first;
};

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
      {"a loop body's steps are its own; the routine takes its first own step after the loop",
       "void f() {\n"
       "  ENTER;\n"
       "  for (int i = 0; i < 2; ++i) {\n"
       "    BODY;\n"
       "    AT(g(i));\n"
       "  }\n"
       "  AT(h());\n"
       "}\n",
       {{2, 7, 5, false}, {4, 5, 7, false}, {5, 5, 7, true}, {7, 7, 5, true}}},
      {"without steps of its own a routine takes its first statement",
       "void f() {\n"
       "  ENTER;\n"
       "  while (more()) {\n"
       "    BODY;\n"
       "    AT(g());\n"
       "  }\n"
       "}\n",
       {{2, 3, 2, false}, {4, 5, 7, false}, {5, 5, 7, true}}},
      {"a body without steps takes its first statement",
       "void f() {\n"
       "  ENTER;\n"
       "  REQUIRE(n >= 0);\n"
       "  do {\n"
       "    BODY;\n"
       "    --n;\n"
       "  } while (n > 0);\n"
       "}\n",
       {{2, 3, 10, false}, {3, 3, 10, true}, {5, 6, 4, false}}},
      {"a first step in a loop's header runs again after others: it stores",
       "void f() {\n"
       "  ENTER;\n"
       "  while (AT(g()) > 0) {\n"
       "    BODY;\n"
       "    x = 1;\n"
       "  }\n"
       "  AT(h());\n"
       "}\n",
       {{2, 3, 12, false}, {3, 3, 12, false}, {4, 5, 4, false}, {7, 7, 5, false}}},
      {"the root record shows its own marker and its steps store",
       "int main() {\n"
       "  ROOT;\n"
       "  AT(run());\n"
       "}\n",
       {{2, 2, 2, false}, {3, 3, 5, false}}},
  };
  for (const auto &c : cases) {
    generated g = generate(c.source);
    ASSERT_EQ(g.status, 0) << c.what << ": " << g.errors;
    EXPECT_EQ(g.markers.size(), c.markers.size()) << c.what;
    for (const shown &s : c.markers) {
      auto found = g.markers.find(s.marker_line);
      ASSERT_NE(found, g.markers.end()) << c.what << ", marker line " << s.marker_line;
      EXPECT_EQ(found->second.line, s.line) << c.what << ", marker line " << s.marker_line;
      EXPECT_EQ(found->second.column, s.column) << c.what << ", marker line " << s.marker_line;
      EXPECT_EQ(found->second.first, s.first) << c.what << ", marker line " << s.marker_line;
    }
  }
}

TEST(Generator, RefusesWhatWouldMisplaceARecord) {
  struct {
    const char *what;
    const char *source;
    const char *error;
  } cases[] = {
      {"a loop body that is not a block", "void f() {\n  ENTER;\n  for (;;)\n    AT(g());\n}\n",
       "unit.cpp:3: error: the body of a traced loop is a block that begins with BODY;"},
      {"a loop body without its record",
       "void f() {\n  ENTER;\n  while (x) {\n    AT(g());\n  }\n}\n",
       "unit.cpp:3: error: the body of a traced loop begins with BODY;"},
      {"a do loop without its record",
       "void f() {\n  ENTER;\n  do {\n    x = 1;\n  } while (x);\n}\n",
       "unit.cpp:3: error: the body of a traced loop begins with BODY;"},
      {"a step outside any record", "void f() {\n  AT(g());\n}\n",
       "unit.cpp:2: error: AT outside a traced routine (no ENTER before it)"},
      {"two markers on one line", "void f() {\n  ENTER;\n  AT(g()); AT(h());\n}\n",
       "unit.cpp:3: error: more than one trace marker on this line"},
  };
  for (const auto &c : cases) {
    generated g = generate(c.source);
    EXPECT_NE(g.status, 0) << c.what;
    EXPECT_EQ(g.errors, std::string(c.error) + "\n") << c.what;
  }
}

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
  EXPECT_EQ(g.markers.size(), 2u);
}

} // namespace
