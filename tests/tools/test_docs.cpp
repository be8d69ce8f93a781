// The user's guide in docs/ against the built runner and classes: every
// command line a page shows runs, and gives what the page promises.
//
// A command line is a line in a fenced code block of docs/*.md that starts
// with "tavik-host "; a line ending in a backslash continues on the next. It
// runs through /bin/sh with "tavik-host" replaced by the built runner. The
// lines of one page run in the order they are written, in one fresh scratch
// folder per page (the working directory), so a page writes its outputs there
// and may read a file that an earlier line of the same page wrote.
//
// Below each command line, in the same block, stand its promises, one per
// line, as shell comments that a reader who copies the block may keep:
//
//   # expect: exit N                  the exit code (0 where no line says it)
//   # expect: "TEXT"                  stdout or stderr holds TEXT
//   # expect: "TEXT" N times          ... exactly N times
//   # expect: no "TEXT"               ... nowhere
//   # expect: FILE N frames           the length of a file the line wrote
//   # expect: FILE N channels         ... its channels
//   # expect: FILE [chC] [A-B s] peak|rms LEVEL
//   # expect: FILE chC at T s VALUE ±TOL
//
// The third form to last measures FILE itself: the peak (largest magnitude)
// or rms of channel C (without chC: of all channels together) over the
// frames from A to B seconds (without it: the whole file). LEVEL is one of
// "V dBFS ±TOL", "below V dBFS", "above V dBFS", or the same with "dB ...
// against FILE2 [chC]": the level less the same measure of FILE2 over the
// same time. The last form reads the sample at T seconds. The files are read
// here, not the runner's summary, so a promise holds for the audio itself.
// Every command line promises something, if only its exit code.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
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

struct Promise {
  int line;
  std::string text;  // after "# expect:"
};

struct CommandLine {
  int line;  // 1-based, where it starts
  std::string text;
  std::vector<Promise> promises;
};

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

