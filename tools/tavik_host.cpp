// tavik-host: loads an external, builds it from box text in a patcher with an
// open view, and streams audio through it block by block, as the host would.
//
// Exit codes: 0 clean run; 1 the run failed or the object reported an error;
// 2 the command line is wrong. Console lines and refusals go to stderr,
// outlet messages and the summary to stdout.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "host/harness.h"
#include "tools/test_signal.h"

#ifndef TAVIK_VERSION
#define TAVIK_VERSION "unknown"
#endif

namespace {

const char* kUsage =
    "usage: tavik-host [options] 'BOX TEXT'\n"
    "       tavik-host --info CLASS | --list | --version | --help\n"
    "  --in FILE        input audio (all channels form one multichannel cord); a pipe works\n"
    "  --key FILE       audio for the key inlet, at the input's rate\n"
    "  --out FILE       output audio: .wav, .aif/.aiff (64-bit float, up to 4 GB),\n"
    "                   .w64 (64-bit float) or .flac (24-bit, needs --clip)\n"
    "  --clip           clip samples beyond full scale in formats that cannot hold them\n"
    "  --save-input FILE  also write the input as the object received it\n"
    "  --sr HZ          sample rate without --in (1000..768000, default 48000)\n"
    "  --vs N           vector size (1..8192, default 64)\n"
    "  --chans N        channels of the generated input when there is no --in (1..256;\n"
    "                   default 2, or 1 for a one-signal class)\n"
    "  --seconds S      length of the generated input (up to 3600, default 4)\n"
    "  --send 'MSG'     message sent before DSP starts (repeatable)\n"
    "  --at SECONDS 'MSG'  message sent during processing (repeatable)\n"
    "  --keep-going     process and write even after the object reported an error\n"
    "  -q               no outlet messages while processing (errors and summary stay)\n"
    "  --info CLASS     the class's inlets, outlets, attributes and messages\n"
    "  --list           the classes that can be loaded\n"
    "  --version        the package version\n"
    "Options also take --opt=value. Exit codes: 0 clean, 1 failed or the object\n"
    "reported an error, 2 usage error.\n";

constexpr double kMinRate = 1000, kMaxRate = 768000;
constexpr int kMaxChans = 256;

// Ctrl-C and kill stop the run between vectors, so the temporary output is removed.
volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_stop_signal(int) { g_stop = 1; }

// Thrown instead of exiting, so that open files are closed and a half-written
// output is removed on the way out.
struct Failure {
  std::string why;
  int code;
};

[[noreturn]] void usage_error(const std::string& why) { throw Failure{why, 2}; }
[[noreturn]] void fail(const std::string& why) { throw Failure{why, 1}; }

void say(const std::string& line) { std::fprintf(stderr, "tavik-host: %s\n", line.c_str()); }

std::string fmt(double v, int prec = 1) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", prec, v);
  return buf;
}

struct Timed {
  double at;
  std::string msg;
};

struct Options {
  std::string in, key, out, save_input, box, info;
  double sr = 0;
  long vs = 64;
  int chans = 0;  // 0: 2 for a multichannel class, 1 for a one-signal class
  double seconds = 4;
  std::vector<std::string> sends;
  std::vector<Timed> ats;
  bool list = false, version = false, clip = false, keep_going = false, quiet = false;
};

