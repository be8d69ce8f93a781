// tavik-host end to end, as a user runs it, and the module export lists.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "host/harness.h"
#include "host/standin/world.h"

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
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
  // -q drops every outlet message, those of the set-up too, and keeps the summary.
  RunResult q = run("-q --seconds 0.2 --send maxdump --send 'meter 1' 'mcs.ky.comp~ c'");
  EXPECT_EQ(q.code, 0) << q.err;
  EXPECT_EQ(q.out.find("outlet"), std::string::npos) << q.out;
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

// The frames and sample format a file holds.
struct Held {
  long long frames = -1;
  int chans = 0, format = 0;
};
Held held(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  sf_close(f);
  return {info.frames, info.channels, info.format};
}

// What a user could lose or be misled about: each case names the exit code,
// the message, the files left in the folder and the frames of the output.
TEST(Runner, LosesNothingAndSaysWhatWentWrong) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  const std::string d = dir.path("");
  write_file(dir.path("in.wav"), sine(2, 48000, 0.5), 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  // A header that promises 48000 frames over a file cut after about 24000.
  sh("head -c 192000 " + dir.path("in.wav") + " > " + dir.path("cut.wav") + "; ln -s " + d + " " + dir.path("link"));
  const std::vector<std::string> inputs{"cut.wav", "in.wav", "link"};
  auto plus = [&](std::vector<std::string> more) {
    more.insert(more.end(), inputs.begin(), inputs.end());
    std::sort(more.begin(), more.end());
    return more;
  };
  const std::string bypass = " 'mcs.ky.comp~ @bypass 1'";
  struct Case {
    std::string line;  // a shell line; $H is the runner
    int code;
    std::string says;
    std::vector<std::string> files;
    long long frames;  // of out.wav; -1: none
  } cases[] = {
      // 1: two options that name one file.
      {"$H --out " + d + "o.wav --save-input " + d + "./o.wav" + bypass, 2, "--out and --save-input name the same file",
       inputs, -1},
      {"$H --out " + d + "o.wav --save-input " + d + "link/o.wav" + bypass, 2, "name the same file", inputs, -1},
      {"$H --in " + d + "in.wav --out " + d + "link/in.wav" + bypass, 2, "--in and --out name the same file", inputs, -1},
      {"$H --in /dev/stdin --key /dev/stdin" + bypass + " < /dev/null", 2, "--in and --key name the same file",
       inputs, -1},
      // 2: a file or a stream that ends before its header said.
      {"$H --in " + d + "cut.wav --out " + d + "out.wav" + bypass, 1, "premature end of \"" + d + "cut.wav\": 23989 of 48000 frames",
       inputs, -1},
      {"$H --keep-going --in " + d + "cut.wav --out " + d + "out.wav" + bypass, 1, "23989 of 48000 frames",
       plus({"out.wav"}), 23989},
      {"cat " + d + "cut.wav | $H --in /dev/stdin --out " + d + "out.wav" + bypass, 1,
       "premature end of \"/dev/stdin\": 23989 of 48000 frames", inputs, -1},
      // 3: a file-size limit is a failed write, and leaves nothing.
      {"ulimit -f 200; $H --seconds 2 --out " + d + "out.wav" + bypass, 1, "cannot write", inputs, -1},
      // 11: one value per option, and nothing the input makes meaningless.
      {"$H --in " + d + "in.wav --in " + d + "in.wav" + bypass, 2, "--in is given twice", inputs, -1},
      {"$H --out " + d + "a.wav --out=" + d + "b.wav" + bypass, 2, "--out is given twice", inputs, -1},
      {"$H --in " + d + "in.wav --chans 2" + bypass, 2, "--chans shapes the generated input", inputs, -1},
      {"$H --in " + d + "in.wav --seconds 1" + bypass, 2, "--seconds shapes the generated input", inputs, -1},
      {"$H --send thresh --out " + d + "out.wav 'mcs.ky.comp~'", 1, "\"thresh\" sets an attribute but gives no value",
       inputs, -1},
      {"$H --at 0.1 ratio --out " + d + "out.wav 'mcs.ky.comp~'", 1, "\"ratio\" sets an attribute but gives no value",
       inputs, -1},
      // 12: the range says what is taken.
      {"$H --seconds -1" + bypass, 2, "--seconds must be above 0 and at most 3600, not -1", inputs, -1},
      {"$H --seconds 0" + bypass, 2, "--seconds must be above 0", inputs, -1},
      // 9: formats that hold what is asked.
      {"$H --bits 32f --out " + d + "out.flac" + bypass, 2, "FLAC holds 16 or 24 bits, not --bits 32f", inputs, -1},
      {"$H --bits 12 --out " + d + "out.wav" + bypass, 2, "--bits must be 16, 24, 32, 32f or 64f", inputs, -1},
      {"$H --bits 16 --clip --in " + d + "in.wav --out " + d + "out.wav" + bypass, 0, "", plus({"out.wav"}), 48000},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    RunResult r = sh(c.line);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(dir.files(), c.files);
    EXPECT_EQ(held(dir.path("out.wav")).frames, c.frames);
    std::remove(dir.path("out.wav").c_str());
  }
  EXPECT_EQ(held(dir.path("in.wav")).frames, 48000);
}

TEST(Runner, WritesTheSampleFormatAsked) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  write_file(dir.path("hot.wav"), sine(2, 24000, 2.0), 48000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  struct Case {
    const char* bits;
    const char* name;
    int format;
  } cases[] = {
      {"16", "o.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   {"24", "o.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
      {"32", "o.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_32},   {"32f", "o.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"64f", "o.aif", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE}, {"16", "o.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.bits) + " " + c.name);
    RunResult r = run("--clip --bits " + std::string(c.bits) + " --in " + dir.path("hot.wav") + " --out " +
                      dir.path(c.name) + " 'mcs.ky.comp~ @bypass 1'");
    ASSERT_EQ(r.code, 0) << r.err;
    Held h = held(dir.path(c.name));
    EXPECT_EQ(h.format, c.format);
    EXPECT_EQ(h.frames, 24000);
    Chans got = read_file(dir.path(c.name));
    double peak = 0;
    for (double v : got[0]) peak = std::max(peak, std::fabs(v));
    bool integer = std::string(c.bits).find('f') == std::string::npos;
    // 4: the summary and the clip count describe what the file holds.
    if (integer) {
      EXPECT_LE(peak, 1.0);
      EXPECT_NE(r.out.find("out ch 1: peak 0.00 dBFS"), std::string::npos) << r.out;
      EXPECT_NE(r.err.find("clipped samples in \"" + dir.path(c.name) + "\": ch 1 "), std::string::npos) << r.err;
    } else {
      EXPECT_NEAR(peak, 2.0, 1e-6);
      EXPECT_NE(r.out.find("out ch 1: peak 6.02 dBFS"), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find("clipped"), std::string::npos) << r.err;
    }
  }
}

TEST(Runner, CountsNonFiniteSamplesAndSummarisesTheRest) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  Chans sig = sine(1, 48000, 0.5);
  for (int k = 0; k < 10; ++k) sig[0][12000 + k] = NAN;
  sig[0][30000] = INFINITY;
  sig[0][30001] = -INFINITY;
  write_file(dir.path("bad.wav"), sig, 48000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  RunResult r = run("--in " + dir.path("bad.wav") + " --out " + dir.path("out.wav") + " 'ky.comp~ @bypass 1'");
  // The object passes what it was given: the input caused it, the run is clean.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("in  ch 1: peak -6.02 dBFS"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("12 non-finite left out"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("warning: the input holds 10 NaN and 2 infinite samples (first at 0.250 s, frame 12000, ch 1)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("warning: the output holds"), std::string::npos) << r.err;
}

TEST(Runner, ReplacesOnlyWhatTheUserMayWriteAndKeepsItsMode) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  const std::string gen = " --seconds 0.2 'mcs.ky.comp~'";
  write_file(dir.path("real.wav"), sine(2, 100, 0.1), 48000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  fs::create_symlink(dir.path("real.wav"), dir.path("link.wav"));
  RunResult r = run("--out " + dir.path("link.wav") + gen);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir.path("link.wav")));
  EXPECT_EQ(held(dir.path("real.wav")).frames, 9600);
  fs::permissions(dir.path("real.wav"), fs::perms(0640));
  ASSERT_EQ(run("--out " + dir.path("real.wav") + gen).code, 0);
  EXPECT_EQ(fs::status(dir.path("real.wav")).permissions(), fs::perms(0640));
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"link.wav", "real.wav"}));
  // A read-only target, as a user who may not write it (root may).
  fs::permissions(dir.path("real.wav"), fs::perms(0444));
  std::string as_user = geteuid() == 0 ? "chmod 777 " + dir.path("") + "; setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  // A build in a folder only root may enter (a private temporary clone)
  // cannot be run as another user at all: then there is nothing to ask.
  if (geteuid() == 0 && sh(as_user + "$H --version").code != 0)
    GTEST_SKIP() << "the runner cannot be started as user 65534 from this build folder";
  r = sh(as_user + "$H --out " + dir.path("real.wav") + gen);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write \"" + dir.path("real.wav") + "\": Permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(fs::status(dir.path("real.wav")).permissions(), fs::perms(0444));
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"link.wav", "real.wav"}));
}

