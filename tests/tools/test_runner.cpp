// tavik-host end to end, as a user runs it, and the module export lists.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "host/harness.h"
#include "host/standin/world.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int code;
  std::string out, err;
};

// A scratch folder per test: a failed run must leave nothing in it.
class Scratch {
 public:
  Scratch() {
    dir_ = fs::temp_directory_path() /
           ("tavik-runner-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Scratch() { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path dir_;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs a shell command line around the runner: "$H" stands for it. stdout
// comes through a pipe, stderr through a file.
RunResult sh(const std::string& line) {
  std::string cmd = line;
  for (size_t at; (at = cmd.find("$H")) != std::string::npos;) cmd.replace(at, 2, TAVIK_HOST_BIN);
  std::string errfile = (fs::temp_directory_path() / ("tavik-runner-err-" + std::to_string(getpid()))).string();
  RunResult r{-1, {}, {}};
  FILE* p = popen(("( " + cmd + " ) 2>" + errfile).c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  while (fgets(buf.data(), buf.size(), p)) r.out += buf.data();
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = slurp(errfile);
  std::remove(errfile.c_str());
  return r;
}

RunResult run(const std::string& args) { return sh("$H " + args); }

bool have(const char* cls) { return tavik::Host::get().load(cls).empty(); }

using Chans = std::vector<std::vector<double>>;

void write_file(const std::string& path, const Chans& chans, int sr, int format) {
  SF_INFO info{};
  info.samplerate = sr;
  info.channels = static_cast<int>(chans.size());
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(f) << path << ": " << sf_strerror(nullptr);
  std::vector<double> inter(chans[0].size() * chans.size());
  for (size_t i = 0; i < chans[0].size(); ++i)
    for (size_t c = 0; c < chans.size(); ++c) inter[i * chans.size() + c] = chans[c][i];
  ASSERT_EQ(sf_writef_double(f, inter.data(), static_cast<sf_count_t>(chans[0].size())),
            static_cast<sf_count_t>(chans[0].size()));
  sf_close(f);
}

Chans sine(int chans, size_t frames, double amp, double sr = 48000) {
  Chans out(static_cast<size_t>(chans), std::vector<double>(frames));
  for (size_t c = 0; c < out.size(); ++c)
    for (size_t i = 0; i < frames; ++i) out[c][i] = amp * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / sr);
  return out;
}

Chans read_file(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<double> inter(static_cast<size_t>(info.frames * info.channels));
  sf_readf_double(f, inter.data(), info.frames);
  sf_close(f);
  Chans out(static_cast<size_t>(info.channels), std::vector<double>(static_cast<size_t>(info.frames)));
  for (size_t i = 0; i < out[0].size(); ++i)
    for (size_t c = 0; c < out.size(); ++c) out[c][i] = inter[i * out.size() + c];
  return out;
}

TEST(Runner, RefusesBadInputWithOneLineAndNonZeroExit) {
  if (!have("mcs.ky.comp~") || !have("ky.comp~")) GTEST_SKIP() << "compressors not built";
  Scratch dir;
  write_file(dir.path("50hz.wav"), sine(1, 500, 0.5, 50), 50, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  write_file(dir.path("in.wav"), sine(2, 4800, 0.5), 48000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  write_file(dir.path("key44.wav"), sine(1, 4410, 0.5, 44100), 44100, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  std::string many = "'mcs.ky.comp~";
  for (int i = 0; i < 32768; ++i) many += " 1";
  many += " @ratio 4'";
  const std::string in = " --in " + dir.path("in.wav") + " ";
  const std::string out = " --out " + dir.path("out.wav") + " ";
  struct Case {
    std::string args;
    int code;
    const char* says;
  } cases[] = {
      // The command line itself: 2.
      {"--vs 0 'mcs.ky.comp~'", 2, "--vs must be a whole number between 1 and 8192"},
      {"--vs 1e30 'mcs.ky.comp~'", 2, "--vs must be a whole number between 1 and 8192, not 1e30"},
      {"--chans 1e30 'mcs.ky.comp~'", 2, "--chans must be a whole number between 1 and 256"},
      {"--sr=abc 'mcs.ky.comp~'", 2, "--sr needs a number, not \"abc\""},
      {"--bogus 'mcs.ky.comp~'", 2, "unknown option --bogus"},
      {"", 2, "no box text"},
      {"--out " + dir.path("out.mp3") + " 'mcs.ky.comp~'", 2, "cannot tell the format of"},
      {"--out " + dir.path("out.flac") + " 'mcs.ky.comp~'", 2, "add --clip"},
      {out + "--save-input " + dir.path("out.wav") + " 'mcs.ky.comp~'", 2, "name the same file"},
      // The box, its messages, the files: 1.
      {"'no.such~'", 1, "no such object: \"no.such~\""},
      {"tavik", 1, "\"tavik\" cannot be placed in a box"},
      {"--in /nonexistent.wav 'mcs.ky.comp~'", 1, "cannot read input \"/nonexistent.wav\""},
      {"'mcs.ky.comp~ \"open'", 1, "unterminated quote"},
      {out + "'mcs.ky.comp~ @thres -24'", 1, "no attribute named \"thres\""},
      {out + "--send 'thresh abc' 'mcs.ky.comp~'", 1, "thresh needs a number, not \"abc\""},
      {out + "--send 'nosuch 3' 'mcs.ky.comp~'", 1, "message \"nosuch 3\" was refused"},
      {out + "--at 0.05 'thresh abc' 'mcs.ky.comp~'", 1, "thresh needs a number"},
      {out + "--in " + dir.path("50hz.wav") + " 'mcs.ky.comp~'", 1, "is at 50 Hz; rates from 1000 to 768000"},
      {out + in + "--sr 96000 'mcs.ky.comp~'", 1, "--sr 96000 differs from the input's 48000 Hz"},
      {out + in + "--key " + dir.path("key44.wav") + " 'mcs.ky.comp~ @key 1'", 1, "is at 44100 Hz"},
      {"--chans 9 --clip --out " + dir.path("out.flac") + " 'mcs.ky.comp~'", 1, "FLAC holds at most 8 channels"},
      {"--out " + dir.path("no/such/dir/out.wav") + " 'mcs.ky.comp~'", 1, "cannot write"},
      {out + many, 1, "32770 arguments; a box carries at most 32767"},
  };
  for (auto& c : cases) {
    RunResult r = run(c.args);
    std::string shown = c.args.substr(0, 200);
    EXPECT_EQ(r.code, c.code) << shown << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << shown << "\n" << r.err;
    EXPECT_EQ(r.out.find("wrote"), std::string::npos) << shown;
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"50hz.wav", "in.wav", "key44.wav"})) << shown;
  }
}

TEST(Runner, ExitsCleanOnlyWhenTheRunWasClean) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  const std::string out = dir.path("out.wav");
  // Clipping is the host's own doing, not an error; the user is told.
  RunResult clipped = run("--seconds 0.2 --out=" + out + " 'mcs.ky.comp~ @ratio 1000 @thresh -100'");
  EXPECT_EQ(clipped.code, 0) << clipped.err;
  EXPECT_NE(clipped.err.find("mcs.ky.comp~: ratio 1000 clipped to 10."), std::string::npos) << clipped.err;
  EXPECT_NE(clipped.err.find("mcs.ky.comp~: thresh -100 clipped to"), std::string::npos) << clipped.err;
  // --keep-going writes the audio but still says the run was not clean.
  RunResult kept = run("--keep-going --seconds 0.2 --out " + out + " 'mcs.ky.comp~ @thres -24'");
  EXPECT_EQ(kept.code, 1) << kept.err;
  EXPECT_NE(kept.out.find("wrote " + out), std::string::npos) << kept.out;
  EXPECT_EQ(read_file(out).size(), 2u);
}

TEST(Runner, KeepsStreamsApart) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  RunResult r = run("--seconds 0.2 --send maxdump --send 'meter 1' --send 'nosuch' --keep-going 'mcs.ky.comp~ c'");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("outlet 1: dump ; c thresh"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("] outlet 1: meter"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("out ch 2: peak"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("nosuch"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("error: mcs.ky.comp~: doesn't understand \"nosuch\""), std::string::npos) << r.err;
  // -q keeps what came before processing, and the summary.
  RunResult q = run("-q --seconds 0.2 --send maxdump --send 'meter 1' 'mcs.ky.comp~ c'");
  EXPECT_EQ(q.code, 0) << q.err;
  EXPECT_NE(q.out.find("outlet 1: dump ; c thresh"), std::string::npos) << q.out;
  EXPECT_EQ(q.out.find("] outlet"), std::string::npos) << q.out;
  EXPECT_NE(q.out.find("largest level reduction"), std::string::npos) << q.out;
}

TEST(Runner, ClipsToFlacOnRequestAndLosesNothing) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  const size_t frames = 192000;
  write_file(dir.path("hot.wav"), sine(2, frames, 2.0), 48000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  RunResult r =
      run("--clip --in " + dir.path("hot.wav") + " --out " + dir.path("out.flac") + " 'mcs.ky.comp~ @bypass 1'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("192000 frames"), std::string::npos) << r.out;
  Chans got = read_file(dir.path("out.flac"));
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].size(), frames);
  double peak = 0;
  for (auto& ch : got)
    for (double v : ch) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.99);
  EXPECT_LE(peak, 1.0);
}

TEST(Runner, AShortWriteIsAnErrorAndLeavesNoFile) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  // A file size limit makes the disk "full" after about 100 kB.
  RunResult r = sh("trap '' XFSZ; ulimit -f 200; $H --seconds 2 --out " + dir.path("out.wav") + " 'mcs.ky.comp~'");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write \"" + dir.path("out.wav") + "\""), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("wrote"), std::string::npos) << r.out;
  EXPECT_TRUE(dir.files().empty());
  // An existing file is left as it was.
  write_file(dir.path("out.wav"), sine(1, 100, 0.1), 48000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  r = sh("trap '' XFSZ; ulimit -f 200; $H --seconds 2 --out " + dir.path("out.wav") + " 'mcs.ky.comp~'");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(dir.files(), std::vector<std::string>{"out.wav"});
  EXPECT_EQ(read_file(dir.path("out.wav"))[0].size(), 100u);
}