// The range is checked on the double, before any conversion can overflow.
double number(const std::string& opt, const std::string& text, double lo, double hi, bool integer = false) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || !end || *end || !std::isfinite(v)) usage_error(opt + " needs a number, not \"" + text + "\"");
  if (v < lo || v > hi || (integer && v != std::floor(v))) {
    std::string range = fmt(lo, 0) + " and " + fmt(hi, 0);
    usage_error(opt + " must be " + (integer ? "a whole number " : "") + "between " + range + ", not " + text);
  }
  return v;
}

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::optional<std::string> inline_value;
    if (a.rfind("--", 0) == 0) {
      if (auto eq = a.find('='); eq != std::string::npos) {
        inline_value = a.substr(eq + 1);
        a = a.substr(0, eq);
      }
    }
    auto value = [&]() -> std::string {
      if (inline_value) {
        std::string v = *inline_value;
        inline_value.reset();
        return v;
      }
      if (i + 1 >= args.size()) usage_error(a + " needs a value");
      return args[++i];
    };
    if (a == "--in") o.in = value();
    else if (a == "--key") o.key = value();
    else if (a == "--out") o.out = value();
    else if (a == "--save-input") o.save_input = value();
    else if (a == "--sr") o.sr = number(a, value(), kMinRate, kMaxRate);
    else if (a == "--vs") o.vs = static_cast<long>(number(a, value(), 1, 8192, true));
    else if (a == "--chans") o.chans = static_cast<int>(number(a, value(), 1, kMaxChans, true));
    else if (a == "--seconds") o.seconds = number(a, value(), 0, 3600);
    else if (a == "--send") o.sends.push_back(value());
    else if (a == "--at") {
      double at = number(a, value(), 0, 3600);
      o.ats.push_back({at, value()});
    } else if (a == "--info") o.info = value();
    else if (a == "--list") o.list = true;
    else if (a == "--version") o.version = true;
    else if (a == "--clip") o.clip = true;
    else if (a == "--keep-going") o.keep_going = true;
    else if (a == "-q" || a == "--quiet") o.quiet = true;
    else if (a == "--help" || a == "-h") std::fputs(kUsage, stdout), std::exit(0);
    else if (a.size() > 1 && a[0] == '-') usage_error("unknown option " + a + "\n" + kUsage);
    else if (o.box.empty()) o.box = a;
    else usage_error("one box text only; quote it: 'class args...'");
    if (inline_value) usage_error(a + " takes no value");
  }
  if (o.seconds <= 0) usage_error("--seconds must be above 0");
  if (!o.out.empty() && o.out == o.save_input) usage_error("--out and --save-input name the same file");
  std::stable_sort(o.ats.begin(), o.ats.end(), [](auto& x, auto& y) { return x.at < y.at; });
  return o;
}

// ---------------------------------------------------------------- files

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

// A sound file or stream read front to back. A stream of unknown length
// reports an absurd frame count, so the count is never used to size anything.
class Source {
 public:
  Source(const std::string& path, const char* role) : path_(path) {
    SF_INFO info{};
    file_.reset(sf_open(path.c_str(), SFM_READ, &info));
    if (!file_) fail("cannot read " + std::string(role) + " \"" + path + "\": " + sf_strerror(nullptr));
    if (info.channels < 1 || info.channels > kMaxChans)
      fail("\"" + path + "\" has " + std::to_string(info.channels) + " channels; at most " +
           std::to_string(kMaxChans) + " are supported");
    if (info.samplerate < kMinRate || info.samplerate > kMaxRate)
      fail("\"" + path + "\" is at " + std::to_string(info.samplerate) + " Hz; rates from " + fmt(kMinRate, 0) +
           " to " + fmt(kMaxRate, 0) + " Hz are supported");
    chans_ = info.channels;
    sr_ = info.samplerate;
    if (info.seekable && info.frames > 0 && info.frames < (sf_count_t{1} << 48)) frames_ = static_cast<uint64_t>(info.frames);
  }
  uint64_t frames() const { return frames_; }  // 0 when not known beforehand
  int chans() const { return chans_; }
  double sr() const { return sr_; }
  const std::string& path() const { return path_; }
  bool ended() const { return ended_; }

  // Fills whole frames from the front of out; returns how many. Zero at the end.
  size_t read(std::span<double> out) {
    if (ended_) return 0;
    sf_count_t want = static_cast<sf_count_t>(out.size() / static_cast<size_t>(chans_));
    sf_count_t got = sf_readf_double(file_.get(), out.data(), want);
    if (got < want) {
      if (sf_error(file_.get()) != SF_ERR_NO_ERROR)
        fail("cannot read \"" + path_ + "\": " + sf_strerror(file_.get()));
      ended_ = true;
    }
    return static_cast<size_t>(std::max<sf_count_t>(got, 0));
  }

 private:
  std::string path_;
  SndfilePtr file_;
  int chans_ = 0;
  double sr_ = 0;
  uint64_t frames_ = 0;
  bool ended_ = false;
};