TEST(Runner, SignalsAndAClosedStdoutLeaveNoTemporary) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  // The job goes on when stdout closes: the file is whole.
  RunResult r = sh("( $H --seconds 20 --out " + dir.path("o.w64") +
                   " --send 'meter 1' 'mcs.ky.comp~'; echo \"exit $?\" >&2 ) | head -2 > /dev/null");
  EXPECT_NE(r.err.find("exit 0"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("stdout is closed"), std::string::npos) << r.err;
  EXPECT_EQ(dir.files(), std::vector<std::string>{"o.w64"});
  EXPECT_EQ(held(dir.path("o.w64")).frames, 20 * 48000);
  fs::remove(dir.path("o.w64"));
  for (const char* sig : {"USR1", "HUP", "QUIT", "ALRM"}) {
    SCOPED_TRACE(sig);
    sh("$H -q --seconds 3600 --out " + dir.path("out.wav") + " 'mcs.ky.comp~' & sleep 1; kill -" + sig + " $!; wait $!");
    EXPECT_TRUE(dir.files().empty());
  }
}

TEST(Runner, ReadsWhatLibsndfileCanFromAPipe) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  const Chans sig = sine(2, 30000, 0.3);
  write_file(dir.path("in.flac"), sig, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  write_file(dir.path("in.caf"), sig, 48000, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
  write_file(dir.path("in.wav"), sig, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  {
    // A stream writer's WAV: sizes left at 0.
    std::fstream w(dir.path("in.wav"), std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(w)), {});
    size_t data = bytes.find("data");
    w.seekp(4);
    w.write("\0\0\0\0", 4);
    w.seekp(static_cast<std::streamoff>(data + 4));
    w.write("\0\0\0\0", 4);
  }
  for (const char* name : {"in.flac", "in.wav"}) {
    SCOPED_TRACE(name);
    RunResult r = sh("cat " + dir.path(name) + " | $H -q --in /dev/stdin --out " + dir.path("out.wav") +
                     " 'mcs.ky.comp~ @bypass 1'");
    ASSERT_EQ(r.code, 0) << r.err;
    Chans got = read_file(dir.path("out.wav"));
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[0].size(), sig[0].size());
    for (size_t i = 0; i < got[0].size(); i += 997) ASSERT_NEAR(got[1][i], sig[1][i], 1e-6) << i;
  }
  RunResult caf = sh("cat " + dir.path("in.caf") + " | $H --in /dev/stdin 'mcs.ky.comp~'");
  EXPECT_EQ(caf.code, 1);
  EXPECT_NE(caf.err.find("is a CAF stream, which libsndfile reads only from a file it can seek in"), std::string::npos)
      << caf.err;
}

