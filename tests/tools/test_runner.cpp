// tavik-host end to end, as a user runs it, and the module export lists.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "host/harness.h"

namespace {

struct RunResult {
  int code;
  std::string out;
};

RunResult run(const std::string& args) {
  std::string cmd = std::string(TAVIK_HOST_BIN) + " " + args + " 2>&1";
  RunResult r{-1, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  while (fgets(buf.data(), buf.size(), p)) r.out += buf.data();
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string temp_path(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("tavik-test-" + std::to_string(getpid()) + "-" + name)).string();
}

TEST(Runner, RefusesBadInputWithOneLineAndNonZeroExit) {
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"'no.such~'", "no such object: \"no.such~\""},
      {"tavik", "\"tavik\" cannot be placed in a box"},
      {"--in /nonexistent.wav 'mcs.ky.comp~'", "cannot read \"/nonexistent.wav\""},
      {"'mcs.ky.comp~ \"open'", "unterminated quote"},
      {"--vs 0 'mcs.ky.comp~'", "--vs must be between"},
      {"--bogus 'mcs.ky.comp~'", "unknown option --bogus"},
      {"--send 'nosuch 3' 'mcs.ky.comp~'", "message \"nosuch 3\" was refused"},
      {"", "no box text"},
  };
  bool have_comp = tavik::Host::get().load("mcs.ky.comp~").empty();
  for (auto& c : cases) {
    if (!have_comp && std::string(c.args).find("mcs.ky.comp~") != std::string::npos) continue;
    RunResult r = run(c.args);
    EXPECT_NE(r.code, 0) << c.args;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
}

TEST(Runner, ListsTheClassesItCanLoad) {
  RunResult r = run("--list");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("tavik\n"), std::string::npos) << r.out;
}

TEST(Runner, ProcessesAFileEndToEnd) {
  if (tavik::Host::get().load("mcs.ky.comp~") != "") GTEST_SKIP() << "mcs.ky.comp~ not built";
  std::string in = temp_path("in.wav"), out = temp_path("out.wav");
  // The generated default input, written once, then read back as a file.
  RunResult gen = run("--seconds 0.5 --chans 3 --out " + in + " 'mcs.ky.comp~'");
  ASSERT_EQ(gen.code, 0) << gen.out;
  RunResult r = run("--in " + in + " --out " + out + " --send maxdump 'mcs.ky.comp~ drums @thresh -24 @ratio 4'");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("outlet 1: dump ; drums thresh -24."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("out ch 3: peak"), std::string::npos) << r.out;
  SF_INFO info{};
  SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.channels, 3);
  EXPECT_EQ(info.frames, 24000);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  sf_close(f);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
}

TEST(Modules, ExportExtMainAlone) {
  auto names = tavik::Host::get().available();
  ASSERT_FALSE(names.empty());
  for (auto& name : names) {
    std::string cmd = "nm -D --defined-only '" + tavik::Host::get().module_dir() + "/" + name + ".so'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::array<char, 1024> buf;
    std::string symbols;
    while (fgets(buf.data(), buf.size(), p)) {
      std::string line = buf.data();
      symbols += line.substr(line.find_last_of(' ') + 1);
    }
    pclose(p);
    EXPECT_EQ(symbols, "ext_main\n") << name;
  }
}

}  // namespace