struct OutFormat {
  int format;
  bool integer;        // cannot hold samples beyond full scale
  uint64_t max_bytes;  // of sample data; 0 for no limit
};

OutFormat format_for(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  // WAV and AIFF count their bytes in 32 bits; Wave64 is the way past 4 GB.
  const uint64_t four_gb = 0xFFFFFFFFull - 1024;
  if (ext == ".wav") return {SF_FORMAT_WAV | SF_FORMAT_DOUBLE, false, four_gb};
  if (ext == ".aif" || ext == ".aiff") return {SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, false, four_gb};
  if (ext == ".w64") return {SF_FORMAT_W64 | SF_FORMAT_DOUBLE, false, 0};
  if (ext == ".flac") return {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, true, 0};
  usage_error("cannot tell the format of \"" + path + "\": use .wav, .aif, .aiff, .w64 or .flac");
}

// An output file written to a temporary file beside the target and renamed
// over it only when every frame is written, so a failed run leaves no
// partial file (and an existing target stays as it was).
class Sink {
 public:
  // frames: the length when known beforehand, else 0.
  Sink(const std::string& path, const OutFormat& f, int chans, double sr, bool clip, uint64_t frames)
      : path_(path), fmt_(f) {
    if (f.max_bytes && frames * static_cast<uint64_t>(chans) * sizeof(double) > f.max_bytes)
      fail("\"" + path + "\" would pass this format's 4 GB limit; write .w64");
    if ((f.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && chans > 8)
      fail("cannot write \"" + path + "\": FLAC holds at most 8 channels, the object gives " +
           std::to_string(chans) + "; write .wav");
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec)) fail("cannot write \"" + path + "\": it is a directory");
    fs::path target(path);
    std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) fail("cannot write \"" + path + "\": " + std::strerror(errno));
    tmp_ = name.data();
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    SF_INFO info{};
    info.samplerate = static_cast<int>(sr);
    info.channels = chans;
    info.format = f.format;
    file_.reset(sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE));
    if (!file_) {
      close(fd);
      std::string why = sf_strerror(nullptr);
      discard();
      fail("cannot write \"" + path + "\" (" + std::to_string(chans) + " channels at " + fmt(sr, 0) +
           " Hz): " + why);
    }
    if (clip) sf_command(file_.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    chans_ = chans;
  }
  ~Sink() { discard(); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void write(std::span<const double> frames) {
    sf_count_t n = static_cast<sf_count_t>(frames.size() / static_cast<size_t>(chans_));
    bytes_ += frames.size() * sizeof(double);
    if (fmt_.max_bytes && bytes_ > fmt_.max_bytes) fail("\"" + path_ + "\" would pass this format's 4 GB limit; write .w64");
    sf_count_t put = sf_writef_double(file_.get(), frames.data(), n);
    if (put != n)
      fail("cannot write \"" + path_ + "\": wrote " + std::to_string(put) + " of " + std::to_string(n) +
           " frames of a block: " + sf_strerror(file_.get()));
  }

  void commit() {
    int err = sf_close(file_.release());
    if (err != 0) fail("cannot write \"" + path_ + "\": " + sf_error_number(err));
    if (std::rename(tmp_.c_str(), path_.c_str()) != 0) fail("cannot write \"" + path_ + "\": " + std::strerror(errno));
    tmp_.clear();
  }

 private:
  void discard() {
    file_.reset();
    if (!tmp_.empty()) std::remove(tmp_.c_str());
    tmp_.clear();
  }
  std::string path_, tmp_;
  OutFormat fmt_;
  SndfilePtr file_;
  int chans_ = 1;
  uint64_t bytes_ = 0;
};

// ---------------------------------------------------------------- levels

double db(double v) { return v > 0 ? 20.0 * std::log10(v) : -INFINITY; }

std::string dbfs(double v) { return std::isfinite(db(v)) ? fmt(db(v), 2) + " dBFS" : "-inf dBFS"; }

// Running peak and RMS per channel, and RMS over half-second windows of all
// channels, so the summary can show what the object did to loud and quiet passages.
class Levels {
 public:
  struct Window {
    double at = 0, in = 0, out = 0;
  };