std::vector<CommandLine> command_lines(const Page& p) {
  const std::string mark = "# expect:";
  std::vector<CommandLine> found;
  bool fenced = false;
  for (size_t i = 0; i < p.lines.size(); ++i) {
    std::string t = trim(p.lines[i]);
    if (t.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (!fenced) continue;
    if (t.rfind(mark, 0) == 0) {
      // A promise with no command line above it in the block is a slip of the page.
      if (found.empty()) ADD_FAILURE() << "docs/" << p.name << ":" << i + 1 << ": a promise with no command line";
      else found.back().promises.push_back({static_cast<int>(i + 1), trim(t.substr(mark.size()))});
      continue;
    }
    if (t.rfind("tavik-host ", 0) != 0) continue;
    CommandLine c{static_cast<int>(i + 1), t, {}};
    while (!c.text.empty() && c.text.back() == '\\' && i + 1 < p.lines.size()) {
      c.text.pop_back();
      c.text += " " + trim(p.lines[++i]);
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

// ---------------------------------------------------------------- reading promises

struct Sound {
  double sr = 0;
  size_t chans = 0;
  std::vector<double> x;  // interleaved
  size_t frames() const { return chans ? x.size() / chans : 0; }
};

std::optional<Sound> read_sound(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return std::nullopt;
  Sound s;
  s.sr = info.samplerate;
  s.chans = static_cast<size_t>(info.channels);
  s.x.resize(static_cast<size_t>(info.frames) * s.chans);
  s.x.resize(static_cast<size_t>(sf_readf_double(f, s.x.data(), info.frames)) * s.chans);
  sf_close(f);
  return s;
}

double to_db(double v) { return v > 0 ? 20 * std::log10(v) : -INFINITY; }

std::string num(double v) {
  std::ostringstream o;
  o.precision(4);
  o << std::fixed << v;
  return o.str();
}

// A failed promise: its reason. Empty when it holds.
using Verdict = std::string;

// The words of a promise, read front to back.
struct Words {
  std::vector<std::string> w;
  size_t at = 0;
  explicit Words(const std::string& text) {
    std::istringstream in(text);
    for (std::string s; in >> s;) w.push_back(s);
  }
  // The words after `word`, which are taken off here with it; none without it.
  std::optional<Words> split_at(const std::string& word) {
    auto it = std::find(w.begin() + static_cast<long>(at), w.end(), word);
    if (it == w.end()) return std::nullopt;
    Words tail("");
    tail.w.assign(it + 1, w.end());
    w.erase(it, w.end());
    return tail;
  }
  bool done() const { return at >= w.size(); }
  const std::string& peek() const {
    static const std::string none;
    return done() ? none : w[at];
  }
  std::string next() { return done() ? std::string() : w[at++]; }
  bool take(const std::string& word) {
    if (peek() != word) return false;
    ++at;
    return true;
  }
};

std::optional<double> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (*end) return std::nullopt;
  return v;
}

// "ch2": 2. 0 for a word that is not a channel.
size_t channel(const std::string& word) {
  if (word.rfind("ch", 0) != 0) return 0;
  auto n = number(word.substr(2));
  return n && *n >= 1 && *n == std::floor(*n) ? static_cast<size_t>(*n) : 0;
}

// One file, one channel or all (0), one stretch of time.
struct Span {
  std::string file;
  size_t ch = 0;
  double from = 0, to = -1;  // seconds; to < 0: the end
};

// The file of a span, with the channel it names.
std::optional<Sound> open_span(const fs::path& dir, const Span& s, std::string* why) {
  auto sound = read_sound(dir / s.file);
  if (!sound) *why = "cannot read " + s.file;
  else if (s.ch > sound->chans) {
    *why = s.file + " has " + std::to_string(sound->chans) + " channels, no ch" + std::to_string(s.ch);
    sound.reset();
  }
  return sound;
}

// peak or rms of a span; the reason in *why when there is none.
std::optional<double> measure(const fs::path& dir, const Span& s, bool peak, std::string* why) {
  auto sound = open_span(dir, s, why);
  if (!sound) return std::nullopt;
  auto frame = [&](double t) { return std::min(sound->frames(), static_cast<size_t>(std::llround(t * sound->sr))); };
  size_t a = frame(s.from), b = s.to < 0 ? sound->frames() : frame(s.to);
  if (a >= b) {
    *why = s.file + " holds no frames from " + num(s.from) + " to " + num(s.to) + " s";
    return std::nullopt;
  }
  double big = 0, sum = 0;
  size_t n = 0;
  for (size_t f = a; f < b; ++f)
    for (size_t c = 0; c < sound->chans; ++c) {
      if (s.ch && c + 1 != s.ch) continue;
      double v = sound->x[f * sound->chans + c];
      big = std::max(big, std::fabs(v));
      sum += v * v;
      ++n;
    }
  return peak ? big : std::sqrt(sum / static_cast<double>(n));
}

// What a command's output holds: "TEXT", "TEXT" N times, no "TEXT".
Verdict check_text(const std::string& promise, const std::string& output) {
  size_t q0 = promise.find('"'), q1 = promise.rfind('"');
  if (q1 == q0) return "a quoted text needs its closing quote";
  std::string head = trim(promise.substr(0, q0)), text = promise.substr(q0 + 1, q1 - q0 - 1);
  Words tail(promise.substr(q1 + 1));
  size_t seen = 0;
  for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++seen;
  if (head == "no" && tail.done()) return seen ? "the output holds \"" + text + "\"" : "";
  if (!head.empty()) return "cannot read \"" + head + "\" before the quote";
  if (tail.done()) return seen ? "" : "the output does not hold \"" + text + "\"";
  auto times = number(tail.next());
  if (!times || !tail.take("times") || !tail.done()) return "after the quote: N times";
  if (static_cast<size_t>(*times) != seen)
    return "the output holds \"" + text + "\" " + std::to_string(seen) + " times, not " + num(*times);
  return "";
}

// FILE [chC] [A-B s]: the span, and the words after it.
Verdict read_span(Words& w, Span* s) {
  s->file = w.next();
  if (size_t c = channel(w.peek())) s->ch = c, w.next();
  std::string range = w.peek();
  if (size_t dash = range.find('-', 1); dash != std::string::npos && w.at + 1 < w.w.size() && w.w[w.at + 1] == "s") {
    auto a = number(range.substr(0, dash)), b = number(range.substr(dash + 1));
    if (!a || !b || *a >= *b) return "cannot read the time span " + range;
    s->from = *a, s->to = *b;
    w.next(), w.next();
  }
  return "";
}

// "V UNIT ±TOL", "below V UNIT", "above V UNIT": whether got meets it, with
// nothing left over.
Verdict check_bound(Words& w, double got, const std::string& unit) {
  std::string how = w.peek() == "below" || w.peek() == "above" ? w.next() : "";
  auto v = number(w.next());
  if (!v || (!unit.empty() && !w.take(unit))) return "expected a number" + (unit.empty() ? "" : " and " + unit);
  const std::string measured = "measured " + num(got) + (unit.empty() ? "" : " " + unit);
  if (!how.empty() && !w.done()) return "cannot read \"" + w.peek() + "\"";
  if (how == "below") return got < *v ? "" : measured + ", not below " + num(*v);
  if (how == "above") return got > *v ? "" : measured + ", not above " + num(*v);
  std::string t = w.next();
  const std::string pm = "\u00b1";
  auto tol = t.rfind(pm, 0) == 0 ? number(t.substr(pm.size())) : std::nullopt;
  if (!tol) return "expected a tolerance as \u00b1T after the value";
  if (!w.done()) return "cannot read \"" + w.peek() + "\"";
  return std::fabs(got - *v) <= *tol ? "" : measured + ", not " + num(*v) + " \u00b1" + num(*tol);
}

Verdict check_file(const fs::path& dir, Words& w) {
  Span s;
  if (Verdict v = read_span(w, &s); !v.empty()) return v;
  std::string why;
  if (auto n = number(w.peek()); n && w.w.size() == w.at + 2) {
    auto sound = open_span(dir, s, &why);
    if (!sound) return why;
    w.next();
    std::string what = w.next();
    size_t got = what == "frames" ? sound->frames() : what == "channels" ? sound->chans : SIZE_MAX;
    if (got == SIZE_MAX) return "expected frames or channels after the count";
    return got == *n ? "" : s.file + " has " + std::to_string(got) + " " + what + ", not " + num(*n);
  }
  if (w.take("at")) {
    auto t = number(w.next());
    if (!t || *t < 0 || !w.take("s") || !s.ch) return "the sample form is FILE chC at T s VALUE \u00b1TOL";
    auto sound = open_span(dir, s, &why);
    if (!sound) return why;
    size_t f = static_cast<size_t>(std::llround(*t * sound->sr));
    if (f >= sound->frames()) return s.file + " ends before " + num(*t) + " s";
    return check_bound(w, sound->x[f * sound->chans + s.ch - 1], "");
  }
  std::string what = w.next();
  if (what != "peak" && what != "rms") return "expected peak or rms, not \"" + what + "\"";
  auto got = measure(dir, s, what == "peak", &why);
  if (!got) return why;
  // Relative: the same measure of the other file over the same time.
  if (auto other = w.split_at("against")) {
    Span ref;
    if (Verdict v = read_span(*other, &ref); !v.empty()) return v;
    if (!other->done() || ref.to >= 0) return "after against: FILE2 [chC]";
    ref.from = s.from, ref.to = s.to;
    auto base = measure(dir, ref, what == "peak", &why);
    if (!base) return why;
    return check_bound(w, to_db(*got) - to_db(*base), "dB");
  }
  return check_bound(w, to_db(*got), "dBFS");
}

Verdict check(const fs::path& dir, const std::string& promise, const Outcome& r) {
  if (promise.find('"') != std::string::npos) return check_text(promise, r.output);
  Words w(promise);
  if (w.take("exit")) return "";  // read before the run, see want_exit
  if (w.done()) return "an empty promise";
  return check_file(dir, w);
}

// The exit code a command line promises: 0 unless it says otherwise.
int want_exit(const CommandLine& c) {
  for (auto& p : c.promises) {
    Words w(p.text);
    if (w.take("exit"))
      if (auto n = number(w.next())) return static_cast<int>(*n);
  }
  return 0;
}

// ---------------------------------------------------------------- the pages

class DocsPage : public testing::TestWithParam<std::string> {};

std::vector<std::string> page_names() {
  std::vector<std::string> names;
  for (auto& p : pages()) names.push_back(p.name);
  return names;
}

TEST_P(DocsPage, EveryCommandLineKeepsItsPromises) {
  auto all = pages();
  auto it = std::find_if(all.begin(), all.end(), [](auto& p) { return p.name == GetParam(); });
  ASSERT_NE(it, all.end());
  const Page& p = *it;
  auto commands = command_lines(p);
  if (p.name != "README.md") {
    EXPECT_FALSE(commands.empty()) << p.name << " shows no tavik-host command line";
  }
  fs::path dir = fs::temp_directory_path() / ("tavik-docs-" + std::to_string(getpid()) + "-" + p.name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (auto& c : commands) {
    const std::string where = "docs/" + p.name + ":" + std::to_string(c.line) + ": " + c.text;
    EXPECT_FALSE(c.promises.empty()) << where << "\npromises nothing: add a \"# expect:\" line below it";
    Outcome r = run_in(dir, with_runner(c.text));
    EXPECT_EQ(r.code, want_exit(c)) << where << "\n" << r.output;
    for (auto& promise : c.promises) {
      Verdict v = check(dir, promise.text, r);
      EXPECT_TRUE(v.empty()) << "docs/" << p.name << ":" << promise.line << ": " << promise.text << "\n  " << v
                             << "\n  (after " << c.text << ")\n" << r.output;
    }
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Docs, DocsPage, testing::ValuesIn(page_names()), [](const auto& info) {
  std::string name = info.param;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// The promise reader itself, on a file made here: a misread promise would let
// every page pass.
TEST(Docs, PromisesAreReadAsWritten) {
  fs::path dir = fs::temp_directory_path() / ("tavik-docs-promises-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Two channels at 1000 Hz, one second: ch1 0.5 for the first half and 0.05
  // after it, ch2 a ramp from 0 by 0.001 a frame.
  SF_INFO info{};
  info.samplerate = 1000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
  std::vector<double> x;
  for (int f = 0; f < 1000; ++f) x.insert(x.end(), {f < 500 ? 0.5 : 0.05, f * 0.001});
  SNDFILE* sf = sf_open((dir / "t.wav").c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(sf);
  sf_writef_double(sf, x.data(), 1000);
  sf_close(sf);
  Outcome r{0, "outlet 1: mute 0\noutlet 1: mute 0\n"};
  struct Case {
    const char* promise;
    bool holds;
  } cases[] = {
      {"t.wav 1000 frames", true},
      {"t.wav 2 channels", true},
      {"t.wav 3 channels", false},
      {"t.wav ch1 0-0.5 s peak -6.02 dBFS \u00b10.01", true},
      {"t.wav ch1 0.5-1 s rms -26.02 dBFS \u00b10.01", true},
      {"t.wav ch1 0.5-1 s rms -26.5 dBFS \u00b10.1", false},
      {"t.wav ch1 0.5-1 s rms -20 dB \u00b10.01 against t.wav ch1", false},
      {"t.wav ch1 0.5-1 s rms -26.02 dBFS", false},  // no tolerance
      {"t.wav ch1 0.5-1 s peak below -26 dBFS", true},
      {"t.wav ch1 0.5-1 s peak above -26 dBFS", false},
      {"t.wav peak 0 dBFS \u00b10.01", true},         // ch2 reaches 0.999
      {"t.wav ch2 at 0.25 s 0.25 \u00b10.0001", true},
      {"t.wav ch2 at 0.25 s 0.3 \u00b10.01", false},
      {"t.wav ch2 at 1.5 s 0 \u00b11", false},  // past the end
      {"t.wav ch3 peak below 0 dBFS", false},
      {"t.wav 0.5-1 s peak -6 dB \u00b10.1 against t.wav 0-0.5 s", false},  // one span only
      {"gone.wav rms below 0 dBFS", false},
      {"t.wav peak 0 dBFS \u00b10.01 or so", false},  // a word left over is a slip
      {"t.wav peak below 1 dBFS or so", false},
      {"\"mute 0\"", true},
      {"\"mute 0\" 2 times", true},
      {"\"mute 0\" 1 times", false},
      {"no \"mute 1\"", true},
      {"no \"mute 0\"", false},
      {"\"mute 1\"", false},
  };
  for (auto& c : cases) EXPECT_EQ(check(dir, c.promise, r).empty(), c.holds) << c.promise << ": " << check(dir, c.promise, r);
  // Relative to another channel: ch1 against ch2 over the second half, rms
  // 0.05 against that of the ramp from 0.5 to 1.
  double ramp = 0;
  for (int f = 500; f < 1000; ++f) ramp += f * 0.001 * f * 0.001;
  double rel = to_db(0.05) - to_db(std::sqrt(ramp / 500));
  EXPECT_EQ(check(dir, "t.wav ch1 0.5-1 s rms " + num(rel) + " dB \u00b10.01 against t.wav ch2", r), "");
  fs::remove_all(dir);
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
    std::string word = trim(line);
    word = word.substr(0, word.find(' '));
    if (listing && !word.empty() && word[0] != '(') names.push_back(word);
  }
  return names;
}

// Each class the runner can load has a page whose heading names it, and that
// page names every attribute and message the class registers.
TEST(Docs, EveryClassAndItsAttributesAndMessagesAreDocumented) {
  auto all = pages();
  ASSERT_FALSE(all.empty()) << "no pages in " << docs_dir();
  Outcome list = run_in(fs::temp_directory_path(), std::string("'") + TAVIK_HOST_BIN + "' --list");
  ASSERT_EQ(list.code, 0) << list.output;
  std::istringstream in(list.output);
  int classes = 0;
  for (std::string cls; std::getline(in, cls);) {
    if (cls.empty() || cls == "tavik") continue;  // the banner: no box, nothing to set
    ++classes;
    const Page* home = nullptr;
    for (auto& p : all) {
      bool fenced = false;  // a "# expect:" line in a block is no heading
      for (auto& line : p.lines) {
        if (line.rfind("```", 0) == 0) fenced = !fenced;
        if (!fenced && line.rfind("#", 0) == 0 && line.find("`" + cls + "`") != std::string::npos) home = &p;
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
