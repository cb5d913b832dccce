// Build-time generator of the trace tables.
//
//   zeph_tables HEADER [SOURCE] -- @ROOT FILE... [@ROOT FILE...]
//
// Reads every FILE (a path relative to the ROOT before it), finds its trace markers and
// writes:
//   HEADER  the marker table that the ENTER/AT/check macros look up at compile time;
//   SOURCE  the definitions of `__src` (one entry per distinct position) and `trace`
//           (one text per prototype), when given.
//
// Marker rules, which decide the line and column a dump shows:
//   AT(expr), REQUIRE(c), ASSERT(c), ENSURE(c), NOT_NULL(ref)
//       a step; its column is the first character of the argument, which must start on
//       the marker's line.
//   LOOP;
//       a loop as a step of its routine (each time round it runs the body, which keeps a
//       record of its own): a statement right before the loop, shown at the loop's keyword
//       (for, while, do). Every loop of a traced routine has one.
//   ENTER
//       a routine entry; it takes the position of the routine's first step in the text,
//       or, in a routine without steps, of the first statement after the marker.
//   BODY
//       a loop body's entry, the first statement of the body's block: the body keeps a record
//       of its own, positioned like a routine's. Every loop of a traced routine has one.
//       When the loop's header holds steps, the body first positions its routine's record at
//       the loop again.
//   ROOT
//       the program's root record; its column is the marker's own first character.
// A step belongs to the record of the innermost ENTER, BODY or ROOT whose block holds it. The
// first step of a record is marked as such: the record already holds its position.
// A line holds at most one marker, because the macros find their entry by file and line; a
// step written over several lines is found under each of them.
// Each file is one prototype, named by its upper-case stem; a stem may hold markers in one
// file only. The tables are deterministic: files are taken in the order given, so a program's
// tables extend its library's tables without changing a code the library was compiled with.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string &where, const std::string &what) {
  std::fprintf(stderr, "%s: error: %s\n", where.c_str(), what.c_str());
  std::exit(1);
}

struct position {
  int line;   // 1-based
  int column; // 0-based, into the line text
  bool operator<(const position &o) const {
    return line != o.line ? line < o.line : column < o.column;
  }
};

struct marker {
  int line;       // the key the macros use
  position shown; // where the dump puts it
  bool first;     // the first own step of its record, which already holds its position
  position loop;  // of a loop body's record whose loop header holds steps: the loop, at which
                  // the body positions its routine's record each time round; else line -1
};

struct source_file {
  std::string path; // relative to the root
  std::vector<std::string> lines;
  std::vector<marker> markers;
  int prototype = -1;
};

// The whole file, or false when it cannot be read.
bool read_file(const std::string &path, std::string &text) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    text.append(buf, n);
  std::fclose(f);
  return true;
}

