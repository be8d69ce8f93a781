// The user's guide in docs/ against the built runner and classes, so that the
// pages cannot drift from what users get.
//
// Every line in a fenced code block of docs/*.md that starts with
// "tavik-host " is a command line: it runs through /bin/sh with "tavik-host"
// replaced by the built runner, and must exit 0. The lines of one page run in
// the order they are written, in one fresh scratch folder per page (the
// working directory), so a page writes its outputs there and may use a file
// that an earlier line of the same page wrote. A line ending in a backslash
// continues on the next.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// tests/data lies two folders below the repository root.
fs::path docs_dir() { return fs::path(TAVIK_TEST_DATA).parent_path().parent_path() / "docs"; }

struct Page {
  std::string name;                // "compressors.md"
  std::vector<std::string> lines;  // the whole text
};

std::vector<Page> pages() {
  std::vector<Page> all;
  if (!fs::is_directory(docs_dir())) return all;
  for (auto& e : fs::directory_iterator(docs_dir())) {
    if (e.path().extension() != ".md") continue;
    Page p{e.path().filename().string(), {}};
    std::ifstream f(e.path());
    for (std::string line; std::getline(f, line);) p.lines.push_back(line);
    all.push_back(std::move(p));
  }
  std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.name < b.name; });
  return all;
}

struct CommandLine {
  int line;  // 1-based, where it starts
  std::string text;
};

std::string trim_left(const std::string& s) {
  size_t at = s.find_first_not_of(" \t");
  return at == std::string::npos ? "" : s.substr(at);
}

std::vector<CommandLine> command_lines(const Page& p) {
  std::vector<CommandLine> found;
  bool fenced = false;
  for (size_t i = 0; i < p.lines.size(); ++i) {
    std::string t = trim_left(p.lines[i]);
    if (t.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (!fenced || t.rfind("tavik-host ", 0) != 0) continue;
    CommandLine c{static_cast<int>(i + 1), t};
    while (!c.text.empty() && c.text.back() == '\\' && i + 1 < p.lines.size()) {
      c.text.pop_back();
      c.text += " " + trim_left(p.lines[++i]);
    }
    found.push_back(c);
  }
  return found;
}

struct Outcome {
  int code;
  std::string output;  // stdout and stderr together
};

Outcome run_in(const fs::path& dir, const std::string& command) {
  std::string cmd = "cd '" + dir.string() + "' && " + command + " 2>&1";
  Outcome r{-1, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  while (fgets(buf.data(), buf.size(), p)) r.output += buf.data();
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string with_runner(const std::string& line) {
  return std::string("'") + TAVIK_HOST_BIN + "'" + line.substr(std::string("tavik-host").size());
}

TEST(Docs, EveryCommandLineRuns) {
  auto all = pages();
  ASSERT_FALSE(all.empty()) << "no pages in " << docs_dir();
  for (auto& p : all) {
    auto commands = command_lines(p);
    if (p.name != "README.md") {
      EXPECT_FALSE(commands.empty()) << p.name << " shows no tavik-host command line";
    }
    fs::path dir = fs::temp_directory_path() / ("tavik-docs-" + std::to_string(getpid()) + "-" + p.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (auto& c : commands) {
      Outcome r = run_in(dir, with_runner(c.text));
      EXPECT_EQ(r.code, 0) << "docs/" << p.name << ":" << c.line << ": " << c.text << "\n" << r.output;
    }
    fs::remove_all(dir);
  }
}

// What --info CLASS lists: the attribute and message names.
std::vector<std::string> info_names(const std::string& cls) {
  Outcome r = run_in(fs::temp_directory_path(), std::string("'") + TAVIK_HOST_BIN + "' --info '" + cls + "'");
  std::vector<std::string> names;
  std::istringstream in(r.output);
  bool listing = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("attributes:", 0) == 0 || line.rfind("messages:", 0) == 0) {
      listing = true;
      continue;
    }
    if (line.empty() || line[0] != ' ') {
      listing = false;
      continue;
    }
    std::string word = trim_left(line);
    word = word.substr(0, word.find(' '));
    if (listing && !word.empty() && word[0] != '(') names.push_back(word);
  }
  return names;
}

// Each class the runner can load has a page whose heading names it, and that
// page names every attribute and message the class registers.
TEST(Docs, EveryClassAndItsAttributesAndMessagesAreDocumented) {
  auto all = pages();
  ASSERT_FALSE(all.empty());
  Outcome list = run_in(fs::temp_directory_path(), std::string("'") + TAVIK_HOST_BIN + "' --list");
  ASSERT_EQ(list.code, 0) << list.output;
  std::istringstream in(list.output);
  int classes = 0;
  for (std::string cls; std::getline(in, cls);) {
    if (cls.empty() || cls == "tavik") continue;  // the banner: no box, nothing to set
    ++classes;
    const Page* home = nullptr;
    for (auto& p : all) {
      for (auto& line : p.lines) {
        if (line.rfind("#", 0) == 0 && line.find("`" + cls + "`") != std::string::npos) home = &p;
      }
    }
    if (!home) {
      ADD_FAILURE() << cls << " has no page (no heading names `" << cls << "`)";
      continue;
    }
    std::string text;
    for (auto& line : home->lines) text += line + "\n";
    // Named as `name`, or as the start of a message shown with its arguments.
    for (auto& name : info_names(cls))
      EXPECT_TRUE(text.find("`" + name + "`") != std::string::npos ||
                  text.find("`" + name + " ") != std::string::npos)
          << "docs/" << home->name << " does not name `" << name << "` of " << cls;
  }
  EXPECT_GT(classes, 0);
}

}  // namespace