TEST(Runner, WritesEverySignalOutletAndStampsFrames) {
  if (!have("ky.line~") || !have("mcs.ky.comp~")) GTEST_SKIP() << "ky.line~ not built";
  Scratch dir;
  RunResult r = run("--seconds 0.1 --send 'list 1 20' --out " + dir.path("o.wav") + " 'ky.line~'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("out channels: ch 1 outlet 0, ch 2 outlet 1"), std::string::npos) << r.out;
  Chans got = read_file(dir.path("o.wav"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_DOUBLE_EQ(got[0].back(), 1.0);  // the ramp, arrived
  EXPECT_DOUBLE_EQ(got[1][10], 1.0);     // the gate while it ran
  EXPECT_DOUBLE_EQ(got[1].back(), 0.0);  // and after
  RunResult info = run("--info ky.line~");
  EXPECT_NE(info.out.find("--out holds every signal outlet, channels in this order: outlet 0's, then outlet 1's"),
            std::string::npos)
      << info.out;
  // 8: the meter speaks every few vectors; each stamp names the vector's first frame.
  RunResult m = run("--vs 64 --seconds 0.2 --send 'meter 1' 'mcs.ky.comp~'");
  std::istringstream lines(m.out);
  int stamped = 0;
  for (std::string line; std::getline(lines, line);) {
    double t;
    long f;
    if (std::sscanf(line.c_str(), "[%lf s, frame %ld] outlet", &t, &f) != 2) continue;
    ++stamped;
    EXPECT_EQ(f % 64, 0) << line;
    EXPECT_NEAR(t, f / 48000.0, 0.0005) << line;
  }
  EXPECT_GT(stamped, 2) << m.out;
}

TEST(Runner, GeneratedInputAndSummaryAreHonest) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  for (int chans : {1, 2, 5}) {
    RunResult r = run("-q --seconds 6 --chans " + std::to_string(chans) + " 'mcs.ky.comp~ @ratio 1'");
    ASSERT_EQ(r.code, 0) << r.err;
    // Below full scale on every channel, and a ratio of 1 reduces nothing once the fade-in is over.
    for (int c = 1; c <= chans; ++c) {
      size_t at = r.out.find("in  ch " + std::to_string(c) + ": peak -");
      EXPECT_NE(at, std::string::npos) << r.out;
    }
    double reduction = 0;
    size_t at = r.out.find("largest level reduction: ");
    if (at != std::string::npos) reduction = std::atof(r.out.c_str() + at + 25);
    EXPECT_LT(reduction, 0.1) << r.out;
  }
  RunResult v = run("--version");
  EXPECT_NE(v.out.find("tavik-host (tavik) 1.3.2, commit "), std::string::npos) << v.out;
}

TEST(Runner, InfoNamesTheGuidePage) {
  for (auto& name : tavik::Host::get().available()) {
    RunResult r = run("--info '" + name + "'");
    size_t at = r.out.find("\nguide: docs/");
    ASSERT_NE(at, std::string::npos) << name << "\n" << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 4), ".md\n") << name;
  }
  EXPECT_NE(run("--info ky.ecomp~").out.find("guide: docs/expander-compressors.md"), std::string::npos);
  EXPECT_NE(run("--info mcs.ky.bfilter~").out.find("guide: docs/filter-bank.md"), std::string::npos);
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

// The run a user watches: progress, the picture, warnings and the summary.
namespace watch {

// A runner started with its stderr on a terminal (a pseudo-terminal the test
// reads) or on a pipe, watched while it runs. With a stream head, its stdin
// is a pipe that carries the head and then zeros without end: a stream whose
// length nobody knows.
class Watched {
 public:
  Watched(std::vector<std::string> args, bool terminal, const std::string& stream_head = "") {
    std::vector<char*> argv{const_cast<char*>(TAVIK_HOST_BIN)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2] = {-1, -1};
    if (!stream_head.empty() && pipe2(in, O_CLOEXEC) != 0) return;
    auto take_stdin = [&] {
      if (in[0] >= 0) dup2(in[0], STDIN_FILENO);
    };
    if (terminal) {
      pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
      if (pid_ == 0) {
        take_stdin();
        execv(TAVIK_HOST_BIN, argv.data());
        _exit(127);
      }
    } else {
      int p[2];
      if (pipe(p) != 0) return;
      pid_ = fork();
      if (pid_ == 0) {
        take_stdin();
        dup2(p[1], STDERR_FILENO);
        freopen("/dev/null", "w", stdout);
        close(p[0]);
        execv(TAVIK_HOST_BIN, argv.data());
        _exit(127);
      }
      close(p[1]);
      fd_ = p[0];
    }
    if (in[0] < 0) return;
    close(in[0]);
    feeder_ = std::thread([fd = in[1], head = stream_head] {
      // The runner's end closing is the end of the feed, not of the test.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      std::vector<char> zeros(1 << 16, 0);
      if (::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()))
        while (::write(fd, zeros.data(), zeros.size()) > 0) {
        }
      close(fd);
    });
  }
  ~Watched() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
    if (feeder_.joinable()) feeder_.join();
  }
  bool started() const { return pid_ > 0 && fd_ >= 0; }
  // What it wrote so far, waiting up to `ms` for more.
  const std::string& read(int ms) {
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
      char buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;  // a terminal whose other side is gone gives EIO
      seen_.append(buf, static_cast<size_t>(n));
      ms = 0;
    }
    return seen_;
  }
  // Sends the signal, reads to the end; the exit code. A terminal whose
  // other side has closed reads as ended at once, before the process is
  // gone: the wait is timed, not counted in reads.
  int stop(int sig) {
    kill(pid_, sig);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid_, &status_, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        break;
      }
      read(50);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    read(100);
    pid_ = -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1, status_ = 0;
  std::string seen_;
  std::thread feeder_;
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Runner, ShowsProgressOnATerminalOnly) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  // An hour of audio: far longer than the test watches it.
  const std::vector<std::string> job{"--seconds", "3600", "mcs.ky.comp~"};
  std::vector<std::string> quiet_job = job;
  quiet_job.insert(quiet_job.begin(), "-q");
  // An AU head that says "unknown size", for a stream of silence.
  Scratch dir;
  write_file(dir.path("head.au"), Chans(2), 48000, SF_FORMAT_AU | SF_FORMAT_DOUBLE);
  std::string head = slurp(dir.path("head.au"));
  ASSERT_GE(head.size(), 24u);
  head.replace(8, 4, "\xff\xff\xff\xff");
  Watched shown(job, true), quiet(quiet_job, true), piped(job, false),
      endless({"--in", "/dev/stdin", "mcs.ky.comp~"}, true, head);
  ASSERT_TRUE(shown.started() && quiet.started() && piped.started() && endless.started());
  // Three updates: the first comes after two seconds of work, the others
  // half a second apart, by which time the other two would have shown theirs.
  const std::string end = "left\033[K";
  const std::string unknown_end = "real time\033[K";
  for (int i = 0; i < 600 && (count(shown.read(100), end) < 3 || count(endless.read(0), unknown_end) < 1); ++i)
    quiet.read(0), piped.read(0);
  ASSERT_GE(count(shown.read(0), end), 3u) << shown.read(0);
  ASSERT_GE(count(endless.read(0), unknown_end), 1u) << endless.read(0);
  EXPECT_EQ(shown.stop(SIGINT), 130);
  EXPECT_EQ(quiet.stop(SIGINT), 130);
  EXPECT_EQ(piped.stop(SIGINT), 130);
  EXPECT_EQ(endless.stop(SIGINT), 130);

  const std::string& s = shown.read(0);
  // One line rewritten in place: no line feed before the run stops.
  const size_t last = s.rfind("\rtavik-host: ", s.rfind(end));
  ASSERT_NE(last, std::string::npos) << s;
  EXPECT_EQ(s.substr(0, last).find('\n'), std::string::npos) << s;
  int pm, lm, ls;
  double psec, pct, speed;
  ASSERT_EQ(std::sscanf(s.c_str() + last, "\rtavik-host: %d:%lf of 1:00:00 (%lf %%), %lfx real time, %d:%d left", &pm,
                        &psec, &pct, &speed, &lm, &ls),
            6)
      << s.substr(last);
  const double pos = pm * 60 + psec, left = lm * 60 + ls;
  EXPECT_NEAR(pct, pos / 36, 0.11) << s.substr(last);
  EXPECT_GT(speed, 0);
  EXPECT_NEAR(left, (3600 - pos) / speed, 1 + 0.02 * left) << s.substr(last);
  // The line is gone before the next one is written.
  EXPECT_NE(s.find("\r\033[Ktavik-host: interrupted; nothing written"), std::string::npos) << s;
  // Without a length: where it is and how fast, no percent and no time left.
  const std::string& e = endless.read(0);
  const size_t line = e.rfind("\rtavik-host: ", e.rfind("real time\033[K"));
  ASSERT_NE(line, std::string::npos) << e;
  EXPECT_EQ(std::sscanf(e.c_str() + line, "\rtavik-host: %d:%lf processed, %lfx real time\033[K", &pm, &psec, &speed), 3)
      << e.substr(line);
  EXPECT_EQ(e.find('%'), std::string::npos) << e;
  EXPECT_EQ(e.find("left"), std::string::npos) << e;
  for (const Watched* w : {&quiet, &piped}) {
    EXPECT_EQ(const_cast<Watched*>(w)->read(0).find("real time"), std::string::npos) << w;
    EXPECT_NE(const_cast<Watched*>(w)->read(0).find("interrupted"), std::string::npos);
  }
}

// The numbers a picture carries: one row per window.
struct PlotRow {
  double start, end, in_rms, in_peak, out_rms, out_peak, reduction;
};

std::vector<PlotRow> plot_rows(const std::string& svg) {
  std::vector<PlotRow> rows;
  const size_t from = svg.find("<metadata id=\"tavik-levels\">"), to = svg.find("</metadata>");
  if (from == std::string::npos || to == std::string::npos) return rows;
  std::istringstream lines(svg.substr(from, to - from));
  std::string line;
  std::getline(lines, line);  // the element's own line
  auto value = [](const std::string& w) { return w == "-" ? NAN : w == "-inf" ? -INFINITY : std::stod(w); };
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string w[7];
    for (auto& x : w) words >> x;
    rows.push_back({value(w[0]), value(w[1]), value(w[2]), value(w[3]), value(w[4]), value(w[5]), value(w[6])});
  }
  return rows;
}

// The summary's figure that follows `label` (in the first line that starts
// with `line`).
double figure(const std::string& out, const std::string& label, const std::string& line = "") {
  size_t from = line.empty() || out.rfind(line, 0) == 0 ? 0 : out.find("\n" + line);
  size_t at = from == std::string::npos ? from : out.find(label, from);
  return at == std::string::npos ? NAN : std::atof(out.c_str() + at + label.size());
}