std::vector<std::string> read_lines(const std::string &full_path, const std::string &where) {
  std::string text;
  if (!read_file(full_path, text))
    fail(where, "cannot read " + full_path);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool is_ident(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The source as a stream of characters with comments, literals and preprocessor lines blanked
// out, so that markers are found only in code.
std::vector<std::string> code_only(const std::vector<std::string> &lines) {
  std::vector<std::string> out = lines;
  bool in_block_comment = false;
  bool in_directive = false;
  for (auto &line : out) {
    size_t i = 0;
    if (!in_block_comment && !in_directive) {
      size_t first = line.find_first_not_of(" \t");
      if (first != std::string::npos && line[first] == '#')
        in_directive = true;
    }
    if (in_directive) {
      bool continued = !line.empty() && line.back() == '\\';
      line.assign(line.size(), ' ');
      in_directive = continued;
      continue;
    }
    while (i < line.size()) {
      if (in_block_comment) {
        if (line.compare(i, 2, "*/") == 0) {
          line[i] = line[i + 1] = ' ';
          i += 2;
          in_block_comment = false;
        } else {
          line[i++] = ' ';
        }
        continue;
      }
      if (line.compare(i, 2, "//") == 0) {
        for (; i < line.size(); ++i)
          line[i] = ' ';
        break;
      }
      if (line.compare(i, 2, "/*") == 0) {
        line[i] = line[i + 1] = ' ';
        i += 2;
        in_block_comment = true;
        continue;
      }
      if (line[i] == '"' || line[i] == '\'') {
        char quote = line[i++];
        while (i < line.size() && line[i] != quote) {
          if (line[i] == '\\' && i + 1 < line.size())
            line[i++] = ' ';
          line[i++] = ' ';
        }
        ++i; // the closing quote stays, so "x" reads as an operand
        continue;
      }
      ++i;
    }
  }
  return out;
}

const std::set<std::string> step_markers = {"AT", "REQUIRE", "ASSERT", "ENSURE", "NOT_NULL"};
const std::set<std::string> record_markers = {"ENTER", "ROOT", "BODY"};

// Position of the first non-blank character at or after (line, col), or {-1,-1}.
position next_char(const std::vector<std::string> &code, int line, size_t col) {
  for (size_t l = line; l < code.size(); ++l, col = 0) {
    size_t c = code[l].find_first_not_of(" \t", col);
    if (c != std::string::npos)
      return {static_cast<int>(l), static_cast<int>(c)};
  }
  return {-1, -1};
}

// Position of the last non-blank character before (line, col), or {-1,-1}.
position previous_char(const std::vector<std::string> &code, int line, int col) {
  for (int l = line; l >= 0; --l) {
    int c = l == line ? col - 1 : static_cast<int>(code[l].size()) - 1;
    for (; c >= 0; --c)
      if (code[l][c] != ' ' && code[l][c] != '\t')
        return {l, c};
  }
  return {-1, -1};
}

// The parenthesis that closes the one at `open`.
position closing_paren(const std::vector<std::string> &code, position open,
                       const std::string &where) {
  int depth = 0;
  for (size_t l = open.line; l < code.size(); ++l) {
    for (size_t c = (static_cast<int>(l) == open.line ? open.column : 0); c < code[l].size(); ++c) {
      if (code[l][c] == '(')
        ++depth;
      else if (code[l][c] == ')' && --depth == 0)
        return {static_cast<int>(l), static_cast<int>(c)};
    }
  }
  fail(where, "unbalanced parentheses");
}

std::string word_at(const std::vector<std::string> &code, position p) {
  if (p.line < 0)
    return "";
  size_t e = p.column;
  while (e < code[p.line].size() && is_ident(code[p.line][e]))
    ++e;
  return code[p.line].substr(p.column, e - p.column);
}

// Each record marker (ENTER, ROOT, BODY) opens a record that lasts to the end of the block
// holding it; a step belongs to the innermost record open where it stands. A record takes the
// position of its first own step in the text, or of its first statement when it has none
// (ROOT: the marker itself). Its first own step needs no store of its own, since the record
// already holds that position, unless it stands in a loop's header, which runs again after
// other steps. Within a record every loop is a step, LOOP; right before it, and its body is a
// block that opens with its own record:
//   LOOP; for (...) { BODY; ... }   LOOP; while (...) { BODY; ... }
//   LOOP; do { BODY; ... } while (...);
// A loop whose header holds steps leaves its record positioned at one of them: its body's
// record positions it at the loop again before it is pushed, each time round.
void scan(source_file &file) {
  const auto code = code_only(file.lines);
  struct found {
    std::string name;
    position at;       // 0-based line, column of the marker name
    position argument; // first character of the argument, the loop's keyword (LOOP), or what
                       // follows the entry
    // Of the closing parenthesis. Compilers disagree on which line __LINE__ names inside a
    // macro invocation that spans lines (GCC: the macro name's, clang: the closing
    // parenthesis's), so a step is found under every line it spans.
    int last_line;
    int first_step = -1;   // of a record: its first own step
    bool first = false;    // of a step: it is its record's first
    position loop{-1, -1}; // of a loop body's record: the loop to position its routine at
  };
  struct open_record {
    int marker;
    int depth;
  };
  struct loop {
    position keyword;
    position header_open{-1, -1}, header_close{-1, -1}; // do loops: the condition after the body
    position body{-1, -1};                              // its BODY marker
  };
  std::vector<found> all;
  std::vector<open_record> records;
  std::vector<loop> loops;
  std::vector<std::pair<int, size_t>> open_do_loops; // (depth, index into loops)
  std::set<position> announced;                      // loop keywords that follow a LOOP;
  int depth = 0;
  auto in_header = [](const loop &h, position p) {
    return h.header_open.line >= 0 && !(p < h.header_open) && !(h.header_close < p);
  };
  auto in_loop_header = [&](position p) {
    for (auto &h : loops)
      if (in_header(h, p))
        return true;
    return false;
  };
  // A loop of a traced routine: LOOP; before it, and its body opening with BODY.
  auto check_loop = [&](const std::string &word, position at, size_t end,
                        const std::string &where) {
    loop found_loop{at};
    if (word != "do") {
      position open = next_char(code, at.line, end);
      if (open.line < 0 || code[open.line][open.column] != '(')
        return;
      position close = closing_paren(code, open, where);
      position after = next_char(code, close.line, close.column + 1);
      if (word == "while" && after.line >= 0 && code[after.line][after.column] == ';') {
        position before = previous_char(code, at.line, at.column);
        if (before.line >= 0 && code[before.line][before.column] == '}') {
          // The condition of a do loop, at the depth of its do.
          if (!open_do_loops.empty() && open_do_loops.back().first == depth) {
            loops[open_do_loops.back().second].header_open = open;
            loops[open_do_loops.back().second].header_close = close;
            open_do_loops.pop_back();
          }
          return;
        }
      }
      found_loop.header_open = open;
      found_loop.header_close = close;
    }
    if (!announced.count(at))
      fail(where, "a traced loop is preceded by LOOP;");
    position body = word == "do" ? next_char(code, at.line, end)
                                 : next_char(code, found_loop.header_close.line,
                                             found_loop.header_close.column + 1);
    if (body.line < 0 || code[body.line][body.column] != '{')
      fail(where, "the body of a traced loop is a block that begins with BODY;");
    position first = next_char(code, body.line, body.column + 1);
    position semi = next_char(code, first.line, first.column + 4);
    if (word_at(code, first) != "BODY" || semi.line < 0 || code[semi.line][semi.column] != ';')
      fail(where, "the body of a traced loop begins with BODY;");
    found_loop.body = first;
    if (word == "do")
      open_do_loops.push_back({depth, loops.size()});
    loops.push_back(found_loop);
  };
  // Adds a step to its record, marked when it is the record's first.
  auto add_step = [&](found step) {
    found &owner = all[records.back().marker];
    if (owner.first_step < 0) {
      owner.first_step = static_cast<int>(all.size());
      step.first = owner.name != "ROOT" && !in_loop_header(step.at);
    }
    all.push_back(step);
  };
  for (size_t l = 0; l < code.size(); ++l) {
    const std::string &s = code[l];
    for (size_t c = 0; c < s.size(); ++c) {
      if (s[c] == '{') {
        ++depth;
        continue;
      }
      if (s[c] == '}') {
        --depth;
        while (!records.empty() && records.back().depth > depth)
          records.pop_back();
        continue;
      }
      if (!is_ident(s[c]) || (c > 0 && is_ident(s[c - 1])))
        continue;
      size_t e = c;
      while (e < s.size() && is_ident(s[e]))
        ++e;
      std::string word = s.substr(c, e - c);
      bool member = c > 0 && (s[c - 1] == '.' || s[c - 1] == ':' || s[c - 1] == '>');
      std::string where = file.path + ":" + std::to_string(l + 1);
      position at{static_cast<int>(l), static_cast<int>(c)};
      if (member) {
      } else if (step_markers.count(word)) {
        position open = next_char(code, l, e);
        if (open.line == static_cast<int>(l) && code[l][open.column] == '(') {
          position arg = next_char(code, l, open.column + 1);
          if (arg.line != static_cast<int>(l))
            fail(where, word + "( must have its argument start on the same line");
          if (records.empty())
            fail(where, word + " outside a traced routine (no ENTER before it)");
          add_step({word, at, arg, closing_paren(code, open, where).line});
        }
      } else if (word == "LOOP") {
        position semi = next_char(code, l, e);
        if (semi.line == static_cast<int>(l) && code[l][semi.column] == ';') {
          if (records.empty())
            fail(where, "LOOP outside a traced routine (no ENTER before it)");
          position before = previous_char(code, at.line, at.column);
          if (before.line >= 0 &&
              std::string(";{}:").find(code[before.line][before.column]) == std::string::npos)
            fail(where, "LOOP; is a statement of its own in a block");
          position keyword = next_char(code, l, semi.column + 1);
          std::string next = word_at(code, keyword);
          if (next != "for" && next != "while" && next != "do")
            fail(where, "LOOP; stands right before the loop it positions its record at");
          announced.insert(keyword);
          add_step({word, at, keyword, static_cast<int>(l)});
        }
      } else if (record_markers.count(word)) {
        position semi = next_char(code, l, e);
        if (semi.line == static_cast<int>(l) && code[l][semi.column] == ';') {
          position after = next_char(code, l, semi.column + 1);
          records.push_back({static_cast<int>(all.size()), depth});
          all.push_back({word, at, after, static_cast<int>(l)});
        }
      } else if ((word == "for" || word == "while" || word == "do") && !records.empty()) {
        check_loop(word, at, e, where);
      }
      c = e - 1;
    }
  }
  for (const loop &h : loops) {
    bool header_steps = false;
    for (const found &m : all)
      header_steps = header_steps || (step_markers.count(m.name) && in_header(h, m.at));
    if (!header_steps)
      continue;
    for (found &m : all)
      if (m.name == "BODY" && !(m.at < h.body) && !(h.body < m.at))
        m.loop = h.keyword;
  }
  std::set<int> used_lines;
  for (const found &m : all) {
    std::string where = file.path + ":" + std::to_string(m.at.line + 1);
    for (int l = m.at.line; l <= m.last_line; ++l)
      if (!used_lines.insert(l).second)
        fail(file.path + ":" + std::to_string(l + 1), "more than one trace marker on this line");
    position shown;
    if (m.name == "ROOT") {
      shown = m.at;
    } else if (record_markers.count(m.name)) {
      if (m.first_step >= 0)
        shown = all[m.first_step].argument;
      else if (m.argument.line >= 0 && code[m.argument.line][m.argument.column] != '}')
        shown = m.argument; // its first statement
      else
        shown = m.at; // an empty routine
    } else {
      shown = m.argument;
    }
    if (shown.column > 255)
      fail(where, "column beyond 255");
    if (shown.line + 1 > 32767)
      fail(where, "line beyond 32767");
    position loop_shown{-1, -1};
    if (m.loop.line >= 0)
      loop_shown = {m.loop.line + 1, m.loop.column};
    for (int l = m.at.line; l <= m.last_line; ++l)
      file.markers.push_back({l + 1, {shown.line + 1, shown.column}, m.first, loop_shown});
  }
}

std::string stem_of(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  return name.substr(0, name.find('.'));
}

std::string without_extension(const std::string &path) {
  size_t slash = path.rfind('/');
  size_t dot = path.find('.', slash == std::string::npos ? 0 : slash);
  return path.substr(0, dot);
}

std::string c_literal(const std::string &s) {
  std::string out = "\"";
  for (unsigned char ch : s) {
    if (ch == '\\' || ch == '"') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch < 32 || ch >= 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", ch);
      out += buf;
    } else if (ch == '?') {
      out += "\\?"; // no trigraphs
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

void write_if_changed(const std::string &path, const std::string &text) {
  std::string old;
  if (read_file(path, old) && old == text)
    return; // keep the timestamp, so nothing recompiles needlessly
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    fail(path, "cannot write");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3)
    fail("zeph_tables", "usage: zeph_tables HEADER [SOURCE] -- @ROOT FILE...");
  std::string root;
  std::string header_path = argv[1];
  std::string source_path;
  int i = 2;
  if (std::string(argv[i]) != "--")
    source_path = argv[i++];
  if (i >= argc || std::string(argv[i]) != "--")
    fail("zeph_tables", "expected -- before the file list");
  ++i;

  std::vector<source_file> files;
  std::vector<std::string> prototype_names, prototype_paths;
  std::map<std::string, int> prototype_of_stem;
  std::set<std::string> seen;
  for (; i < argc; ++i) {
    if (argv[i][0] == '@') {
      root = argv[i] + 1;
      continue;
    }
    source_file f;
    f.path = argv[i];
    if (!seen.insert(f.path).second)
      continue;
    f.lines = read_lines(root + "/" + f.path, f.path);
    scan(f);
    if (f.markers.empty())
      continue;
    std::string stem = stem_of(f.path);
    if (prototype_of_stem.count(stem))
      fail(f.path, "prototype " + stem + " already has trace markers in " +
                       prototype_paths[prototype_of_stem[stem]]);
    prototype_of_stem[stem] = static_cast<int>(prototype_names.size());
    std::string name = stem;
    for (char &ch : name)
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    f.prototype = static_cast<int>(prototype_names.size());
    prototype_names.push_back(name);
    prototype_paths.push_back(f.path);
    files.push_back(std::move(f));
  }
  if (prototype_names.size() > 512)
    fail("zeph_tables", "more than 512 prototypes");

  // Distinct positions, in file order then text order, become the `__src` entries.
  struct entry {
    int file;
    position at;
  };
  std::vector<entry> entries;
  std::string header =
      "// Generated by zeph_tables: the trace code of every marker.\n#pragma once\n"
      "namespace zeph_positions {\n";
  std::string paths, firsts = "0", lines_text, codes_text, loops_text;
  size_t marker_count = 0;
  for (size_t fi = 0; fi < files.size(); ++fi) {
    auto &f = files[fi];
    std::map<position, size_t> code_of;
    std::set<position> distinct;
    for (auto &m : f.markers) {
      distinct.insert(m.shown);
      if (m.loop.line >= 0)
        distinct.insert(m.loop);
    }
    for (auto &p : distinct) {
      code_of[p] = entries.size();
      entries.push_back({static_cast<int>(fi), p});
    }
    std::sort(f.markers.begin(), f.markers.end(), [](const marker &a, const marker &b) {
      return a.line < b.line;
    });
    paths += "    " + c_literal(f.path) + ",\n";
    for (auto &m : f.markers) {
      lines_text += std::to_string(m.line) + ",";
      codes_text += std::to_string(code_of[m.shown] | (m.first ? 1ull << 63 : 0)) + "u,";
      loops_text += m.loop.line >= 0 ? std::to_string(code_of[m.loop]) + "u," : "no_loop,";
      ++marker_count;
    }
    firsts += "," + std::to_string(marker_count);
  }
  header += "inline constexpr int file_count = " + std::to_string(files.size()) + ";\n";
  header += "inline constexpr const char *file_paths[] = {\n" + paths + "    nullptr};\n";
  header += "inline constexpr int file_first[] = {" + firsts + "};\n";
  header += "inline constexpr unsigned marker_line[] = {" + lines_text + "0};\n";
  header += "inline constexpr unsigned long long marker_code[] = {" + codes_text + "0};\n";
  header += "inline constexpr unsigned long long no_loop = ~0ull;\n";
  header += "inline constexpr unsigned long long marker_loop[] = {" + loops_text + "0};\n";
  header += "} // namespace zeph_positions\n";
  write_if_changed(header_path, header);

  if (!source_path.empty()) {
    std::string src = "// Generated by zeph_tables: the position and prototype tables.\n"
                      "#include \"runtime/zeph.h\"\n\n";
    src += "extern \"C\" const char *const trace[] = {\n";
    for (size_t p = 0; p < prototype_names.size(); ++p)
      src +=
          "    " +
          c_literal(prototype_names[p] + " (.../" + without_extension(prototype_paths[p]) + ")") +
          ",\n";
    src += "};\n\n";
    src += "extern \"C\" const src_entry __src[] = {\n";
    for (auto &e : entries) {
      const auto &f = files[e.file];
      unsigned packed = (static_cast<unsigned>(e.at.line) << 17) |
                        (static_cast<unsigned>(e.at.column) << 9) |
                        static_cast<unsigned>(f.prototype);
      src +=
          "    {" + std::to_string(packed) + "u, 0, " + c_literal(f.lines[e.at.line - 1]) + "},\n";
    }
    src += "};\n\n";
    src += "extern \"C\" const UINTEGER_64 src_entry_count = " + std::to_string(entries.size()) +
           ";\n";
    write_if_changed(source_path, src);
  }
  return 0;
}
