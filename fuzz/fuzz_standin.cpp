// libFuzzer target: box text and message sequences into the stand-in and one
// class. The input is text, one line per step:
//   line 1            box text; when its first word is not a built class, a
//                     class is picked from the input (TAVIK_FUZZ_CLASS fixes it)
//   !dsp SR VS C...   start DSP: sample rate, block size, channels per inlet
//   !run N KIND KEY   one vector of N samples; KIND/KEY: silence dc noise square
//                     sub nan inf -inf
//   !pump  !lock B  !visible B  !bg R G B  !freeview  !assist K I  !recreate
//   anything else     a message, as typed into a message box
// Crashes, sanitizer reports and hangs are findings. So is non-finite output
// for finite input, and a refusal the console did not report, unless
// TAVIK_FUZZ_LENIENT=1 (for classes with open reports on those).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/harness.h"

namespace {

using tavik::Host;
using tavik::Object;

struct Session {
  std::unique_ptr<Object> obj;
  std::string box;
  double sr = 0;
  long vs = 0, cap = 0;
  long nsig = 0, nsigout = 0;
  double t = 0, grace_until = -1;
  uint64_t noise = 0x9e3779b97f4a7c15ull;
  bool strict = true;
  long budget = 0;  // channel-samples left for this input
};

// The box classes of every module found. A module that does not load stops
// the fuzzer at once: it would otherwise be left out, or, named by
// TAVIK_FUZZ_CLASS, fuzzed without ever being created.
std::vector<std::string> box_classes() {
  static std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (auto& n : Host::get().available()) {
      const std::string error = Host::get().load(n);
      if (!error.empty()) {
        std::fprintf(stderr, "tavik_fuzz: %s\n", error.c_str());
        std::exit(1);
      }
      if (standin::World::get().box_classes.count(n)) out.push_back(n);
    }
    return out;
  }();
  return names;
}

// Every class the inputs will reach must be created from its bare name
// before the first input; one that cannot be stops the fuzzer.
void check_classes(const char* fixed) {
  const auto classes = box_classes();
  std::vector<std::string> reached = classes;
  if (fixed && *fixed) {
    if (std::find(classes.begin(), classes.end(), fixed) == classes.end()) {
      std::fprintf(stderr, "tavik_fuzz: TAVIK_FUZZ_CLASS=%s is no box class of the modules found\n", fixed);
      std::exit(1);
    }
    reached = {fixed};
  }
  if (reached.empty()) {
    std::fprintf(stderr, "tavik_fuzz: no box class in the modules found\n");
    std::exit(1);
  }
  for (const auto& n : reached) {
    if (!Object::create(n)) {
      std::fprintf(stderr, "tavik_fuzz: \"%s\" cannot be created\n", n.c_str());
      std::exit(1);
    }
  }
  Host::get().pump();
  standin::World::get().log.clear();
  std::fprintf(stderr, "tavik_fuzz: %zu class(es) created\n", reached.size());
}

[[noreturn]] void fault(const Session& s, const std::string& what) {
  std::fprintf(stderr, "tavik_fuzz: %s\n  box: %s\n", what.c_str(), s.box.c_str());
  std::fflush(stderr);
  std::abort();
}

double sample(Session& s, const std::string& kind, long i, long n, long c) {
  auto rnd = [&] {
    s.noise ^= s.noise << 13, s.noise ^= s.noise >> 7, s.noise ^= s.noise << 17;
    return static_cast<double>(s.noise >> 11) * 0x1.0p-52 - 1.0;
  };
  if (kind == "dc") return 0.5;
  if (kind == "noise") return rnd();
  if (kind == "square") return (i + 13 * c) % 100 < 50 ? 1.0 : -1.0;
  if (kind == "sub") return (i & 1 ? -1 : 1) * 4.9e-324 * static_cast<double>(1 + i % 100);
  bool in_burst = i >= n / 4 && i <= n / 2;
  if (kind == "nan") return in_burst ? std::nan("") : rnd();
  if (kind == "inf") return in_burst ? HUGE_VAL : rnd();
  if (kind == "-inf") return in_burst ? -HUGE_VAL : rnd();
  return 0.0;
}

bool burst(const std::string& k) { return k == "nan" || k == "inf" || k == "-inf"; }

bool create(Session& s) {
  s.obj.reset();
  s.obj = Object::create(s.box);
  s.sr = 0;
  s.t = 0;
  s.grace_until = -1;
  if (!s.obj) return false;
  standin::Instance* inst = s.obj->instance();
  s.nsig = inst->nsignals;
  s.nsigout = inst->signal_outlets();
  return true;
}