double dbfs_of(double ms) { return 10 * std::log10(ms); }

// The rms of the rows in [from, to), from their own rms and lengths.
double joined_rms_db(const std::vector<PlotRow>& rows, double PlotRow::*rms, double from, double to) {
  double sum = 0, len = 0;
  for (auto& r : rows)
    if (r.start >= from - 1e-9 && r.end <= to + 1e-9) {
      sum += std::pow(10, r.*rms / 10) * (r.end - r.start);
      len += r.end - r.start;
    }
  return dbfs_of(sum / len);
}

TEST(Runner, PlotsTheLevelsTheSummaryGives) {
  if (!have("mcs.ky.comp~") || !have("ky.line~")) GTEST_SKIP() << "classes not built";
  Scratch dir;
  // A steady tone: after the fade-in the compressor holds one reduction.
  write_file(dir.path("in.wav"), sine(2, 48000 * 3, 0.5), 48000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  RunResult r = run("-q --in " + dir.path("in.wav") + " --plot " + dir.path("p.svg") +
                    " --at 1 'thresh -24' --at 2 'set \"<a&b> \xe9\"' 'mcs.ky.comp~ @thresh -20 @ratio 4'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("wrote " + dir.path("p.svg")), std::string::npos) << r.out;
  const std::string svg = slurp(dir.path("p.svg"));
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  if (sh("command -v xmllint").code == 0) {
    EXPECT_EQ(sh("xmllint --noout " + dir.path("p.svg")).code, 0);
  }
  // The messages are marked where they were sent, their text escaped (a
  // byte that is no UTF-8 replaced, or no browser would open the file).
  EXPECT_NE(svg.find("data-at=\"1.000000\""), std::string::npos);
  EXPECT_NE(svg.find(">thresh -24</text>"), std::string::npos);
  EXPECT_NE(svg.find(">set &quot;&lt;a&amp;b&gt; \xEF\xBF\xBD&quot;</text>"), std::string::npos);
  EXPECT_EQ(svg.find("<a&b>"), std::string::npos);
  EXPECT_NE(svg.find("<title>mcs.ky.comp~ @thresh -20 @ratio 4</title>"), std::string::npos);

  auto rows = plot_rows(svg);
  ASSERT_EQ(rows.size(), 300u);  // 10 ms windows over 3 s
  EXPECT_DOUBLE_EQ(rows.back().end, 3.0);
  double in_peak = -INFINITY, out_peak = -INFINITY;
  for (size_t k = 0; k < rows.size(); ++k) {
    in_peak = std::max(in_peak, rows[k].in_peak);
    out_peak = std::max(out_peak, rows[k].out_peak);
    if (k) {
      EXPECT_DOUBLE_EQ(rows[k].start, rows[k - 1].end);
    }
    EXPECT_NEAR(rows[k].reduction, rows[k].in_rms - rows[k].out_rms, 2e-4);
  }
  // Both channels hold the same tone: a channel's figures are the run's.
  EXPECT_NEAR(in_peak, figure(r.out, "in  ch 1: peak "), 0.006);
  EXPECT_NEAR(out_peak, std::max(figure(r.out, "out ch 1: peak "), figure(r.out, "out ch 2: peak ")), 0.006);
  EXPECT_NEAR(joined_rms_db(rows, &PlotRow::in_rms, 0, 3), figure(r.out, "rms ", "in  ch 1:"), 0.006);
  const double at = figure(r.out, "largest level reduction: "), when = figure(r.out, "dB (half second at ");
  EXPECT_GT(at, 3) << r.out;
  EXPECT_NEAR(joined_rms_db(rows, &PlotRow::in_rms, when, when + 0.5) -
                  joined_rms_db(rows, &PlotRow::out_rms, when, when + 0.5),
              at, 0.006)
      << r.out;

  // A class with no audio in: no input, no reduction.
  r = run("-q --seconds 1 --send 'list 1 500' --plot " + dir.path("line.svg") + " 'ky.line~'");
  ASSERT_EQ(r.code, 0) << r.err;
  rows = plot_rows(slurp(dir.path("line.svg")));
  ASSERT_EQ(rows.size(), 100u);
  for (auto& row : rows) EXPECT_TRUE(std::isnan(row.in_rms) && std::isnan(row.reduction));
  EXPECT_NEAR(rows.back().out_peak, 0, 1e-9);  // the ramp arrived at 1
  EXPECT_EQ(slurp(dir.path("line.svg")).find("level reduction"), std::string::npos);

  // A stream of unknown length: the windows widen in step and still tile the
  // run. Each first 10 ms is quiet, each second loud, so that a merge that
  // dropped either half would show.
  Chans long_tone = sine(1, 90000, 0.25, 1000);
  for (size_t i = 0; i < long_tone[0].size(); ++i) long_tone[0][i] *= i / 10 % 2 ? 1.0 : 0.1;
  write_file(dir.path("long.au"), long_tone, 1000, SF_FORMAT_AU | SF_FORMAT_DOUBLE);
  {
    std::fstream au(dir.path("long.au"), std::ios::in | std::ios::out | std::ios::binary);
    au.seekp(8);
    au.write("\xff\xff\xff\xff", 4);  // data size: unknown
  }
  r = sh("cat " + dir.path("long.au") + " | $H -q --in /dev/stdin --plot " + dir.path("long.svg") +
         " 'ky.comp~ @bypass 1'");
  ASSERT_EQ(r.code, 0) << r.err;
  rows = plot_rows(slurp(dir.path("long.svg")));
  ASSERT_FALSE(rows.empty());
  EXPECT_LE(rows.size(), 4000u);
  EXPECT_DOUBLE_EQ(rows.front().start, 0);
  EXPECT_DOUBLE_EQ(rows.back().end, 90.0);
  for (size_t k = 1; k < rows.size(); ++k) {
    EXPECT_DOUBLE_EQ(rows[k].start, rows[k - 1].end);
    if (k + 1 < rows.size()) {
      EXPECT_NEAR(rows[k].end - rows[k].start, rows[0].end - rows[0].start, 1e-9);
    }
  }
  EXPECT_NEAR(joined_rms_db(rows, &PlotRow::in_rms, 0, 90), figure(r.out, "rms ", "in  ch 1:"), 0.006);
  double long_peak = -INFINITY;
  for (auto& row : rows) long_peak = std::max(long_peak, row.in_peak);
  EXPECT_NEAR(long_peak, figure(r.out, "in  ch 1: peak "), 0.006);
  for (auto& row : rows) EXPECT_NEAR(row.in_peak, long_peak, 0.5) << row.start;  // each holds a loud 10 ms

  // Only SVG, only where it can be written, and nothing from a failed run.
  struct Case {
    std::string args;
    int code;
    const char* says;
  } refused[] = {
      {"--plot " + dir.path("p.png") + " 'mcs.ky.comp~'", 2, "--plot draws SVG: name a .svg file"},
      {"--plot " + dir.path("no/such/p.svg") + " 'mcs.ky.comp~'", 1, "cannot write"},
      {"--plot " + dir.path("fail.svg") + " --at 0.1 'thresh -20 -30' 'mcs.ky.comp~'", 1, "gives 2 values"},
      {"--plot " + dir.path("in.wav") + ".svg --out " + dir.path("in.wav") + ".svg 'mcs.ky.comp~'", 2,
       "name the same file"},
  };
  for (auto& c : refused) {
    SCOPED_TRACE(c.args);
    RunResult f = run("--seconds 0.2 " + c.args);
    EXPECT_EQ(f.code, c.code) << f.err;
    EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"in.wav", "line.svg", "long.au", "long.svg", "p.svg"}));
  }
  // A file-size limit stops the picture half written: an error, and no part of it left.
  RunResult full = sh("trap '' XFSZ; ulimit -f 20; $H -q --seconds 2 --plot " + dir.path("big.svg") + " 'mcs.ky.comp~'");
  EXPECT_EQ(full.code, 1) << full.err;
  EXPECT_NE(full.err.find("cannot write \"" + dir.path("big.svg") + "\": File too large"), std::string::npos) << full.err;
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"in.wav", "line.svg", "long.au", "long.svg", "p.svg"}));
}