TEST(Runner, AStoppedRunLeavesNoFile) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  // An hour of audio takes far longer than the second it is given.
  RunResult r = sh("$H -q --seconds 3600 --out " + dir.path("out.wav") +
                   " 'mcs.ky.comp~' & sleep 1; kill -TERM $!; wait $!");
  EXPECT_EQ(r.code, 130) << r.err;
  EXPECT_EQ(r.out.find("wrote"), std::string::npos) << r.out;
  EXPECT_TRUE(dir.files().empty());
}

// Streams whose length is not known when reading starts: pipes, and an AU
// stream whose header says "unknown size".
TEST(Runner, ReadsPipesToTheEnd) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  const size_t frames = 48000 * 3 + 17;
  const Chans sig = sine(2, frames, 0.3);
  write_file(dir.path("in.wav"), sig, 48000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  write_file(dir.path("in.w64"), sig, 48000, SF_FORMAT_W64 | SF_FORMAT_DOUBLE);
  write_file(dir.path("in.au"), sig, 48000, SF_FORMAT_AU | SF_FORMAT_DOUBLE);
  {
    std::fstream au(dir.path("in.au"), std::ios::in | std::ios::out | std::ios::binary);
    au.seekp(8);
    au.write("\xff\xff\xff\xff", 4);  // data size: unknown
  }
  for (const char* name : {"in.wav", "in.w64", "in.au"}) {
    SCOPED_TRACE(name);
    RunResult r = sh("cat " + dir.path(name) + " | $H -q --in /dev/stdin --out " + dir.path("out.wav") +
                     " 'mcs.ky.comp~ @bypass 1'");
    ASSERT_EQ(r.code, 0) << r.err;
    Chans got = read_file(dir.path("out.wav"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), frames);
    // Bypassed, the object passes the signal through: every frame arrived in order.
    for (size_t i = 0; i < frames; i += 997) ASSERT_NEAR(got[1][i], sig[1][i], 1e-12) << i;
  }
}