void run(Session& s, long n, const std::string& kind, const std::string& key) {
  if (!s.obj || s.sr <= 0) return;
  long chans = 0;
  for (long i = 0; i < s.nsig; ++i) chans += s.obj->in_chans(static_cast<int>(i));
  if ((s.budget -= n * std::max(1L, chans)) < 0) return;
  if (n > s.cap) {
    s.obj->run(n);  // the harness grows its buffers, to silence, on the first longer call
    s.cap = n;
  }
  for (long i = 0; i < s.nsig; ++i)
    for (long c = 0; c < s.obj->in_chans(static_cast<int>(i)); ++c) {
      double* p = s.obj->in(static_cast<int>(i), static_cast<int>(c));
      for (long k = 0; k < n; ++k) p[k] = sample(s, i == 0 ? kind : key, k, n, c);
    }
  if (s.nsig > 0 && (burst(kind) || (s.nsig > 1 && burst(key)))) s.grace_until = s.t + static_cast<double>(n) / s.sr + 1.0;
  s.obj->run(n);
  double t0 = s.t;
  s.t += static_cast<double>(n) / s.sr;
  if (!s.strict) return;
  for (int o = 0; o < s.nsigout; ++o)
    for (long c = 0; c < s.obj->out_chans(o); ++c) {
      const double* p = s.obj->out(o, static_cast<int>(c));
      for (long k = 0; k < n; ++k)
        if (!std::isfinite(p[k]) && t0 + static_cast<double>(k) / s.sr >= s.grace_until)
          fault(s, "non-finite output " + std::to_string(p[k]) + " at outlet " + std::to_string(o) + " channel " +
                       std::to_string(c) + " sample " + std::to_string(k));
    }
}

long num(std::istringstream& in, long lo, long hi, long dflt) {
  double v;
  if (!(in >> v) || !std::isfinite(v)) return dflt;
  return std::clamp(static_cast<long>(std::clamp(v, -1e15, 1e15)), lo, hi);
}

void step(Session& s, const std::string& line) {
  if (line.empty()) return;
  if (line[0] != '!') {
    if (!s.obj) return;
    size_t log0 = standin::World::get().log.size();
    bool took = s.obj->send(line);
    if (!took && s.strict) {
      bool said = false;
      auto& log = standin::World::get().log;
      for (size_t i = log0; i < log.size(); ++i)
        said |= log[i].kind == standin::Event::error || log[i].kind == standin::Event::object_error;
      // A line of white space is no message at all.
      bool blank = std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c); });
      if (!said && !blank)
        fault(s, "message \"" + line + "\" refused with no console line");
    }
    return;
  }
  std::istringstream in(line.substr(1));
  std::string cmd;
  in >> cmd;
  if (cmd == "recreate") {
    create(s);
    return;
  }
  if (!s.obj) return;
  if (cmd == "dsp") {
    static const double rates[] = {8000, 22050, 44100, 48000, 96000, 192000, 384000};
    long r = num(in, 0, 1000000, 48000);
    double sr = r < 7 ? rates[r] : static_cast<double>(std::max(1000L, r));
    long vs = num(in, 1, 4096, 64);
    std::vector<long> chans;
    for (long i = 0; i < s.nsig; ++i) chans.push_back(num(in, 0, 64, 1));
    s.obj->dsp_start(sr, vs, chans);
    s.sr = sr;
    s.vs = vs;
    s.cap = vs;
  } else if (cmd == "run") {
    long n = num(in, 0, 8192, s.vs);
    std::string kind = "noise", key = "noise";
    in >> kind >> key;
    run(s, n, kind, key);
  } else if (cmd == "pump") {
    Host::get().pump();
  } else if (cmd == "lock") {
    s.obj->set_locked(num(in, 0, 1, 1));
  } else if (cmd == "visible") {
    s.obj->set_visible(num(in, 0, 1, 1));
  } else if (cmd == "bg") {
    double r = num(in, 0, 255, 0) / 255.0, g = num(in, 0, 255, 0) / 255.0, b = num(in, 0, 255, 0) / 255.0;
    s.obj->set_bgcolor({r, g, b, 1});
  } else if (cmd == "freeview") {
    s.obj->free_view();
  } else if (cmd == "assist") {
    long k = num(in, 1, 2, 1);
    long limit = k == 1 ? std::max(1L, s.nsig) : static_cast<long>(s.obj->instance()->outlets.size());
    if (limit > 0) s.obj->assist(k, num(in, 0, limit - 1, 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  check_classes(std::getenv("TAVIK_FUZZ_CLASS"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool strict = [] {
    const char* v = std::getenv("TAVIK_FUZZ_LENIENT");
    return !(v && *v && std::string(v) != "0");
  }();
  static const char* fixed = std::getenv("TAVIK_FUZZ_CLASS");
  auto classes = box_classes();
  if (classes.empty() || size > 16384) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l) && lines.size() < 256;) lines.push_back(l);
  if (lines.empty()) return 0;

  Session s;
  s.strict = strict;
  s.budget = 1'000'000;
  // The class: the box's first word when it names one, else one picked by the input.
  std::string first = lines[0].substr(0, lines[0].find(' '));
  std::string rest = lines[0].find(' ') == std::string::npos ? "" : lines[0].substr(lines[0].find(' '));
  std::string cls = fixed && *fixed ? fixed : "";
  if (!cls.empty() && first != cls) rest = " " + lines[0];
  if (cls.empty()) {
    bool known = std::find(classes.begin(), classes.end(), first) != classes.end();
    cls = known ? first : classes[std::hash<std::string>{}(lines[0]) % classes.size()];
    if (!known) rest = " " + lines[0];
  }
  s.box = cls + rest;
  create(s);
  for (size_t i = 1; i < lines.size(); ++i) {
    step(s, lines[i]);
    if (standin::World::get().log.size() > 5000) standin::World::get().log.clear();
  }
  s.obj.reset();
  Host::get().pump();
  standin::World::get().log.clear();
  return 0;
}