TEST(Runner, SummaryTellsTheTruth) {
  if (!have("mcs.ky.comp~") || !have("ky.line~")) GTEST_SKIP() << "classes not built";
  Scratch dir;
  // Squares of 8e307 pass the largest double; the sum must not.
  write_file(dir.path("huge.wav"), sine(1, 48000, 8e307), 48000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  RunResult huge = run("-q --in " + dir.path("huge.wav") + " 'mcs.ky.comp~ @bypass 1'");
  ASSERT_EQ(huge.code, 0) << huge.err;
  EXPECT_NEAR(figure(huge.out, "in  ch 1: peak "), 20 * std::log10(8e307), 0.01) << huge.out;
  EXPECT_NEAR(figure(huge.out, "rms ", "in  ch 1:"), 20 * std::log10(8e307 / std::sqrt(2)), 0.01)
      << huge.out;
  EXPECT_EQ(huge.out.find("-inf"), std::string::npos) << huge.out;

  struct Case {
    std::string args;
    std::vector<std::string> says, never;
  } cases[] = {
      // No audio in: the output's levels alone.
      {"--seconds 2 --send 'list 1 500' 'ky.line~'",
       {"out ch 1: peak 0.00 dBFS", "loudest  half second (at 0.5 s): rms out 0.00 dBFS"},
       {"in  ch", "rms in", "level reduction"}},
      // Which half seconds a short run has.
      {"--seconds 0.3 'mcs.ky.comp~'", {"(the run has one half second, 0 to 0.300 s: these include"}, {"these cover"}},
      {"--seconds 0.6 'mcs.ky.comp~'", {"(the run has one half second, 0 to 0.500 s"}, {}},
      {"--seconds 0.1 'mcs.ky.comp~'", {"(the run is 0.100 s: too short for the half-second figures"}, {"loudest"}},
      {"--seconds 2.1 'mcs.ky.comp~'", {"(these cover 0.5 to 2.000 s: the first half second"}, {}},
      {"--seconds 2.2 'mcs.ky.comp~'", {"(these cover 0.5 to 2.200 s: the first half second"}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = run("-q " + c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    for (auto& s : c.says) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    for (auto& s : c.never) EXPECT_EQ(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  }
}

TEST(Runner, TakesAMessageAlikeWhereverItIsWritten) {
  if (!have("mcs.ky.comp~") || !have("ky.ecomp~") || !have("ky.line~")) GTEST_SKIP() << "classes not built";
  Scratch dir;
  const std::string out = " --seconds 0.2 --out " + dir.path("o.wav") + " ";
  struct Case {
    std::string args;
    int code;
    std::string says;  // on stderr; "" for nothing in particular
    std::string never = "";
  } cases[] = {
      // An attribute takes one value: none and more are refused, in the box as in a message.
      {out + "'mcs.ky.comp~ @thresh'", 1, "\"@thresh\" in the box text sets an attribute but gives no value"},
      {out + "'mcs.ky.comp~ @thresh -20 @ratio'", 1, "\"@ratio\" in the box text sets an attribute but gives no value"},
      {out + "'mcs.ky.comp~ @thresh -20 -30'", 1, "\"@thresh -20 -30\" in the box text gives 2 values; thresh takes one"},
      {out + "--send 'thresh -20 -30' 'mcs.ky.comp~'", 1, "message \"thresh -20 -30\" gives 2 values; thresh takes one"},
      {out + "--at 0.1 'ratio 2 3 4' 'mcs.ky.comp~'", 1, "message \"ratio 2 3 4\" gives 3 values; ratio takes one"},
      {out + "--send 'maxdump 3' 'mcs.ky.comp~'", 1, "extra arguments for message \"maxdump\""},
      {out + "--send 'set comp1' 'mcs.ky.comp~ drums @thresh -20 @ratio 4'", 0, "", "error"},
      // A key switched on with nothing on the key inlet.
      {out + "'mcs.ky.comp~ @key 1'", 0, "warning: key is on but no --key is given: the key inlet is silent"},
      {out + "'ky.ecomp~ @ckey 1 @ekey 1'", 0, "warning: ekey and ckey are on but no --key is given"},
      {out + "--at 0.1 'ckey 1' 'ky.ecomp~'", 0, "warning: --at 0.100 'ckey 1' turns the key on but no --key is given"},
      {out + "--at 0.1 'key 0' 'mcs.ky.comp~'", 0, "", "key inlet is silent"},
      // Times that a message sent before the audio carries are counted at 48 kHz.
      {"--sr 96000" + out + "--send 'list 1 100' --send '0 50' 'ky.line~'", 0,
       "note: --send messages reach ky.line~ before the audio starts, where it counts their times in samples at the "
       "creation rate of 48000 Hz, not at this run's 96000 Hz; send them with --at 0"},
      {"--sr 96000" + out + "--at 0 'list 1 100' 'ky.line~'", 0, "", "note:"},
      {"--sr 48000" + out + "--send 'list 1 100' 'ky.line~'", 0, "", "note:"},
      {"--sr 96000" + out + "--send 'attack 10' 'mcs.ky.comp~'", 0, "", "note:"},
      {"--sr 96000" + out + "--send 0.5 'ky.line~'", 0, "", "note:"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (!c.says.empty()) {
      EXPECT_EQ(count(r.err, c.says), 1u) << r.err;
    }
    if (!c.never.empty()) {
      EXPECT_EQ(r.err.find(c.never), std::string::npos) << r.err;
    }
    EXPECT_EQ(fs::exists(dir.path("o.wav")), c.code == 0);
    fs::remove(dir.path("o.wav"));
  }
  // The note tells the truth: a 100 ms ramp at 96 kHz takes 4800 samples
  // when sent before the audio, 9600 at --at 0.
  for (auto [how, frames] : {std::pair{"--send", 4800}, {"--at 0", 9600}}) {
    ASSERT_EQ(run("-q --sr 96000" + out + how + " 'list 1 100' 'ky.line~'").code, 0);
    Chans got = read_file(dir.path("o.wav"));
    ASSERT_EQ(got.size(), 2u);
    size_t first = std::find(got[0].begin(), got[0].end(), 1.0) - got[0].begin();
    EXPECT_EQ(first + 1, static_cast<size_t>(frames)) << how;
  }
}

}  // namespace watch

// Formats, pipes and temporary files

bool have_tool(const char* name) { return sh(std::string("command -v ") + name + " >/dev/null").code == 0; }

// A shell pipeline whose every stage's exit code is kept ($H is the runner);
// stdout is the last stage's.
std::vector<int> pipeline(const std::vector<std::string>& stages, RunResult* r) {
  const std::string codes = (fs::temp_directory_path() / ("tavik-runner-codes-" + std::to_string(getpid()))).string();
  std::string line;
  for (size_t k = 0; k < stages.size(); ++k)
    line += (k ? " | " : "") + std::string("{ ") + stages[k] + "; echo " + std::to_string(k) + " $? >> " + codes + "; }";
  std::remove(codes.c_str());
  *r = sh(line);
  std::vector<int> got(stages.size(), -1);
  std::istringstream in(slurp(codes));
  for (int k, c; in >> k >> c;) got[static_cast<size_t>(k)] = c;
  std::remove(codes.c_str());
  return got;
}

// Every frame a file holds, also one whose header leaves its length open.
Chans read_all(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  Chans out(static_cast<size_t>(info.channels));
  std::vector<double> block(4096 * out.size());
  for (sf_count_t n; (n = sf_readf_double(f, block.data(), 4096)) > 0;)
    for (sf_count_t i = 0; i < n; ++i)
      for (size_t c = 0; c < out.size(); ++c) out[c].push_back(block[static_cast<size_t>(i) * out.size() + c]);
  sf_close(f);
  return out;
}

// The samples "sox FILE -n stat" read, from its report; -1 without one.
long sox_samples(const std::string& report) {
  size_t at = report.find("Samples read:");
  long n = -1;
  if (at != std::string::npos) std::sscanf(report.c_str() + at, "Samples read: %ld", &n);
  return n;
}

TEST(RunnerFormats, IntegerFormatsClipAndCountByDefault) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  const size_t frames = 24000;
  Chans hot = sine(2, frames, 2.0);
  hot[1][100] = NAN;
  write_file(dir.path("hot.wav"), hot, 48000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  // Bypassed, the object passes its input: the clipped samples are those
  // beyond full scale in the signal written above.
  uint64_t beyond[2] = {0, 0};
  for (size_t c = 0; c < 2; ++c)
    for (double v : hot[c]) beyond[c] += std::fabs(v) > 1.0;
  const std::string counts = "ch 1 " + std::to_string(beyond[0]) + ", ch 2 " + std::to_string(beyond[1]);
  struct Case {
    const char* name;
    const char* args;
    int format, bits;
  } cases[] = {
      {"o.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24},
      {"o.wav", "--bits 16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16},
      {"o.aiff", "--bits 24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24},
      {"o.w64", "--bits 32", SF_FORMAT_W64 | SF_FORMAT_PCM_32, 32},
      {"o.au", "--bits 16 --clip", SF_FORMAT_AU | SF_FORMAT_PCM_16, 16},  // --clip: still taken, changes nothing
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.path(c.name);
    RunResult r = run(std::string(c.args) + " --in " + dir.path("hot.wav") + " --out " + out + " 'mcs.ky.comp~ @bypass 1'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("clipped samples in \"" + out + "\": " + counts + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("--clip"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("out ch 1: peak 0.00 dBFS"), std::string::npos) << r.out;
    Held h = held(out);
    EXPECT_EQ(h.format, c.format);
    EXPECT_EQ(h.frames, static_cast<long long>(frames));
    Chans got = read_file(out);
    ASSERT_EQ(got.size(), 2u);
    // Clipped to the largest samples the format has, not wrapped around.
    double hi = 0, lo = 0;
    for (auto& ch : got)
      for (double v : ch) hi = std::max(hi, v), lo = std::min(lo, v);
    EXPECT_EQ(hi, 1.0 - std::ldexp(1.0, 1 - c.bits));
    EXPECT_EQ(lo, -1.0);
    EXPECT_EQ(got[1][100], 0.0);  // NaN
  }
}

TEST(RunnerFormats, TheOutputKeepsTheInputsSampleFormat) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  const Chans sig = sine(2, 9000, 0.5);
  struct Input {
    const char* name;
    int format;
  } inputs[] = {{"i24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24}, {"i16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                {"i32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32},  {"if.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                {"id.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},   {"iu8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8}};
  for (auto& in : inputs) write_file(dir.path(in.name), sig, 48000, in.format);
  struct Case {
    std::string args;  // the input or the generator, and --bits
    const char* out;
    int format;
  } cases[] = {
      {"--in i24.wav", "o.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"--in i24.wav", "o.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"--in i16.flac", "o.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"--in i16.flac", "o.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"--in i32.wav", "o.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32},
      {"--in if.wav", "o.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT},
      {"--in id.wav", "o.au", SF_FORMAT_AU | SF_FORMAT_DOUBLE},
      // What FLAC cannot hold becomes its own default; 8 bits become 16.
      {"--in i32.wav", "o.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"--in if.wav", "o.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"--in iu8.wav", "o.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      // --bits wins; generated input is 64-bit float.
      {"--in i24.wav --bits 16", "o.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"--in i16.flac --bits 32f", "o.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"--seconds 0.2", "o.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
      {"--seconds 0.2", "o.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args + " " + c.out);
    std::string args = c.args;
    if (auto at = args.find("--in "); at != std::string::npos) args.insert(at + 5, dir.path(""));
    RunResult r = run(args + " --out " + dir.path(c.out) + " 'mcs.ky.comp~ @bypass 1'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(held(dir.path(c.out)).format, c.format);
    // Where the sample format is kept, so is every sample.
    std::string name = c.args.substr(c.args.find(' ') + 1);
    if (c.args.rfind("--in", 0) == 0 && c.args.find("--bits") == std::string::npos &&
        (held(dir.path(name)).format & SF_FORMAT_SUBMASK) == (c.format & SF_FORMAT_SUBMASK)) {
      EXPECT_EQ(read_file(dir.path(c.out)), read_file(dir.path(name)));
    }
    std::remove(dir.path(c.out).c_str());
  }
  // The saved input follows the input too.
  RunResult r = run("--in " + dir.path("i24.wav") + " --save-input " + dir.path("s.wav") + " 'mcs.ky.comp~'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(held(dir.path("s.wav")).format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
}

// The WAVs the runner writes itself: sizes that match the file, a pad byte
// after an odd data chunk, and float headers other readers take without a
// complaint.
TEST(RunnerFormats, WavHeadersAreWhole) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  write_file(dir.path("odd.wav"), sine(1, 961, 0.5), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  const bool sox = have_tool("sox");
  struct Case {
    std::string args;
    long long frames;
    int chans;
  } cases[] = {
      {"--bits 32f --chans 1 --seconds 0.1", 4800, 1}, {"--bits 64f --chans 2 --seconds 0.1", 4800, 2},
      {"--bits 32f --chans 8 --seconds 0.1", 4800, 8}, {"--bits 16 --chans 3 --seconds 0.1", 4800, 3},
      {"--in " + dir.path("odd.wav"), 961, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string out = dir.path("o.wav"), saved = dir.path("s.w64");
    RunResult r = run(c.args + " --out " + out + " --save-input " + saved + " 'mcs.ky.comp~ @bypass 1'");
    ASSERT_EQ(r.code, 0) << r.err;
    std::string bytes = slurp(out);
    ASSERT_GT(bytes.size(), 44u);
    uint32_t riff = 0;
    std::memcpy(&riff, bytes.data() + 4, 4);
    EXPECT_EQ(riff, bytes.size() - 8);
    EXPECT_EQ(bytes.size() % 2, 0u);
    Held h = held(out);
    EXPECT_EQ(h.frames, c.frames);
    EXPECT_EQ(h.chans, c.chans);
    // Bypassed: the output is the input libsndfile's own writer saved, in the same format.
    EXPECT_EQ(read_file(out), read_file(saved));
    if (sox) {
      RunResult info = sh("sox --i " + out + " && sox " + out + " -n stat");
      EXPECT_EQ(info.code, 0) << info.err;
      EXPECT_EQ(info.err.find("WARN"), std::string::npos) << info.err;
      EXPECT_EQ(sox_samples(info.err), c.frames * c.chans) << info.err;
    }
  }
}

TEST(RunnerFormats, PipesBothWays) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  const std::string d = dir.path("");
  write_file(dir.path("in.wav"), sine(2, 30001, 0.6), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  // A stream writer's WAV: the sizes say "unknown".
  write_file(dir.path("open.wav"), sine(2, 30001, 0.6), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  {
    std::fstream w(dir.path("open.wav"), std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(w)), {});
    w.seekp(4);
    w.write("\xff\xff\xff\xff", 4);
    w.seekp(static_cast<std::streamoff>(bytes.find("data") + 4));
    w.write("\xff\xff\xff\xff", 4);
  }
  const std::string box = " 'mcs.ky.comp~ @thresh -20 @ratio 4'";
  const bool sox = have_tool("sox");
  for (const char* type : {"wav", "au", "flac"})
    for (const char* in : {"in.wav", "open.wav"}) {
      SCOPED_TRACE(std::string(type) + " from " + in);
      const std::string piped = d + "piped." + type, file = d + "file." + type;
      ASSERT_EQ(run("-q --in " + d + "in.wav --out " + file + box).code, 0);
      RunResult r;
      auto codes = pipeline({"cat " + d + in, "$H -q --in - --out - --type " + std::string(type) + box,
                                  "cat > " + piped},
                            &r);
      EXPECT_EQ(codes, (std::vector<int>{0, 0, 0})) << r.err;
      // The same samples as the file written in place, to the last frame.
      Chans want = read_file(file);
      ASSERT_EQ(want.size(), 2u);
      EXPECT_EQ(want[0].size(), 30001u);
      EXPECT_EQ(read_all(piped), want);
      if (sox) {
        RunResult s = sh("cat " + piped + " | sox -t " + type + " - -n stat");
        EXPECT_EQ(s.code, 0) << s.err;
        EXPECT_EQ(sox_samples(s.err), 60002) << s.err;
        // A FLAC stream carries no header rewritten at its end.
        EXPECT_EQ(s.err.find("FAIL"), std::string::npos) << s.err;
        if (std::string(in) == "in.wav" && std::string(type) == "wav") {
          EXPECT_EQ(s.err.find("WARN"), std::string::npos) << s.err;
        }
      }
      std::remove(piped.c_str());
      std::remove(file.c_str());
    }
  // With audio on stdout, outlet messages and the summary go to stderr.
  RunResult r;
  auto codes = pipeline({"$H --seconds 0.3 --send 'meter 1' --out - --type wav 'mcs.ky.comp~'", "cat > " + d + "p.wav"}, &r);
  EXPECT_EQ(codes, (std::vector<int>{0, 0})) << r.err;
  EXPECT_NE(r.err.find("] outlet 1: meter"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("out ch 2: peak"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("wrote - (2 channels, 14400 frames"), std::string::npos) << r.err;
  EXPECT_EQ(held(d + "p.wav").frames, 14400);
  std::remove((d + "p.wav").c_str());
  // stdout on a file that already holds something: the WAV goes after it, and
  // what the shell writes next goes after the WAV.
  RunResult mixed = sh("{ echo hello; $H -q --seconds 0.1 --out - --type wav 'mcs.ky.comp~'; echo after; } > " + d +
                       "mixed");
  EXPECT_EQ(mixed.code, 0) << mixed.err;
  std::string bytes = slurp(d + "mixed");
  ASSERT_GT(bytes.size(), 100u);
  EXPECT_EQ(bytes.substr(0, 10), "hello\nRIFF");
  EXPECT_EQ(bytes.substr(bytes.size() - 6), "after\n");
  uint32_t riff = 0;
  std::memcpy(&riff, bytes.data() + 10, 4);
  EXPECT_EQ(riff + 8 + 12, bytes.size());
  std::remove((d + "mixed").c_str());
  // --type is for the stream; the saved input's name tells its own format.
  codes = pipeline({"$H -q --seconds 0.1 --out - --type wav --save-input " + d + "s.flac 'mcs.ky.comp~'",
                    "cat > " + d + "p.wav"},
                   &r);
  EXPECT_EQ(codes, (std::vector<int>{0, 0})) << r.err;
  EXPECT_EQ(held(d + "p.wav").format, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  EXPECT_EQ(held(d + "s.flac").format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  std::remove((d + "p.wav").c_str());
  std::remove((d + "s.flac").c_str());
  // A reader that stops early: the output is lost, and the run says so.
  codes = pipeline({"$H -q --seconds 20 --out - --type wav 'mcs.ky.comp~'", "head -c 1000 > /dev/null"}, &r);
  EXPECT_EQ(codes[0], 1) << r.err;
  EXPECT_NE(r.err.find("cannot write \"-\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Broken pipe"), std::string::npos) << r.err;
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"in.wav", "open.wav"}));
}

TEST(RunnerFormats, TheDocumentedPipeRunsThroughSoxAndFfmpeg) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  if (!have_tool("sox") || !have_tool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg not installed";
  Scratch dir;
  write_file(dir.path("in.wav"), sine(2, 48000, 0.8), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::string box = " 'mcs.ky.comp~ @thresh -20'";
  RunResult r;
  auto codes = pipeline({"sox " + dir.path("in.wav") + " -t wav -", "$H --in - --out - --type wav" + box,
                         "ffmpeg -nostdin -v error -i - -c:a pcm_s16le " + dir.path("ff.wav")},
                        &r);
  EXPECT_EQ(codes, (std::vector<int>{0, 0, 0})) << r.err;
  EXPECT_EQ(r.err.find("rror"), std::string::npos) << r.err;
  // ffmpeg got every frame the runner writes to a file, sample for sample.
  ASSERT_EQ(run("-q --in " + dir.path("in.wav") + " --out " + dir.path("file.wav") + box).code, 0);
  Chans want = read_file(dir.path("file.wav"));
  ASSERT_EQ(want.size(), 2u);
  ASSERT_EQ(want[0].size(), 48000u);
  EXPECT_EQ(read_file(dir.path("ff.wav")), want);
}

TEST(RunnerFormats, RefusesWhatAStreamOrTheCommandLineCannotHold) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  const std::string d = dir.path("");
  sh("mkfifo " + d + "fifo");
  const std::string gen = " --seconds 0.1 'mcs.ky.comp~'";
  struct Case {
    std::string line;
    int code;
    std::string says;
  } cases[] = {
      {"$H --out - --type aiff" + gen, 2, "cannot write AIFF to the stream \"-\": its header must give the length"},
      {"$H --out - --type w64" + gen, 2, "cannot write W64 to the stream \"-\""},
      {"$H --out " + d + "fifo --type aif" + gen, 2, "cannot write AIFF to the stream \"" + d + "fifo\""},
      {"$H --out -" + gen, 2, "cannot tell the format of \"-\": give --type wav, aiff, w64, au or flac"},
      {"$H --out " + d + "o.mp3" + gen, 2, "cannot tell the format of \"" + d + "o.mp3\": use .wav, .aif"},
      {"$H --out - --save-input - --type wav" + gen, 2, "--out and --save-input both write to stdout"},
      {"$H --out " + d + "o.wav --type flac" + gen, 2,
       "--type flac is for a file whose name tells no format; \"" + d + "o.wav\" is named .wav"},
      {"$H --out - --type mp3" + gen, 2, "--type must be wav, aif, aiff, w64, au or flac, not mp3"},
      {"$H --out - --type flac --bits 32f" + gen, 2, "FLAC holds 16 or 24 bits, not --bits 32f"},
      {"$H --in - --key - 'mcs.ky.comp~ @key 1' < /dev/null", 2, "--in and --key name the same file"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    RunResult r = sh(c.line);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes on stdout";
    EXPECT_EQ(dir.files(), std::vector<std::string>{"fifo"});
  }
}

TEST(RunnerFormats, TheNullDeviceIsASink) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  write_file(dir.path("hot.wav"), sine(1, 4800, 2.0), 48000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  RunResult r = run("--in " + dir.path("hot.wav") + " --bits 16 --out /dev/null 'mcs.ky.comp~ @bypass 1'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("clipped samples in \"/dev/null\": ch 1 "), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("wrote /dev/null (1 channel, 4800 frames"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(dir.files(), std::vector<std::string>{"hot.wav"});
}

// A run that stops after audio went down a stream: the reader already has
// part of it, so the runner must not say that nothing was written.
TEST(RunnerFormats, AStoppedStreamSaysItStopsShort) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  const std::string failing = "--seconds 2 --at 1 'thresh -20 -30' ";
  struct Case {
    std::string args;
    const char* says;
  } cases[] = {
      {failing + "--out - --type wav 'mcs.ky.comp~' > " + dir.path("part.wav"),
       "stopped, no file written; the audio sent to stdout stops short (--keep-going runs on)"},
      {failing + "--out " + dir.path("whole.wav") + " 'mcs.ky.comp~'", "stopped, nothing written (--keep-going runs on)"},
      {failing + "--out /dev/null 'mcs.ky.comp~'", "stopped, nothing written"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(dir.files(), std::vector<std::string>{"part.wav"});
  EXPECT_GT(fs::file_size(dir.path("part.wav")), 44u);
}

// A finite sample beyond the range of 32-bit float would be written as
// infinity: the run treats it as it treats non-finite output of its own.
TEST(RunnerFormats, SamplesBeyondFloatRangeAreAnError) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  const double fmax = std::numeric_limits<float>::max();
  const double half = std::ldexp(1.0, 103);  // half a float step at the top of the range
  Chans sig(2, std::vector<double>(4800, 0.25));
  sig[0][100] = fmax;                                // the largest float itself
  sig[0][101] = std::nextafter(fmax + half, 0.0);    // rounds down to it
  sig[0][102] = fmax + half;                         // rounds up to infinity
  sig[0][103] = -1e300;
  sig[1][200] = sig[1][201] = sig[1][4799] = 1e39;
  write_file(dir.path("big.wav"), sig, 48000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  const std::string args = "--in " + dir.path("big.wav") + " --out " + dir.path("o.wav");
  const std::string box = " 'mcs.ky.comp~ @bypass 1'";
  RunResult r = run("--bits 32f " + args + box);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("error: \"" + dir.path("o.wav") +
                       "\" cannot hold 5 samples beyond the 32-bit float range (ch 1 2, ch 2 3; first at 0.002 s, "
                       "frame 102): they would be infinite"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(dir.files(), std::vector<std::string>{"big.wav"});
  // --keep-going writes what the format makes of them.
  r = run("--keep-going --bits 32f " + args + box);
  EXPECT_EQ(r.code, 1) << r.err;
  Chans got = read_file(dir.path("o.wav"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0][100], fmax);
  EXPECT_EQ(got[0][101], fmax);
  EXPECT_EQ(got[0][102], INFINITY);
  EXPECT_EQ(got[0][103], -INFINITY);
  EXPECT_EQ(got[1][4799], INFINITY);
  EXPECT_EQ(got[1][4798], 0.25);
  // 64-bit float holds them all.
  r = run("--bits 64f " + args + box);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file(dir.path("o.wav")), sig);
  if (have("ky.line~")) {
    std::remove(dir.path("o.wav").c_str());
    r = run("--bits 32f --seconds 0.1 --send '1e308 10' --out " + dir.path("o.wav") + " 'ky.line~'");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("samples beyond the 32-bit float range (ch 1 "), std::string::npos) << r.err;
    EXPECT_EQ(dir.files(), std::vector<std::string>{"big.wav"});
  }
}

// Where the file system has no unnamed files, a hidden named temporary
// serves, and the signal handlers remove it. A small preloaded library
// refuses O_TMPFILE as such a file system does.
TEST(RunnerFormats, WithoutUnnamedFilesAHiddenTemporaryServes) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  if (!have_tool("cc")) GTEST_SKIP() << "no C compiler for the preloaded library";
  Scratch dir;
  const std::string lib = (fs::temp_directory_path() / ("tavik-no-tmpfile-" + std::to_string(getpid()))).string();
  {
    std::ofstream c(lib + ".c");
    c << "#define _GNU_SOURCE\n#include <dlfcn.h>\n#include <errno.h>\n#include <fcntl.h>\n#include <stdarg.h>\n"
         "#define SHIM(name) int name(const char* path, int flags, ...) {                      \\\n"
         "  va_list ap; va_start(ap, flags); int mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, int) : 0;\\\n"
         "  va_end(ap);                                                                        \\\n"
         "  if ((flags & O_TMPFILE) == O_TMPFILE) { errno = EOPNOTSUPP; return -1; }           \\\n"
         "  int (*next)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name); \\\n"
         "  return next(path, flags, mode); }\n"
         "SHIM(open)\nSHIM(open64)\n";
  }
  ASSERT_EQ(sh("cc -shared -fPIC -o " + lib + ".so " + lib + ".c -ldl").code, 0);
  const std::string pre = "LD_PRELOAD=" + lib + ".so ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 $H ";
  // Mid-run the temporary is there, hidden; a stop removes it.
  RunResult r = sh(pre + "-q --seconds 3600 --out " + dir.path("o.wav") + " 'mcs.ky.comp~' & sleep 1; ls -A " +
                   dir.path("") + "; kill -TERM $!; wait $!");
  EXPECT_EQ(r.code, 130) << r.err;
  EXPECT_EQ(r.out.rfind(".o.wav.", 0), 0u) << r.out;
  EXPECT_TRUE(dir.files().empty());
  // A whole run is renamed into place, over an existing file whose mode it keeps.
  write_file(dir.path("o.wav"), sine(2, 100, 0.1), 48000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  fs::permissions(dir.path("o.wav"), fs::perms(0640));
  r = sh(pre + "-q --seconds 0.2 --out " + dir.path("o.wav") + " 'mcs.ky.comp~'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(dir.files(), std::vector<std::string>{"o.wav"});
  EXPECT_EQ(held(dir.path("o.wav")).frames, 9600);
  EXPECT_EQ(fs::status(dir.path("o.wav")).permissions(), fs::perms(0640));
  std::remove((lib + ".c").c_str());
  std::remove((lib + ".so").c_str());
}

TEST(RunnerFormats, AKilledRunLeavesNothing) {
  if (!have("mcs.ky.comp~")) GTEST_SKIP() << "mcs.ky.comp~ not built";
  Scratch dir;
  write_file(dir.path("kept.wav"), sine(2, 100, 0.1), 48000, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  for (const char* name : {"new.wav", "kept.wav"}) {
    SCOPED_TRACE(name);
    // Mid-run the folder shows no file of the run, hidden or not.
    RunResult r = sh("$H -q --seconds 3600 --out " + dir.path(name) + " 'mcs.ky.comp~' & sleep 1; ls -A " +
                     dir.path("") + "; kill -KILL $!; wait $!");
    EXPECT_EQ(r.out, "kept.wav\n");
    EXPECT_EQ(dir.files(), std::vector<std::string>{"kept.wav"});
    EXPECT_EQ(held(dir.path("kept.wav")).frames, 100);
  }
}

}  // namespace