  Levels(size_t in_chans, size_t out_chans, double sr)
      : in_(in_chans), out_(out_chans), window_frames_(static_cast<size_t>(sr / 2)), sr_(sr) {}

  // Interleaved blocks of the same length in frames.
  void add(std::span<const double> in, std::span<const double> out, size_t frames) {
    for (size_t i = 0; i < frames; ++i) {
      for (size_t c = 0; c < in_.size(); ++c) win_in_ += in_[c].add(in[i * in_.size() + c]);
      for (size_t c = 0; c < out_.size(); ++c) win_out_ += out_[c].add(out[i * out_.size() + c]);
      if (++win_n_ == window_frames_) close_window();
    }
  }

  void print() {
    if (win_n_ * 4 >= window_frames_) close_window();  // a tail of at least 1/8 s counts
    for (size_t c = 0; c < in_.size(); ++c) std::printf("in  ch %zu: %s\n", c + 1, in_[c].text().c_str());
    for (size_t c = 0; c < out_.size(); ++c) std::printf("out ch %zu: %s\n", c + 1, out_[c].text().c_str());
    if (!windows_) return;
    auto line = [](const char* what, const Window& w) {
      std::printf("%s half second (at %.1f s): rms in %s, out %s\n", what, w.at, dbfs(w.in).c_str(),
                  dbfs(w.out).c_str());
    };
    line("loudest ", loud_);
    if (quiet_.in > 0 && quiet_.at != loud_.at) line("quietest", quiet_);
    if (reduction_db_ > 0)
      std::printf("largest level reduction: %.2f dB (half second at %.1f s)\n", reduction_db_, reduction_at_);
  }

 private:
  struct Chan {
    double peak = 0, sum = 0;
    size_t n = 0;
    double add(double v) {
      peak = std::max(peak, std::fabs(v));
      sum += v * v;
      ++n;
      return v * v;
    }
    std::string text() const {
      return "peak " + dbfs(peak) + ", rms " + dbfs(n ? std::sqrt(sum / static_cast<double>(n)) : 0);
    }
  };

  void close_window() {
    Window w{static_cast<double>(windows_ * window_frames_) / sr_,
             std::sqrt(win_in_ / static_cast<double>(win_n_ * in_.size())),
             std::sqrt(win_out_ / static_cast<double>(win_n_ * out_.size()))};
    if (windows_ == 0 || w.in > loud_.in) loud_ = w;
    // Digital silence is not a quiet passage.
    if (db(w.in) > -100 && (quiet_.in == 0 || w.in < quiet_.in)) quiet_ = w;
    if (w.in > 0 && w.out > 0 && db(w.in) - db(w.out) > reduction_db_) {
      reduction_db_ = db(w.in) - db(w.out);
      reduction_at_ = w.at;
    }
    ++windows_;
    win_in_ = win_out_ = 0;
    win_n_ = 0;
  }

  std::vector<Chan> in_, out_;
  size_t window_frames_;
  double sr_;
  double win_in_ = 0, win_out_ = 0;
  size_t win_n_ = 0, windows_ = 0;
  Window loud_, quiet_;
  double reduction_db_ = 0, reduction_at_ = 0;
};

// ---------------------------------------------------------------- --info

std::string range_text(const tavik::ClassInfo::Attribute& a) {
  auto num = [](double v) {
    t_atom at;
    atom_setfloat(&at, v);
    return standin::atom_text(at);
  };
  if (!a.min && !a.max) return "";
  return (a.min ? num(*a.min) : std::string("-inf")) + " .. " + (a.max ? num(*a.max) : std::string("inf"));
}

