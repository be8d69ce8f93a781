// The run of one class, shared by the validator's own files: the record that
// carries the object under test and what happened to it, and the helpers
// every family of checks uses. Nothing outside host/validator/ includes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/harness.h"
#include "host/validator/validator.h"

namespace tavik::validate {

// Deterministic on every platform and standard library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed ? seed : 1) {}
  uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double bipolar() { return 2.0 * unit() - 1.0; }
  bool chance(double p) { return unit() < p; }
  template <class T> const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }

 private:
  uint64_t s_;
};

inline std::string num_text(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Aborts the process with a clear line when one step runs too long.
class Watchdog {
 public:
  explicit Watchdog(double seconds);
  ~Watchdog();
  void kick(const std::string& what);

 private:
  void loop();
  double limit_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::string what_ = "start";
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  std::thread thread_;
};

enum class Sig { silence, dc, noise, square, subnormal, nan, pinf, ninf };

inline const char* sig_name(Sig s) {
  switch (s) {
    case Sig::silence: return "silence";
    case Sig::dc: return "dc";
    case Sig::noise: return "noise";
    case Sig::square: return "square";
    case Sig::subnormal: return "subnormal";
    case Sig::nan: return "nan-burst";
    case Sig::pinf: return "+inf-burst";
    case Sig::ninf: return "-inf-burst";
  }
  return "?";
}
inline bool is_burst(Sig s) { return s == Sig::nan || s == Sig::pinf || s == Sig::ninf; }

inline const std::vector<double> kRates{8000, 22050, 44100, 48000, 96000, 192000, 384000};
inline const std::vector<long> kBlocks{1, 16, 64, 256, 1024, 4096};
inline const std::vector<long> kChans{1, 2, 8, 64};

class Validator {
 public:
  Validator(std::string cls, const Options& opt, const std::vector<KnownIssue>& known)
      : cls_(std::move(cls)), opt_(opt), known_(known), rng_(opt.seed ^ std::hash<std::string>{}(cls_)),
        dog_(opt.hang_seconds) {
    rep_.cls = cls_;
  }

  Report run();

 private:
  // Bookkeeping (run.cpp).
  bool allowed(const std::string& check);
  void step(const std::string& what) { dog_.kick(cls_ + ": " + what); }
  void note(std::string s);
  std::string trail_text() const;
  void find(const std::string& check, const std::string& symptom, const std::string& kind = "fault");

  // The object under test (run.cpp).
  bool create(const std::string& args, const std::string& check);
  bool error_since(size_t log0) const;
  void trim_log();
  std::vector<long> default_chans() const;
  void dsp(double sr, long vs, std::vector<long> chans);
  void basic_dsp();
  void fill(Sig kind, int inlet, long n);
  bool run(long n, Sig main, Sig key, const std::string& check);
  void mark(long n);
  bool inspect(long n, const std::string& check);
  bool send(t_symbol* sel, const std::vector<t_atom>& args, const std::string& check);
  bool send_text(const std::string& text, const std::string& check);
  void set(standin::Attr& a, const std::vector<t_atom>& v, const std::string& check);
  void get_all(const std::string& check);

  // What to send, and the host's own queries (messages.cpp).
  static std::string attr_type(const standin::Attr& a) { return a.type ? a.type->s_name : ""; }
  std::vector<std::vector<t_atom>> attr_values(const standin::Attr& a, bool with_nan) const;
  std::vector<t_atom> random_atoms(size_t n);
  std::vector<std::vector<t_atom>> message_args(const standin::Method& m);
  std::vector<std::pair<t_symbol*, const standin::Method*>> user_methods() const;
  void send_method(t_symbol* sel, const std::vector<t_atom>& args, const std::string& check);
  void host_queries(const std::string& check);

  // The phases, one family of checks to a file.
  void check_nobox(t_class* c);  // creation.cpp
  void try_box(const std::string& args, const std::string& check);
  void creation();
  void lifecycle();
  void grid_combo(double sr, long vs, const std::vector<long>& chans);  // grid.cpp
  void dsp_grid();
  void inplace();
  void signals();  // signals.cpp
  void burst_peaks();
  void burst_twins(double sr, long vs, Sig kind, int target, bool at_once);
  void attributes();  // messages.cpp
  void messages();
  void sequence();  // sequence.cpp

  std::string cls_;
  const Options& opt_;
  const std::vector<KnownIssue>& known_;
  Rng rng_;
  Watchdog dog_;
  Report rep_;
  t_class* cls_ptr_ = nullptr;
  long baseline_ = 0;

  std::unique_ptr<Object> obj_;
  std::vector<std::string> trail_;
  bool dropped_ = false;
  bool tainted_ = false;
  long nsig_ = 0, nsigout_ = 0, noutlets_ = 0;
  bool mc_ = false;
  double sr_ = 0;
  long vs_ = 0, cap_ = 0;
  double t_ = 0;             // seconds of audio since the object was made
  double grace_until_ = -1;  // non-finite output allowed until then
  std::string grace_reason_;
};

}  // namespace tavik::validate