TEST(Runner, SaysWhatItDoesWithKeysAndChannels) {
  if (!have("mcs.ky.comp~") || !have("ky.comp~")) GTEST_SKIP() << "compressors not built";
  Scratch dir;
  write_file(dir.path("in.wav"), sine(2, 48000, 0.5), 48000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  write_file(dir.path("key.wav"), sine(1, 12000, 0.9), 48000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  const std::string in = "--in " + dir.path("in.wav") + " --out " + dir.path("out.wav") + " ";
  const std::string key = "--key " + dir.path("key.wav") + " ";
  struct Case {
    std::string args;
    const char* says;
  } cases[] = {
      {in + key + "'mcs.ky.comp~ @key 1'", "the key ended at 0.250 s; silence from there on"},
      {in + key + "'mcs.ky.comp~'", "warning: --key is given but the object's key is off"},
      {in + "'ky.comp~'", "warning: ky.comp~ takes one signal; only channel 1 of 2 is processed"},
  };
  for (auto& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.code, 0) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
  }
  EXPECT_EQ(read_file(dir.path("out.wav")).size(), 1u);  // the last case: one signal out
}

TEST(Runner, InfoListsWhatEveryClassRegistered) {
  auto names = tavik::Host::get().available();
  ASSERT_FALSE(names.empty());
  for (auto& name : names) {
    SCOPED_TRACE(name);
    RunResult r = run("--info '" + name + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    auto ci = tavik::describe(name);
    ASSERT_TRUE(ci);
    EXPECT_EQ(r.out.rfind(name + "\n", 0), 0u) << r.out;
    if (ci->box) {
      EXPECT_NE(r.out.find("inlets:"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("outlets:"), std::string::npos) << r.out;
    }
    for (auto& a : ci->attributes) {
      std::string row = "  " + a.name + "  " + a.type;
      EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
    }
    for (auto& m : ci->messages) EXPECT_NE(r.out.find("  " + m.name), std::string::npos) << m.name;
  }
  RunResult none = run("--info no.such~");
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("no such object"), std::string::npos);
}

TEST(Runner, InfoShowsRangesDefaultsAndLabelsFromTheClass) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  auto ci = tavik::describe("mcs.ky.comp~");
  ASSERT_TRUE(ci);
  auto obj = tavik::Object::create("mcs.ky.comp~");
  ASSERT_TRUE(obj);
  EXPECT_EQ(ci->inlets.size(), 2u);
  for (auto& a : ci->attributes) {
    SCOPED_TRACE(a.name);
    standin::Attr* reg = obj->cls()->find_attr(gensym(a.name.c_str()));
    ASSERT_TRUE(reg);
    EXPECT_EQ(a.min.has_value(), reg->use_min);
    if (reg->use_max) {
      EXPECT_EQ(a.max, reg->max);
    }
    EXPECT_EQ(a.value, tavik::atoms_text(obj->get(a.name)));
    if (const standin::AttrAttr* label = reg->find("label")) {
      EXPECT_EQ(a.meta["label"], tavik::atoms_text(label->value));
    }
  }
  RunResult r = run("--info mcs.ky.comp~");
  EXPECT_NE(r.out.find("  ratio  float64  range 1. .. 10."), std::string::npos) << r.out;
}

TEST(Runner, VersionAndHelp) {
  RunResult v = run("--version");
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out.rfind("tavik-host (tavik) ", 0), 0u) << v.out;
  RunResult h = run("--help");
  EXPECT_EQ(h.code, 0);
  EXPECT_NE(h.out.find("Exit codes"), std::string::npos);
}

// Peak memory of one run of the runner, from the kernel's own count.
long peak_rss_kb(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(TAVIK_HOST_BIN)};
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    execv(TAVIK_HOST_BIN, argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ru.ru_maxrss;
}

TEST(Runner, MemoryDoesNotGrowWithLength) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  // The meter sends a message every few vectors: the event log must not keep them.
  auto args = [&](const char* seconds) {
    return std::vector<std::string>{"-q", "--chans", "2", "--seconds", seconds, "--send", "meter 1",
                                    "--out", dir.path("out.w64"), "mcs.ky.comp~ @thresh -20 @ratio 4"};
  };
  long short_run = peak_rss_kb(args("2"));
  long long_run = peak_rss_kb(args("60"));  // 30 times longer: 46 MB of samples out
  ASSERT_GT(short_run, 0);
  ASSERT_GT(long_run, 0);
  EXPECT_LT(long_run - short_run, 2048) << short_run << " kB vs " << long_run << " kB";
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