int info(const std::string& class_name) {
  std::string err;
  auto ci = tavik::describe(class_name, &err);
  if (!ci) fail(err);
  std::printf("%s\n", ci->name.c_str());
  if (!ci->box) std::printf("  (cannot be placed in a box: no inlets or outlets)\n");
  auto ports = [](const char* what, const std::vector<tavik::ClassInfo::Port>& ps) {
    std::printf("%s:%s\n", what, ps.empty() ? " none" : "");
    for (size_t i = 0; i < ps.size(); ++i)
      std::printf("  %zu  %s%s%s\n", i, ps[i].kind.c_str(), ps[i].help.empty() ? "" : "  -  ",
                  ps[i].help.c_str());
  };
  if (ci->box) {
    ports("inlets", ci->inlets);
    ports("outlets", ci->outlets);
  }
  std::printf("attributes:%s\n", ci->attributes.empty() ? " none" : "");
  for (auto& a : ci->attributes) {
    std::string line = "  " + a.name + "  " + a.type;
    if (std::string r = range_text(a); !r.empty()) line += "  range " + r;
    if (!a.value.empty()) line += "  default " + a.value;
    for (const char* key : {"label", "units", "style", "enumvals"})
      if (auto it = a.meta.find(key); it != a.meta.end()) line += std::string("  ") + key + " " + it->second;
    std::printf("%s\n", line.c_str());
  }
  std::printf("messages:%s\n", ci->messages.empty() ? " none" : "");
  for (auto& m : ci->messages) std::printf("  %s%s%s\n", m.name.c_str(), m.args.empty() ? "" : " ", m.args.c_str());
  if (!ci->attributes.empty()) std::printf("  (an attribute's name is also a message that sets it)\n");
  return 0;
}

// ---------------------------------------------------------------- the run

// A line on stderr every half second, for jobs longer than a few seconds, when
// someone is watching.
class Progress {
 public:
  Progress() : on_(isatty(STDERR_FILENO)) {}
  ~Progress() { clear(); }
  void set_total(double seconds) { total_ = seconds; }
  void at(double seconds) {
    if (!on_) return;
    auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(3) || now - last_ < std::chrono::milliseconds(500)) return;
    last_ = now;
    shown_ = true;
    if (total_ > 0) std::fprintf(stderr, "\r%.1f s of %.1f s processed", seconds, total_);
    else std::fprintf(stderr, "\r%.1f s processed", seconds);
    std::fflush(stderr);
  }
  // Before any other line, so it does not land behind the progress text.
  void clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  double total_ = 0;
  bool on_, shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_{};
};

int run(const Options& o) {
  tavik::Host& host = tavik::Host::get();
  std::optional<Source> in, key;
  if (!o.in.empty()) in.emplace(o.in, "input");
  double sr = o.sr > 0 ? o.sr : in ? in->sr() : 48000.0;
  // Resampling is not this tool's job: a different --sr would only relabel the audio.
  if (in && o.sr > 0 && o.sr != in->sr())
    fail("--sr " + fmt(o.sr, 0) + " differs from the input's " + fmt(in->sr(), 0) + " Hz; resample the file first");
  if (!o.key.empty()) {
    std::error_code ec;
    if (!o.in.empty() && std::filesystem::equivalent(o.in, o.key, ec) && !std::filesystem::is_regular_file(o.in, ec))
      fail("--in and --key cannot both read the stream \"" + o.in + "\"");
    key.emplace(o.key, "key");
    if (key->sr() != sr)
      fail("the key \"" + o.key + "\" is at " + fmt(key->sr(), 0) + " Hz, the input at " + fmt(sr, 0) +
           " Hz; resample the key first");
  }
  std::optional<OutFormat> out_format, save_format;
  if (!o.out.empty()) out_format = format_for(o.out);
  if (!o.save_input.empty()) save_format = format_for(o.save_input);
  for (auto* f : {&out_format, &save_format})
    if (*f && (*f)->integer && !o.clip)
      usage_error("FLAC holds only samples within full scale; add --clip to clip the rest, or write .wav");

  bool errors = false;
  Progress progress;
  double clock = -1;  // seconds of audio processed; -1 before DSP starts
  host.on_event([&](const standin::Event& e) {
    using K = standin::Event::Kind;
    progress.clear();
    if (e.kind == K::outlet_message) {
      if (o.quiet && clock >= 0) return;
      std::string text = e.selector->s_name;
      if (!e.atoms.empty()) text += " " + tavik::atoms_text(e.atoms);
      if (clock >= 0) std::printf("[%.3f s] ", clock);
      std::printf("outlet %d: %s\n", e.outlet, text.c_str());
    } else if (e.kind == K::attr_clipped) {
      std::fprintf(stderr, "%s: %s\n", e.cls_name.c_str(), e.text.c_str());
    } else if (e.kind == K::attr_word) {
      errors = true;
      std::fflush(stdout);
      std::fprintf(stderr, "error: %s: %s\n", e.cls_name.c_str(), e.text.c_str());
    } else if (e.kind <= K::object_error) {
      bool err = e.kind == K::error || e.kind == K::object_error;
      errors |= err;
      std::fflush(stdout);
      std::fprintf(stderr, "%s%s\n", err ? "error: " : "", tavik::Host::console_text(e).c_str());
    }
  });
  // The listener sees the locals above; it must not outlive them.
  struct Unlisten {
    ~Unlisten() { tavik::Host::get().on_event(nullptr); }
  } unlisten;
  auto check = [&](const std::string& what) {
    if (!errors || o.keep_going) return;
    if (clock < 0) fail(what + " gave an error; nothing was processed (--keep-going runs anyway)");
    fail(what + " gave an error at " + fmt(clock, 3) + " s; stopped, nothing written (--keep-going runs on)");
  };

  std::string err;
  auto obj = tavik::Object::create(o.box, &err);
  host.pump();
  if (!obj) fail(err);
  check("the box text");
  for (auto& m : o.sends)
    if (!obj->send(m)) {
      errors = true;
      say("message \"" + m + "\" was refused");
    }
  host.pump();
  check("a --send message");

  bool mc = (obj->as<t_pxobject>()->z_misc & Z_MC_INLETS) != 0;
  long nin = obj->instance()->nsignals;
  if (nin == 0) fail("\"" + obj->class_name() + "\" has no signal inlet to process");
  if (key && nin < 2) fail("\"" + obj->class_name() + "\" has no key inlet");
  int in_chans = in ? in->chans() : o.chans > 0 ? o.chans : mc ? 2 : 1;
  if (!mc && in_chans > 1)
    say("warning: " + obj->class_name() + " takes one signal; only channel 1 of " + std::to_string(in_chans) +
        " is processed");
  if (key && !mc && key->chans() > 1)
    say("warning: " + obj->class_name() + " takes a one-signal key; only channel 1 of the key's " +
        std::to_string(key->chans()) + " is used");
  if (key && obj->cls()->find_attr(gensym("key")) && obj->get_long("key") == 0)
    say("warning: --key is given but the object's key is off (@key 0), so the key is not used");

  std::vector<long> chans(static_cast<size_t>(nin), 0);
  chans[0] = mc ? in_chans : 1;
  if (key) chans[1] = mc ? key->chans() : 1;
  obj->dsp_start(sr, o.vs, chans);
  const int used_in = static_cast<int>(obj->in_chans(0));
  const int used_key = key ? static_cast<int>(obj->in_chans(1)) : 0;
  const int out_chans = static_cast<int>(obj->out_chans(0));
  if (out_chans < 1) fail("\"" + obj->class_name() + "\" has no signal outlet");

  std::optional<Sink> out, saved;
  uint64_t known = in ? in->frames() : static_cast<uint64_t>(o.seconds * sr);
  if (out_format) out.emplace(o.out, *out_format, out_chans, sr, o.clip, known);
  if (save_format) saved.emplace(o.save_input, *save_format, used_in, sr, o.clip, known);

  const size_t vs = static_cast<size_t>(o.vs);
  std::optional<tavik::TestSignal> gen;
  size_t gen_left = 0;
  if (!in) {
    gen.emplace(in_chans, sr);
    gen_left = static_cast<size_t>(o.seconds * sr);
  }
  std::vector<double> in_block(vs * static_cast<size_t>(in_chans)), key_block, used_block(vs * used_in),
      out_block(vs * static_cast<size_t>(out_chans));
  if (key) key_block.resize(vs * static_cast<size_t>(key->chans()));
  Levels levels(static_cast<size_t>(used_in), static_cast<size_t>(out_chans), sr);
  progress.set_total(in ? static_cast<double>(in->frames()) / sr : o.seconds);

  clock = 0;
  size_t pos = 0, next_at = 0;
  for (;;) {
    size_t n;
    if (in) n = in->read(in_block);
    else {
      n = std::min(vs, gen_left);
      gen->fill(std::span(in_block).first(n * static_cast<size_t>(in_chans)));
      gen_left -= n;
    }
    if (n == 0) break;
    if (g_stop) throw Failure{"interrupted; nothing written", 130};
    clock = static_cast<double>(pos) / sr;
    while (next_at < o.ats.size() && o.ats[next_at].at <= clock) {
      if (!obj->send(o.ats[next_at].msg)) {
        errors = true;
        say("message \"" + o.ats[next_at].msg + "\" was refused");
      }
      ++next_at;
    }
    check("an --at message");
    size_t kn = 0;
    if (key) {
      bool was_on = !key->ended();
      kn = key->read(std::span(key_block).first(n * static_cast<size_t>(key->chans())));
      if (was_on && kn < n) {
        progress.clear();
        say("the key ended at " + fmt(static_cast<double>(pos + kn) / sr, 3) + " s; silence from there on");
      }
    }
    for (int c = 0; c < used_in; ++c) {
      double* dst = obj->in(0, c);
      for (size_t s = 0; s < vs; ++s) dst[s] = s < n ? in_block[s * in_chans + c] : 0.0;
    }
    for (int c = 0; c < used_key; ++c) {
      double* dst = obj->in(1, c);
      for (size_t s = 0; s < vs; ++s) dst[s] = s < kn ? key_block[s * key->chans() + c] : 0.0;
    }
    obj->run();
    for (int c = 0; c < out_chans; ++c) {
      const double* src = obj->out(0, c);
      for (size_t s = 0; s < n; ++s) out_block[s * out_chans + c] = src[s];
    }
    for (int c = 0; c < used_in; ++c)
      for (size_t s = 0; s < n; ++s) used_block[s * used_in + c] = in_block[s * in_chans + c];
    levels.add(used_block, out_block, n);
    if (out) out->write(std::span(out_block).first(n * out_chans));
    if (saved) saved->write(std::span(used_block).first(n * used_in));
    host.pump();
    // Events are shown as they happen; kept, they would grow with the length of the run.
    host.clear_log();
    obj->clear_box_colors();
    check("the object");
    pos += n;
    progress.at(static_cast<double>(pos) / sr);
  }
  clock = -1;
  progress.clear();
  if (pos == 0) fail("the input \"" + o.in + "\" holds no audio");
  for (; next_at < o.ats.size(); ++next_at)
    say("warning: --at " + fmt(o.ats[next_at].at, 3) + " '" + o.ats[next_at].msg + "' is past the end (" +
        fmt(static_cast<double>(pos) / sr, 3) + " s) and was not sent");
  if (key && !key->ended()) {
    std::vector<double> probe(static_cast<size_t>(key->chans()));
    if (key->read(probe) > 0) say("the key is longer than the input; the rest of it is unused");
  }

  levels.print();
  std::fflush(stdout);
  for (auto [sink, path, ch] : {std::tuple{&out, &o.out, out_chans}, std::tuple{&saved, &o.save_input, used_in}})
    if (*sink) {
      (*sink)->commit();
      std::printf("wrote %s (%d channel%s, %zu frames at %.0f Hz)\n", path->c_str(), ch, ch == 1 ? "" : "s", pos, sr);
    }
  obj.reset();
  if (errors) say("finished, but the object reported an error (see above)");
  return errors ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options o = parse(argc, argv);
    if (o.version) {
      std::printf("tavik-host (tavik) %s\n", TAVIK_VERSION);
      return 0;
    }
    if (o.list) {
      for (auto& name : tavik::Host::get().available()) std::printf("%s\n", name.c_str());
      return 0;
    }
    if (!o.info.empty()) return info(o.info);
    if (o.box.empty()) usage_error(std::string("no box text\n") + kUsage);
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    return run(o);
  } catch (const Failure& f) {
    std::fflush(stdout);
    say(f.why);
    return f.code;
  }
}
