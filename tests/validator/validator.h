// The validator: takes one class through everything a host and its users can
// do to it (creation arguments, DSP starts at odd rates, sizes and channel
// counts, hostile signals, every attribute and message with bad arguments,
// random sequences, many frees and re-creations) and collects what went wrong.
// Header-only: the test binary and tools/tavik-validate both run it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/harness.h"

namespace tavik::validate {

// The Validator keeps a reference to these options for its whole run, so they must outlive
// validate_class.
struct Options {
  bool full = false;           // the whole grid and long sequences (the soak)
  // Mixed with a hash of the class name in the Validator's constructor, so each class draws its
  // own sequence from the same seed.
  uint64_t seed = 0x7a71c0de;  // every random choice comes from here
  bool run_known = false;      // also run the cases listed as known faults
  // The watchdog looks every 250 ms, so a hang is reported up to about a quarter second after this
  // limit.
  double hang_seconds = 60;    // one step taking longer than this is a hang
};

// A fault already reported to the class's owner. Its check is not run (it may
// crash the process) until the owner mends it and removes the entry.
struct KnownIssue {
  std::string cls;
  std::string check;  // a check id ("burst-nan", "attr-nan:attack") or a prefix ending in ':'
  // The text shown after the check's id in the skipped note.
  std::string fault;
};

struct Finding {
  std::string check;
  std::string kind;     // the symptom's kind: one finding per check and kind
  std::string symptom;  // what happened, the first time
  std::string trail;    // what the object had been through until then
  // How many times the same check and kind occurred; only the first occurrence's symptom and trail
  // are kept.
  long count = 1;
};

struct Report {
  std::string cls;
  // Set for a class registered only as a no-box class; the summary then shows no counters.
  bool nobox = false;
  long creations = 0, dsp_starts = 0, combos = 0, vectors = 0, messages = 0, attr_sets = 0,
       sequence_steps = 0;
  std::vector<Finding> findings;
  std::vector<std::string> skipped;  // known faults whose checks did not run

  // One summary line; "1 finding" in the singular, otherwise the plural, as in "0 findings".
  std::string line() const {
    std::ostringstream s;
    s << "validator: " << cls << ": ";
    if (nobox) {
      s << "no-box class, makes no object; nothing else to run";
    } else {
      s << creations << " creations, " << dsp_starts << " DSP starts (" << combos << " grid combinations), "
        << vectors << " vectors, " << messages << " messages, " << attr_sets << " attribute sets, "
        << sequence_steps << " random steps";
    }
    s << "; " << findings.size() << (findings.size() == 1 ? " finding" : " findings");
    if (!skipped.empty()) s << ", " << skipped.size() << " known faults not run";
    return s.str();
  }
  // One FOUND block per finding with its trail and "(xN)" when it recurred, then one KNOWN line
  // per skipped check.
  std::string details() const {
    std::string s;
    for (auto& f : findings)
      s += "  FOUND " + cls + " [" + f.check + "] " + f.kind + ": " + f.symptom + (f.count > 1 ? " (x" + std::to_string(f.count) + ")" : "") +
           "\n    after: " + f.trail + "\n";
    for (auto& k : skipped) s += "  KNOWN " + cls + " " + k + "\n";
    return s;
  }
};

// ---------------------------------------------------------------- helpers

// Deterministic on every platform and standard library.
class Rng {
 public:
  // xorshift64 with shifts 13, 7 and 17; a zero state would stay zero forever, so a zero seed
  // becomes 1.
  explicit Rng(uint64_t seed) : s_(seed ? seed : 1) {}
  uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  // Modulo reduction; an n of 0 gives 0.
  size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
  // The top 53 bits scaled by 2^-53: a double in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // A double in [-1, 1).
  double bipolar() { return 2.0 * unit() - 1.0; }
  bool chance(double p) { return unit() < p; }
  // The vector must not be empty.
  template <class T> const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }

 private:
  uint64_t s_;
};

inline t_atom lng(t_atom_long v) { t_atom a; atom_setlong(&a, v); return a; }
inline t_atom flt(double v) { t_atom a; atom_setfloat(&a, v); return a; }
inline t_atom sy(const char* s) { t_atom a; atom_setsym(&a, gensym(s)); return a; }

// Seventeen significant digits, enough for any double to read back to the same value; infinities
// print as "inf".
inline std::string num_text(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Aborts the process with a clear line when one step runs too long.
class Watchdog {
 public:
  // The thread is the last member, so the limit, the lock and the start time exist before loop()
  // first reads them; the idle timer starts at construction.
  explicit Watchdog(double seconds) : limit_(seconds), thread_([this] { loop(); }) {}
  // stop_ is set under the lock and the loop checks it after each wake-up, so the join returns
  // within one wait at most.
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Every step calls this; the label it stores is what the abort line shows.
  void kick(const std::string& what) {
    std::lock_guard<std::mutex> g(m_);
    what_ = what;
    last_ = std::chrono::steady_clock::now();
  }

 private:
  // Wakes every 250 ms or on notify; idle time is measured from the last kick, so one step longer
  // than the limit aborts however much work came before it.
  void loop() {
    std::unique_lock<std::mutex> g(m_);
    while (!stop_) {
      cv_.wait_for(g, std::chrono::milliseconds(250));
      if (stop_) break;
      double idle = std::chrono::duration<double>(std::chrono::steady_clock::now() - last_).count();
      if (idle > limit_) {
        // The validator's death test matches this line's "HANG:" and step label.
        std::fprintf(stderr, "validator: HANG: no progress for %.0f s during: %s\n", idle, what_.c_str());
        std::fflush(stderr);
        // The hung step never returns to the caller, so the process is ended from this thread.
        std::abort();
      }
    }
  }
  double limit_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::string what_ = "start";
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  std::thread thread_;
};

// The last three kinds are bursts; fill puts them in the middle of the vector with noise around
// them.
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

// The classes whose every follower counts a non-finite sample as silence:
// after a burst their output is finite again from the first finite sample,
// and a non-finite sample comes out (through the dry path) only at its own
// position, behind any lookahead.
inline const std::vector<std::string> kFiniteAtOnce{
    "mcs.ky.comp~", "ky.comp~",  "mcs.ky.komp~",    "mcs.ky.lim~", "ky.lim~",        "mcs.ky.ecomp~",
    "ky.ecomp~",    "mcs.ky.leveler~", "mcs.ky.gate~", "ky.gate~", "mcs.ky.egate~", "ky.egate~"};

// Seven rates, six block sizes and four channel counts make the DSP grid.
inline const std::vector<double> kRates{8000, 22050, 44100, 48000, 96000, 192000, 384000};
inline const std::vector<long> kBlocks{1, 16, 64, 256, 1024, 4096};
// Used only for inlets that take multichannel signals; other inlets get 1 channel.
inline const std::vector<long> kChans{1, 2, 8, 64};

// ---------------------------------------------------------------- the run of one class

class Validator {
 public:
  // The random stream depends on the seed and the class name, so adding a class changes no other
  // class's draws; the watchdog starts here and covers loading as well.
  Validator(std::string cls, const Options& opt, const std::vector<KnownIssue>& known)
      : cls_(std::move(cls)), opt_(opt), known_(known), rng_(opt.seed ^ std::hash<std::string>{}(cls_)),
        dog_(opt.hang_seconds) {
    rep_.cls = cls_;
  }

  // Phases run in a fixed order, each making its own objects; only a failed load or a no-box class
  // ends the run early, and the leak count is compared once, after every object is freed and the
  // deferred queue pumped.
  Report run() {
    standin::World& w = standin::World::get();
    step("load");
    // An empty string means the module loaded.
    if (std::string why = Host::get().load(cls_); !why.empty()) {
      find("load", "the module did not load: " + why);
      return rep_;
    }
    // A class known only as a no-box class is checked for that and nothing else.
    if (w.nobox_classes.count(cls_) && !w.box_classes.count(cls_)) {
      check_nobox(w.nobox_classes[cls_]);
      return rep_;
    }
    if (!w.box_classes.count(cls_)) {
      find("load", "the module registered no box class named \"" + cls_ + "\"");
      return rep_;
    }
    cls_ptr_ = w.box_classes[cls_];
    // Counted before the first object exists; at the end a live count of 4 against a baseline of 3
    // reads "1 sysmem blocks still allocated".
    baseline_ = Host::get().sysmem_live();
    creation();
    // The signal phases need a "dsp" method on the class; attributes, messages, sequences and
    // lifecycle run for every class.
    if (cls_ptr_->dsp) {
      dsp_grid();
      signals();
      burst_peaks();
    }
    if (cls_ptr_->dsp) inplace();
    attributes();
    messages();
    sequence();
    lifecycle();
    obj_.reset();
    // Pumped so that work deferred during the last frees has run before the count.
    Host::get().pump();
    if (long live = Host::get().sysmem_live(); live != baseline_)
      find("leak", std::to_string(live - baseline_) + " sysmem blocks still allocated after every object was freed");
    return rep_;
  }

 private:
  // ---------------------------------------------------------------- bookkeeping

  bool allowed(const std::string& check) {
    // The first entry for this class that matches decides. A check matches an entry naming it
    // exactly, or one ending in ':' that begins the check: "attr:" matches "attr:gain" but not
    // "attr-nan:gain".
    for (auto& k : known_) {
      if (k.cls != cls_) continue;
      bool match = k.check == check || (!k.check.empty() && k.check.back() == ':' && check.rfind(k.check, 0) == 0);
      if (!match) continue;
      std::string note = "[" + check + "] " + k.fault;
      // The note is recorded once per check and only when the check is skipped; with run_known
      // every check runs and nothing is noted.
      if (std::find(rep_.skipped.begin(), rep_.skipped.end(), note) == rep_.skipped.end() && !opt_.run_known)
        rep_.skipped.push_back(note);
      return opt_.run_known;
    }
    return true;
  }

  // Every step label carries the class name, so a hang line says which class hung and during what.
  void step(const std::string& what) { dog_.kick(cls_ + ": " + what); }

  // A step repeated back to back is shown once with its count.
  void note(std::string s) {
    // A long text keeps 150 characters plus a closing ` ..."`, since most notes end in a quote.
    if (s.size() > 160) s = s.substr(0, 150) + " ...\"";
    // A repeat of the newest entry becomes a count: "run 64 noise" three times in a row reads "run
    // 64 noise x3". An entry that only begins with the new text, such as "run 64 noise/square", is
    // not counted.
    if (!trail_.empty() && trail_.back().rfind(s, 0) == 0) {
      std::string rest = trail_.back().substr(s.size());
      if (rest.empty() || rest.rfind(" x", 0) == 0) {
        trail_.back() = s + " x" + std::to_string(rest.empty() ? 2 : std::stol(rest.substr(2)) + 1);
        return;
      }
    }
    trail_.push_back(std::move(s));
    // Past 48 entries the 24 after the first two are dropped, keeping the creation note, the step
    // after it and the latest steps; the trail falls back to 24 entries.
    if (trail_.size() > 48) {
      trail_.erase(trail_.begin() + 2, trail_.begin() + 26);
      dropped_ = true;
    }
  }

  std::string trail_text() const {
    std::string s;
    for (size_t i = 0; i < trail_.size(); ++i) {
      // The gap is shown where the dropped entries were, before entry 2.
      if (i) s += i == 2 && trail_.size() > 2 && dropped_ ? "; ...; " : "; ";
      s += trail_[i];
    }
    return s.empty() ? "(nothing)" : s;
  }

  // One finding per check and symptom kind; the first occurrence keeps its trail.
  void find(const std::string& check, const std::string& symptom, const std::string& kind = "fault") {
    // Any finding, even a repeat, taints the object; the phases then make a fresh one before going
    // on, so no later step builds on the state that failed.
    tainted_ = true;
    // Findings are keyed by check and kind; a repeat only raises the count, so the first
    // occurrence's trail is the one reported.
    for (auto& f : rep_.findings)
      if (f.check == check && f.kind == kind) {
        ++f.count;
        return;
      }
    rep_.findings.push_back({check, kind, symptom, trail_text(), 1});
  }

  // ---------------------------------------------------------------- the object under test

  bool create(const std::string& args, const std::string& check) {
    // The old object is freed before the new one is made, and the trail, time, grace window and
    // taint all start over with it.
    obj_.reset();
    trail_.clear();
    dropped_ = false;
    tainted_ = false;
    t_ = 0;
    grace_until_ = -1;
    std::string text = cls_ + (args.empty() ? "" : " " + args);
    note("create \"" + text + "\"");
    step(check + ": " + text);
    // log0 marks where this creation's console lines begin.
    size_t log0 = standin::World::get().log.size();
    std::string err;
    obj_ = Object::create(text, &err);
    ++rep_.creations;
    // A refusal must come with an error line, unless the harness's own error calls the box text
    // malformed or unterminated.
    if (!obj_) {
      // A box the class refused must say why on the console.
      if (!error_since(log0) && err.find("malformed") == std::string::npos && err.find("unterminated") == std::string::npos)
        find(check, "the box \"" + text + "\" made no object and the console said nothing (" + err + ")",
             "refused creation silently");
      return false;
    }
    standin::Instance* inst = obj_->instance();
    nsig_ = inst ? inst->nsignals : 0;
    // Multichannel when the object set Z_MC_INLETS in z_misc during construction; default_chans,
    // the grid and host_queries read it.
    mc_ = (reinterpret_cast<t_pxobject*>(obj_->rec())->z_misc & Z_MC_INLETS) != 0;
    nsigout_ = inst ? inst->signal_outlets() : 0;
    noutlets_ = inst ? static_cast<long>(inst->outlets.size()) : 0;
    // No sample rate until the next dsp(), so run() does nothing on a fresh object.
    sr_ = 0;
    return true;
  }

  bool error_since(size_t log0) const {
    auto& log = standin::World::get().log;
    for (size_t i = log0; i < log.size(); ++i)
      if (log[i].kind == standin::Event::error || log[i].kind == standin::Event::object_error) return true;
    return false;
  }

  // The console and outlet log grows with every message; the validator reads
  // only what happened since a step began.
  void trim_log() {
    // Clearing happens only here, before a step takes its start index, so no step's index points
    // past a cleared log; the threshold is 20000 entries.
    auto& w = standin::World::get();
    if (w.log.size() > 20000) w.log.clear();
  }

  std::vector<long> default_chans() const {
    // One entry per signal inlet: 1 channel each, or 2 for a multichannel object, e.g. [2, 2] for
    // two inlets.
    std::vector<long> c(static_cast<size_t>(nsig_), 1);
    if (mc_)
      for (auto& n : c) n = 2;
    return c;
  }

  void dsp(double sr, long vs, std::vector<long> chans) {
    std::string c;
    for (long n : chans) c += (c.empty() ? "" : ",") + std::to_string(n);
    note("dsp " + std::to_string(static_cast<long>(sr)) + " Hz, block " + std::to_string(vs) + ", chans [" + c + "]");
    // The label reuses the note just made, including any "xN" count.
    step("dsp start " + trail_.back());
    obj_->dsp_start(sr, vs, chans);
    ++rep_.dsp_starts;
    sr_ = sr;
    vs_ = vs;
    // The harness buffers hold this vector size; run() grows them first when a call asks for more.
    cap_ = vs;
  }

  void fill(Sig kind, int inlet, long n) {
    for (long c = 0; c < obj_->in_chans(inlet); ++c) {
      double* p = obj_->in(inlet, static_cast<int>(c));
      for (long i = 0; i < n; ++i) {
        // t counts samples since creation, so the square wave keeps its phase across calls: period
        // 100 samples, +1 for the first 50, each channel shifted by 7 samples.
        double t = t_ * sr_ + static_cast<double>(i);
        switch (kind) {
          case Sig::silence: p[i] = 0.0; break;
          case Sig::dc: p[i] = 0.5; break;
          case Sig::noise: p[i] = rng_.bipolar(); break;
          case Sig::square: p[i] = std::fmod(t + 7.0 * c, 100.0) < 50.0 ? 1.0 : -1.0; break;
          // Alternating sign, magnitudes from 1 to 1000 times the smallest subnormal, all below
          // the normal range.
          case Sig::subnormal: p[i] = (i & 1 ? -1.0 : 1.0) * std::numeric_limits<double>::denorm_min() * (1 + (i % 1000)); break;
          case Sig::nan:
          case Sig::pinf:
          case Sig::ninf: {
            // HUGE_VAL is +infinity for doubles. The burst covers n/4 to n/2 inclusive: samples 16
            // to 32 of a 64-sample vector, and the only sample of a 1-sample one.
            double bad = kind == Sig::nan ? std::nan("") : kind == Sig::pinf ? HUGE_VAL : -HUGE_VAL;
            // A burst in the middle of the vector, noise around it.
            p[i] = i >= n / 4 && i <= n / 2 ? bad : rng_.bipolar();
            break;
          }
        }
      }
    }
  }

  // One perform call of n samples; main and key inputs of the given kinds.
  // False when it found something.
  bool run(long n, Sig main, Sig key, const std::string& check) {
    // Nothing runs before a DSP start, and a call that does not run counts as passed.
    if (!obj_ || sr_ <= 0) return true;
    ++rep_.vectors;
    if (n > cap_) {
      // The harness grows its buffers (to silence) on the first longer call.
      note("run " + std::to_string(n) + " silence");
      step(check + ": run " + std::to_string(n));
      // This silence call is inspected like any other, so a class that writes too few samples on a
      // longer call is found here.
      obj_->run(n);
      cap_ = n;
      if (!inspect(n, check)) return false;
    }
    // The first signal inlet gets the main signal, every other inlet the key signal.
    for (int i = 0; i < nsig_; ++i) fill(i == 0 ? main : key, i, n);
    // A burst in this call opens a grace window ending one second after the call: at t = 0.5 s, 64
    // samples at 48 kHz close it at about 1.5013 s.
    if (nsig_ > 0 && (is_burst(main) || (nsig_ > 1 && is_burst(key)))) {
      grace_until_ = t_ + static_cast<double>(n) / sr_ + 1.0;
      grace_reason_ = "a non-finite burst ended";
    }
    std::string what = "run " + std::to_string(n) + " " + sig_name(main) + (nsig_ > 1 ? std::string("/") + sig_name(key) : "");
    note(what);
    step(check + ": " + what);
    // Outputs are filled with kNotCalled first, so a channel no perform routine wrote is told
    // apart from one that was written.
    mark(n);
    obj_->run(n);
    return inspect(n, check);
  }

  // What the harness writes before a call it makes; a value still there
  // afterwards means no perform routine ran at all.
  static constexpr double kNotCalled = -31337.0;

  void mark(long n) {
    for (int o = 0; o < nsigout_; ++o)
      for (long c = 0; c < obj_->out_chans(o); ++c) {
        double* p = const_cast<double*>(obj_->out(o, static_cast<int>(c)));
        std::fill(p, p + n, kNotCalled);
      }
  }

  bool inspect(long n, const std::string& check) {
    double t0 = t_;
    // Time advances even when nothing is checked, so the grace window is measured in seconds of
    // audio.
    t_ += static_cast<double>(n) / sr_;
    if (nsigout_ == 0 || n == 0) return true;
    long first_checked = 0;
    // Samples before the end of the grace window are not checked for finiteness: with the window
    // ending 0.4 ms into a 48 kHz call, checking starts at sample ceil(19.2) = 20.
    if (grace_until_ > t0) first_checked = std::min(n, static_cast<long>(std::ceil((grace_until_ - t0) * sr_)));
    for (int o = 0; o < nsigout_; ++o)
      for (long c = 0; c < obj_->out_chans(o); ++c) {
        const double* p = obj_->out(o, static_cast<int>(c));
        // Both ends still holding the mark means nothing wrote this channel.
        if (p[0] == kNotCalled && p[n - 1] == kNotCalled) {
          find(check, "no perform routine ran after \"dsp64\"", "no perform routine");
          return false;
        }
        for (long i = 0; i < n; ++i) {
          // A sample still equal to kUntouched was not written by the call; the first one ends the
          // inspection.
          if (p[i] == kUntouched) {
            find(check, "outlet " + std::to_string(o) + " channel " + std::to_string(c) + " sample " + std::to_string(i) +
                            " of " + std::to_string(n) + " left unwritten", "output left unwritten");
            return false;
          }
          if (i >= first_checked && !std::isfinite(p[i])) {
            // A non-finite sample after an ended window is blamed on what opened it, the burst or
            // the attribute; with no window it is "non-finite output for finite input".
            bool after_burst = grace_until_ > 0 && t0 + static_cast<double>(i) / sr_ >= grace_until_;
            std::string where = "outlet " + std::to_string(o) + " channel " + std::to_string(c) + " sample " +
                                std::to_string(i) + " = " + num_text(p[i]);
            if (after_burst) find(check, where, "still non-finite one second after " + grace_reason_);
            else find(check, where, "non-finite output for finite input");
            // Only the first bad sample of a call is reported.
            return false;
          }
        }
      }
    return true;
  }

  // A message, as a user or another object would send it; a refusal must be an error line.
  bool send(t_symbol* sel, const std::vector<t_atom>& args, const std::string& check) {
    // The note and label show the selector with its arguments as text.
    std::string text = std::string(sel->s_name) + (args.empty() ? "" : " " + atoms_text(args));
    note("send \"" + text + "\"");
    step(check + ": " + text);
    trim_log();
    size_t log0 = standin::World::get().log.size();
    ++rep_.messages;
    // A message the object took counts as handled whatever it did; only a silent refusal is a
    // finding.
    bool took = obj_->send(sel, args);
    if (!took && !error_since(log0))
      find(check, "\"" + text + "\" was refused and the console said nothing", "refused silently");
    return took;
  }

  // A number message typed into a message box: "5", "2.5", "1 2 3".
  bool send_text(const std::string& text, const std::string& check) {
    note("send \"" + text + "\"");
    step(check + ": " + text);
    trim_log();
    size_t log0 = standin::World::get().log.size();
    ++rep_.messages;
    // Sent as one text, as a message box would send it.
    bool took = obj_->send(text);
    if (!took && !error_since(log0)) find(check, "\"" + text + "\" was refused and the console said nothing", "refused silently");
    return took;
  }

  void set(standin::Attr& a, const std::vector<t_atom>& v, const std::string& check) {
    note("attr " + std::string(a.name->s_name) + " " + (v.empty() ? "(no value)" : atoms_text(v)));
    step(check + ": " + trail_.back());
    ++rep_.attr_sets;
    // The setter's result is not examined; the runs and getter reads that follow must show any
    // damage.
    obj_->set(a.name->s_name, v);
  }

  void get_all(const std::string& check) {
    for (auto& a : cls_ptr_->attrs) {
      step(check + ": get " + std::string(a->name->s_name));
      t_max_err err = 0;
      auto v = obj_->get(a->name->s_name, &err);
      // A failed read is an error code or an empty value; there is one such finding per check,
      // whichever attribute caused it.
      if (err != MAX_ERR_NONE || v.empty())
        find(check, "reading \"" + std::string(a->name->s_name) + "\" gave error " + std::to_string(err) + " and " +
                        std::to_string(v.size()) + " atoms", "getter failed");
    }
  }

  // ---------------------------------------------------------------- what to send

  static std::string attr_type(const standin::Attr& a) { return a.type ? a.type->s_name : ""; }

  std::vector<std::vector<t_atom>> attr_values(const standin::Attr& a, bool with_nan) const {
    std::vector<std::vector<t_atom>> out;
    std::string type = attr_type(a);
    // Whole-number types get a long atom and the others a float, so each value arrives in the
    // attribute's own type.
    auto num = [&](double v) { out.push_back({type == "long" || type == "char" ? lng(static_cast<t_atom_long>(v)) : flt(v)}); };
    // Each value both as a float and as a long; the long is left out beyond 9e18, past which the
    // conversion to t_atom_long would overflow.
    auto both = [&](double v) {
      out.push_back({flt(v)});
      if (std::abs(v) < 9e18) out.push_back({lng(static_cast<t_atom_long>(v))});
    };
    // For gain clipped to -60..12 this yields -60, 12, -24, -42, -61, 13, -1000000060 and
    // 1000000012, all but the middle and the quarter both as float and long.
    if (a.use_min && a.use_max) {
      both(a.min), both(a.max), num(0.5 * (a.min + a.max)), num(a.min + 0.25 * (a.max - a.min));
      both(a.min - 1), both(a.max + 1), both(a.min - 1e9), both(a.max + 1e9);
    } else if (a.use_min) {
      both(a.min), both(a.min + 1), both(a.min - 1), both(a.min + 1e6), both(a.min - 1e9);
    } else if (a.use_max) {
      both(a.max), both(a.max - 1), both(a.max + 1), both(a.max - 1e6), both(a.max + 1e9);
    } else {
      both(0), both(1), both(-1), both(0.5), both(100), both(-100), both(1e6), both(-1e6), both(1e300), both(-1e300);
    }
    // For char attributes, values at and beyond the 0..255 byte range.
    if (type == "char") both(255), both(256), both(128), both(-128);
    out.push_back({flt(HUGE_VAL)});
    out.push_back({flt(-HUGE_VAL)});
    // A symbol, an empty symbol, no atom at all, both bounds as one list, and a mixed list.
    out.push_back({sy("foo")});
    out.push_back({sy("")});
    out.push_back({});
    out.push_back({flt(a.use_min ? a.min : 0), flt(a.use_max ? a.max : 1)});
    out.push_back({sy("x"), flt(1.5), lng(2)});
    if (const standin::AttrAttr* e = a.find("enumvals")) {
      for (auto& v : e->value) out.push_back({v});
      // Each enum value by name, then the indices from -1 to one past the last: -1 through 3 for
      // three values.
      for (long i = -1; i <= static_cast<long>(e->value.size()); ++i) out.push_back({lng(i)});
    }
    // No caller here asks for NaN; the attr-nan checks set it themselves.
    if (with_nan) out.push_back({flt(std::nan(""))});
    return out;
  }

  // Each atom comes from one of six families: longs in -10..10, floats in ±100, float extremes,
  // long extremes, awkward symbols, and floats in [0, 1).
  std::vector<t_atom> random_atoms(size_t n) {
    std::vector<t_atom> v;
    for (size_t i = 0; i < n; ++i) {
      switch (rng_.below(6)) {
        case 0: v.push_back(lng(static_cast<t_atom_long>(rng_.below(21)) - 10)); break;
        case 1: v.push_back(flt(rng_.bipolar() * 100)); break;
        case 2: v.push_back(flt(rng_.pick(std::vector<double>{0.0, -0.0, 1e300, -1e300, HUGE_VAL, -HUGE_VAL, 1e-310}))); break;
        case 3: v.push_back(lng(rng_.pick(std::vector<t_atom_long>{0, 1, -1, 48, 49, 1000000, -1000000,
                                                                    std::numeric_limits<t_atom_long>::max(),
                                                                    std::numeric_limits<t_atom_long>::min()}))); break;
        case 4: v.push_back(sy(rng_.pick(std::vector<const char*>{"foo", "", "set", "maxdump", "@thresh", "smooth hard", ";"}))); break;
        default: v.push_back(flt(rng_.unit())); break;
      }
    }
    return v;
  }

  std::vector<std::vector<t_atom>> message_args(const standin::Method& m) {
    std::vector<std::vector<t_atom>> out;
    const auto& t = m.types;
    // A method taking any arguments gets a fixed list, 8 and 300 random atoms, and 500 floats.
    if (!t.empty() && t[0] == A_GIMME) {
      out = {{}, {lng(0)}, {lng(1)}, {lng(-1)}, {lng(1000000)}, {flt(0.5)}, {flt(-1e9)}, {flt(HUGE_VAL)}, {sy("foo")},
             {sy("")}, {lng(1), lng(2)}, {sy("a"), flt(1), lng(2)}};
      out.push_back(random_atoms(8));
      out.push_back(random_atoms(300));
      std::vector<t_atom> many;
      for (int i = 0; i < 500; ++i) many.push_back(flt(rng_.bipolar()));
      out.push_back(many);
      return out;
    }
    auto good = [](short type) {
      return type == A_SYM ? sy("foo") : type == A_LONG ? lng(1) : flt(0.5);
    };
    std::vector<t_atom> exact;
    // A correct list first: "foo" for symbols, 1 for longs, 0.5 for every other type.
    for (short type : t) exact.push_back(good(type));
    out.push_back(exact);
    for (size_t k = 0; k < t.size(); ++k) {  // every argument at its edges and wrongly typed
      for (t_atom v : t[k] == A_SYM ? std::vector<t_atom>{sy(""), lng(3), flt(2.5)}
                                    : std::vector<t_atom>{lng(0), lng(-1), lng(std::numeric_limits<t_atom_long>::max()),
                                                          flt(-1e300), flt(HUGE_VAL), sy("foo")}) {
        // Each variant changes one position: a method taking one long gets {0}, {-1}, {max},
        // {-1e300}, {inf} and {foo} besides {1}.
        auto e = exact;
        e[k] = v;
        out.push_back(e);
      }
    }
    if (!t.empty()) out.push_back(std::vector<t_atom>(exact.begin(), exact.end() - 1));  // missing
    // With the exact list, the short one and the two longer ones, a one-long method gets 10 lists;
    // a method taking nothing gets {}, {7} and {7, extra}.
    auto extra = exact;
    extra.push_back(lng(7));
    out.push_back(extra);
    extra.push_back(sy("extra"));
    out.push_back(extra);
    return out;
  }

  // The messages a user can send, in name order (the registry's order is by address).
  std::vector<std::pair<t_symbol*, const standin::Method*>> user_methods() const {
    std::vector<std::pair<t_symbol*, const standin::Method*>> v;
    for (auto& [s, m] : cls_ptr_->methods)
      if (!(m.types.size() == 1 && m.types[0] == A_CANT)) v.push_back({s, &m});
    std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return std::string(a.first->s_name) < b.first->s_name; });
    return v;
  }

  // One message, routed as the host does: numbers as typed text, "anything" as unknown selectors.
  void send_method(t_symbol* sel, const std::vector<t_atom>& args, const std::string& check) {
    std::string name = sel->s_name;
    // Number selectors are sent as typed text: symbols are dropped, an empty list gets a default,
    // "list" gets at least two numbers and "int" or "float" exactly one, so a "list" with only
    // "foo" becomes "3 2".
    if (name == "int" || name == "float" || name == "list") {
      std::vector<t_atom> nums;
      for (auto& a : args)
        if (a.a_type != A_SYM) nums.push_back(a);
      if (nums.empty()) nums.push_back(name == "float" ? flt(0.25) : lng(3));
      if (name == "list" && nums.size() < 2) nums.push_back(lng(2));
      if (name != "list") nums.resize(1);
      send_text(atoms_text(nums), check);
    } else if (name == "anything") {
      // A class registering "anything" is sent a selector drawn from five fixed names, the empty
      // symbol among them.
      send(gensym(rng_.pick(std::vector<const char*>{"nosuchmessage", "Thresh", "foo", "1x", ""})), args, check);
    } else {
      send(sel, args, check);
    }
  }

  // What a host itself calls: help texts for every inlet and outlet, and the
  // channel-count questions with the counts in force.
  void host_queries(const std::string& check) {
    const standin::Method* mc_out = cls_ptr_->find_method("multichanneloutputs");
    const standin::Method* changed = cls_ptr_->find_method("inputchanged");
    note("host asks assist, inputchanged, multichanneloutputs");
    step(check + ": host queries");
    // k = 1 asks about the inlets, at least one even without a signal inlet; k = 2 about each
    // outlet.
    for (long k = 1; k <= 2; ++k)
      for (long i = 0; i < (k == 1 ? std::max(1L, nsig_) : noutlets_); ++i) {
        std::string s = obj_->assist(k, i);
        ++rep_.messages;
        // A text of 511 characters or more is taken as having filled the whole buffer.
        if (s.size() >= 511) find(check, "assist " + std::to_string(k) + " " + std::to_string(i) + " filled the whole buffer", "assist overflow");
      }
    // The counts in force are reported only to a multichannel object, and only while DSP runs.
    if (mc_ && changed && sr_ > 0)
      for (long i = 0; i < nsig_; ++i) {
        reinterpret_cast<long (*)(t_object*, long, long)>(changed->fn)(obj_->rec(), i, obj_->in_chans(static_cast<int>(i)));
        ++rep_.messages;
      }
    if (mc_out)
      for (long o = 0; o < nsigout_; ++o) {
        long n = reinterpret_cast<long (*)(t_object*, long)>(mc_out->fn)(obj_->rec(), o);
        ++rep_.messages;
        // A differing answer is a finding only while DSP runs and both counts are positive.
        if (sr_ > 0 && n != obj_->out_chans(static_cast<int>(o)) && obj_->out_chans(static_cast<int>(o)) > 0 && n > 0)
          find(check, "multichanneloutputs " + std::to_string(o) + " answered " + std::to_string(n) + " while DSP runs with " +
                          std::to_string(obj_->out_chans(static_cast<int>(o))), "channel count changed without a DSP start");
      }
  }

  // ---------------------------------------------------------------- phases

  void check_nobox(t_class* c) {
    rep_.nobox = true;
    step("nobox");
    std::string err;
    // The harness must refuse a box for a no-box class.
    if (auto o = Object::create(cls_, &err)) find("nobox", "a box of a no-box class made an object");
    ++rep_.creations;
    // The constructor is also called directly with no arguments; anything it returns is a finding
    // and is freed again.
    auto ctor = reinterpret_cast<void* (*)(t_symbol*, long, t_atom*)>(c->mnew);
    if (void* x = ctor ? ctor(c->name, 0, nullptr) : nullptr) {
      find("nobox", "the constructor of a no-box class returned an object");
      object_free(x);
    }
  }

  // A basic start that every later phase works from.
  void basic_dsp() {
    if (cls_ptr_->dsp && obj_) dsp(48000, 64, default_chans());
  }

  // Each box is made, started, run for two vectors with a host pump between them so deferred work
  // runs, read back through every getter and freed.
  void try_box(const std::string& args, const std::string& check) {
    if (!create(args, check)) return;
    basic_dsp();
    run(64, Sig::noise, Sig::noise, check);
    Host::get().pump();
    run(64, Sig::square, Sig::noise, check);
    get_all(check);
    obj_.reset();
  }

  void creation() {
    const std::string check = "create";
    // Creation is one check as a whole: a known entry for "create" skips every box.
    if (!allowed(check)) return;
    std::string longname(300, 'k');
    std::vector<std::string> boxes = {"", "drums", "12", "2.5", "-1", "0", "48", "49", "1000000", "\"\"", "\"two words\"",
                                      longname, "a b c 1 2 3", "@", "@@", "@ 1 2", "@nosuchattr 1", "name @nosuchattr"};
    for (auto& a : cls_ptr_->attrs) {
      std::string n = a->name->s_name;
      boxes.push_back("x @" + n);                     // no value
      boxes.push_back("x @" + n + " foo");            // a symbol where a number belongs
      boxes.push_back("x @" + n + " 1 2 3 foo");      // too many
      boxes.push_back("x @" + n + " 1e999");          // typed infinity
      boxes.push_back("x @" + n + " -1e999 @" + n + " 0");
    }
    // Every attribute at once: inside, at and outside the clip.
    for (int which = 0; which < 4; ++which) {
      // Four boxes set every allowed attribute at once: mid-range, low end, high end, and a
      // million beyond one end at random. An unbounded side counts as -1 or 1; gain -60..12 gives
      // -24, -60, 12, then -1000060 or 1000012.
      std::string s = "all";
      for (auto& a : cls_ptr_->attrs) {
        if (!allowed("attr:" + std::string(a->name->s_name))) continue;
        double lo = a->use_min ? a->min : -1, hi = a->use_max ? a->max : 1;
        double v = which == 0 ? 0.5 * (lo + hi) : which == 1 ? lo : which == 2 ? hi : (rng_.chance(0.5) ? lo - 1e6 : hi + 1e6);
        s += " @" + std::string(a->name->s_name) + " " + atoms_text({attr_type(*a) == "float64" ? flt(v) : lng(static_cast<long>(v))});
      }
      boxes.push_back(s);
    }
    // Each attribute alone with each of its values (a sample of them in CI).
    std::vector<std::string> singles;
    for (auto& a : cls_ptr_->attrs)
      for (auto& v : attr_values(*a, false))
        singles.push_back("one @" + std::string(a->name->s_name) + (v.empty() ? "" : " " + atoms_text(v)));
    // Outside the soak, random entries are removed until 40 remain, the same ones on each run of
    // the same class.
    if (!opt_.full)
      while (singles.size() > 40) singles.erase(singles.begin() + static_cast<long>(rng_.below(singles.size())));
    boxes.insert(boxes.end(), singles.begin(), singles.end());
    // A box is left out when it contains "@name " for an attribute whose check is skipped.
    std::erase_if(boxes, [&](const std::string& b) {
      for (auto& a : cls_ptr_->attrs)
        if (b.find("@" + std::string(a->name->s_name) + " ") != std::string::npos && !allowed("attr:" + std::string(a->name->s_name)))
          return true;
      return false;
    });
    for (auto& b : boxes) {
      size_t log0 = standin::World::get().log.size();
      try_box(b, check);
      // A class with no attribute reads no creation argument at all (the
      // envelope follower), and ignoring an `@` word is then its right.
      if (b.find("@nosuchattr") != std::string::npos && !cls_ptr_->attrs.empty()) {
        // The unknown name must appear in an object_error line logged while this box was tried.
        bool said = false;
        auto& log = standin::World::get().log;
        for (size_t i = log0; i < log.size(); ++i)
          said |= log[i].kind == standin::Event::object_error && log[i].text.find("nosuchattr") != std::string::npos;
        if (!said) find(check, "\"" + b + "\": the unknown attribute was not named in an error line", "unknown attribute silent");
      }
    }
  }

  void grid_combo(double sr, long vs, const std::vector<long>& chans) {
    ++rep_.combos;
    // A new object when none exists, after a finding, or one time in five; otherwise the living
    // object takes a DSP restart.
    if (!obj_ || tainted_ || rng_.chance(0.2)) create("grid", "dsp-grid");  // else a restart on a living object
    if (!obj_) return;
    dsp(sr, vs, chans);
    long total = 0;
    // An unconnected key (0 channels) counts as one.
    for (long c : chans) total += std::max(1L, c);
    // About 50 ms of audio (a meter period), fewer vectors for the widest combinations.
    long vectors = std::clamp(static_cast<long>(0.05 * sr / static_cast<double>(vs)), 2L, opt_.full ? 64L : 16L);
    // 48 kHz with 64 gives 37 vectors, cut to 16 outside the soak; 8 kHz with 4096 gives 0, raised
    // to 2. From 65536 channel-samples per call, as 64 channels at 1024, at most 2 vectors run (8
    // in the soak).
    if (total * vs >= 64 * 1024) vectors = std::min(vectors, opt_.full ? 8L : 2L);
    // Stops at the first finding; the key alternates noise and square.
    for (long k = 0; k < vectors && !tainted_; ++k) run(vs, Sig::noise, k & 1 ? Sig::square : Sig::noise, "dsp-grid");
    if (tainted_) return;
    // Half a vector, then two plus one, which first grows the buffers; with a block of 1 the
    // shorter call has no samples and passes.
    if (allowed("vector-shorter")) run(vs / 2, Sig::noise, Sig::noise, "vector-shorter");
    if (!tainted_ && allowed("vector-longer")) run(vs * 2 + 1, Sig::noise, Sig::noise, "vector-longer");
    // A normal call after the odd lengths must still work.
    if (!tainted_) run(vs, Sig::square, Sig::noise, "dsp-grid");
    if (!tainted_) host_queries("dsp-grid");
  }

  void dsp_grid() {
    if (!allowed("dsp-grid")) return;
    // Starts from one empty assignment and grows by one inlet per pass, a cartesian product of
    // channel counts.
    std::vector<std::vector<long>> counts{{}};
    if (!create("grid", "dsp-grid")) return;  // to learn the inlets
    // A multichannel class with two inlets gets 4 × 5 = 20 channel assignments, 840 combinations
    // with rates and blocks; a plain one with two inlets gets [1, 1] and [1, 0].
    for (long i = 0; i < nsig_; ++i) {
      std::vector<std::vector<long>> next;
      for (auto& c : counts)
        for (long n : mc_ ? kChans : std::vector<long>{1}) {
          next.push_back(c), next.back().push_back(n);
          if (i > 0 && n == 1) next.push_back(c), next.back().push_back(0);  // an unconnected key
        }
      counts = next;
    }
    struct Combo { double sr; long vs; std::vector<long> chans; };
    std::vector<Combo> all;
    for (double sr : kRates)
      for (long vs : kBlocks)
        for (auto& c : counts) all.push_back({sr, vs, c});
    std::vector<Combo> chosen;
    if (opt_.full) {
      chosen = all;
    } else {
      // The corners, then a fixed-seed sample of the rest.
      long wide = mc_ ? 64 : 1;
      std::vector<long> w(static_cast<size_t>(nsig_), wide), n1(static_cast<size_t>(nsig_), 1);
      chosen.push_back({8000, 1, n1});
      chosen.push_back({384000, 4096, w});
      chosen.push_back({44100, 16, w});
      // Extra corners when a multichannel class has a key: a wide key under a stereo signal, a
      // mono key under wide signals, and a disconnected key.
      if (nsig_ > 1 && mc_) {
        auto key_wide = n1;
        key_wide[1] = 64;
        key_wide[0] = 2;
        chosen.push_back({96000, 256, key_wide});
        auto key_narrow = w;
        key_narrow[1] = 1;
        chosen.push_back({22050, 64, key_narrow});
        auto key_off = std::vector<long>(static_cast<size_t>(nsig_), 8);
        key_off[1] = 0;
        chosen.push_back({192000, 1024, key_off});
      }
      // Thirty more, drawn with repetition allowed.
      for (int k = 0; k < 30; ++k) chosen.push_back(all[rng_.below(all.size())]);
    }
    for (auto& c : chosen) {
      trim_log();
      grid_combo(c.sr, c.vs, c.chans);
    }
    obj_.reset();
  }

  void signals() {
    struct Setup { double sr; long vs; };
    std::vector<Setup> setups{{48000, 64}};
    if (opt_.full) setups.insert(setups.end(), {{8000, 1}, {44100, 256}, {384000, 4096}});
    for (auto& su : setups) {
      // The finite kinds, each on the main inlet and then on the key, for 0.1 s (75 vectors at 48
      // kHz and 64), then four vectors of plain noise.
      for (Sig s : {Sig::silence, Sig::dc, Sig::noise, Sig::square, Sig::subnormal}) {
        // A skipped "signals" check ends the whole phase, bursts included.
        if (!allowed("signals")) return;
        for (int target = 0; target < (nsig_ > 1 ? 2 : 1); ++target) {
          if (!create("signals", "signals")) return;
          dsp(su.sr, su.vs, default_chans());
          long vectors = std::max(2L, static_cast<long>(0.1 * su.sr / static_cast<double>(su.vs)));
          for (long k = 0; k < vectors && !tainted_; ++k)
            run(su.vs, target == 0 ? s : Sig::noise, target == 1 ? s : Sig::noise, "signals");
          // Back to plain noise after a long stretch of it.
          for (long k = 0; k < 4 && !tainted_; ++k) run(su.vs, Sig::noise, Sig::noise, "signals");
        }
      }
      for (Sig s : {Sig::nan, Sig::pinf, Sig::ninf}) {
        std::string check = s == Sig::nan ? "burst-nan" : "burst-inf";
        if (!allowed(check)) continue;
        // Target 0 bursts the main inlet, 1 the key, 2 both.
        for (int target = 0; target < (nsig_ > 1 ? 3 : 1); ++target) {
          if (!create("burst", check)) return;
          dsp(su.sr, su.vs, default_chans());
          grace_until_ = -1;
          // Eight vectors of noise first, so the object has a level before the burst.
          for (long k = 0; k < 8; ++k) run(su.vs, Sig::noise, Sig::noise, check);
          // run() opens the grace window on this call, ending one second after it; the loop below
          // runs 50 ms past that, and those samples must be finite.
          run(su.vs, target != 1 ? s : Sig::noise, target != 0 ? s : Sig::noise, check);
          // One second of grace, then a further 50 ms that must be finite.
          double until = t_ + 1.05;
          while (t_ < until && !tainted_) run(su.vs, Sig::noise, Sig::noise, check);
          grace_until_ = -1;
        }
      }
    }
    obj_.reset();
  }

  // A burst of non-finite samples, on the signal or on the key, never makes
  // the output louder: its peak over the finite samples from the burst on is
  // at most that of a twin given silence in the burst's place, plus 0.1 dB.
  // Every rate and vector size of the grid, each with the attributes drawn
  // afresh within their ranges (the same for both twins), so that the curves
  // are working. For the classes of kFiniteAtOnce also: non-finite output
  // only at the burst's own positions, shifted by one fixed delay.
  void burst_peaks() {
    if (nsig_ <= 0) return;  // no signal inlet (as the earlier phases found)
    const bool at_once = std::find(kFiniteAtOnce.begin(), kFiniteAtOnce.end(), cls_) != kFiniteAtOnce.end();
    const Sig kinds[] = {Sig::nan, Sig::pinf, Sig::ninf};
    long combo = 0;
    // Each rate and block pair on the main inlet and, with a key, on the key; the burst kind
    // rotates NaN, +inf, -inf from one run to the next.
    for (double sr : kRates)
      for (long vs : kBlocks)
        for (int target = 0; target < (nsig_ > 1 ? 2 : 1); ++target) {
          if (!allowed("burst-peak")) return;
          trim_log();
          burst_twins(sr, vs, kinds[combo++ % 3], target, at_once);
        }
    obj_.reset();
  }

  void burst_twins(double sr, long vs, Sig kind, int target, bool at_once) {
    std::string args = "burst";
    for (auto& a : cls_ptr_->attrs) {
      const std::string name = a->name->s_name;
      // Only attributes with both bounds are drawn; the others keep their defaults.
      if (!a->use_min || !a->use_max || !allowed("attr:" + name)) continue;
      const bool whole = attr_type(*a) != "float64";
      const bool key = target == 1 && name.size() >= 3 && name.compare(name.size() - 3, 3, "key") == 0;
      // float64 attributes take any value in range; whole-number ones an integer in [min, max]
      // (0..2 gives 0, 1 or 2), except one whose name ends in "key", which is 1 when the burst
      // goes to the key.
      double v = a->min + rng_.unit() * (a->max - a->min);
      if (whole) v = key ? 1.0 : a->min + static_cast<double>(rng_.below(static_cast<size_t>(a->max - a->min) + 1));
      args += " @" + name + " " + atoms_text({whole ? lng(static_cast<t_atom_long>(v)) : flt(v)});
    }
    if (!create(args, "burst-peak")) return;
    // The twin is made from the same text but outside create(), so it leaves no trail and is not
    // counted.
    std::unique_ptr<Object> twin = Object::create(cls_ + " " + args);
    if (!twin) return;
    dsp(sr, vs, default_chans());
    twin->dsp_start(sr, vs, default_chans());
    const double bad = kind == Sig::nan ? std::nan("") : kind == Sig::pinf ? HUGE_VAL : -HUGE_VAL;
    // 20 ms of noise before the burst, 2 to 32 vectors, and 50 ms after it, 3 to 64.
    const long before = std::clamp(static_cast<long>(0.02 * sr / static_cast<double>(vs)), 2L, 32L);
    const long after = std::clamp(static_cast<long>(0.05 * sr / static_cast<double>(vs)), 3L, 64L);
    // At 48 kHz with 64: before = 15, first = 15 × 64 + 21 = 981, last = 991, after = 37, and 991
    // / 64 + 1 + 37 = 53 vectors.
    const long first = before * vs + vs / 3, last = first + kBurstLength;  // the burst's samples, [first, last)
    const long vectors = last / vs + 1 + after;
    note(std::string("run ") + std::to_string(vectors) + " vectors of noise, " + sig_name(kind) + " of " +
         std::to_string(kBurstLength) + " samples at " + std::to_string(first) + (target ? " in the key" : "") +
         "; the twin has silence there");
    step("burst-peak: " + trail_.back());
    double peak = 0, twin_peak = 0;
    std::vector<std::vector<long>> bad_at;  // per outlet channel: where the output was not finite
    for (long k = 0; k < vectors; ++k) {
      const long t0 = k * vs;
      for (int inlet = 0; inlet < nsig_; ++inlet)
        for (long c = 0; c < obj_->in_chans(inlet); ++c) {
          double* p = obj_->in(inlet, static_cast<int>(c));
          double* q = twin->in(inlet, static_cast<int>(c));
          for (long i = 0; i < vs; ++i) {
            // Both objects get the same noise except inside the burst on the target inlet, where
            // the twin gets silence.
            const bool in_burst = inlet == target && t0 + i >= first && t0 + i < last;
            p[i] = in_burst ? bad : rng_.bipolar();
            q[i] = in_burst ? 0.0 : p[i];
          }
        }
      obj_->run(vs);
      twin->run(vs);
      ++rep_.vectors;
      t_ += static_cast<double>(vs) / sr_;
      // Vectors wholly before the burst are not compared, since both had the same input.
      if (t0 + vs <= first) continue;  // the same input so far
      size_t chan = 0;
      for (int o = 0; o < nsigout_; ++o)
        for (long c = 0; c < obj_->out_chans(o); ++c, ++chan) {
          if (bad_at.size() <= chan) bad_at.resize(chan + 1);
          const double* p = obj_->out(o, static_cast<int>(c));
          const double* q = twin->out(o, static_cast<int>(c));
          for (long i = 0; i < vs; ++i) {
            // One peak over the finite samples of every output channel; non-finite positions are
            // kept per channel, and the twin's are ignored.
            if (std::isfinite(p[i])) peak = std::max(peak, std::fabs(p[i]));
            else bad_at[chan].push_back(t0 + i);
            if (std::isfinite(q[i])) twin_peak = std::max(twin_peak, std::fabs(q[i]));
          }
        }
    }
    const std::string where = std::to_string(static_cast<long>(sr)) + " Hz, vector " + std::to_string(vs) + ", " +
                              sig_name(kind) + (target ? " in the key" : "");
    // More than 0.1 dB above the twin is a finding; a silent twin (peak 0) makes any finite
    // nonzero output one.
    if (peak > twin_peak * kBurstSlack)
      find("burst-peak", where + ": peak " + num_text(peak) + " after the burst, " + num_text(twin_peak) +
                             " with silence in its place", "louder after a non-finite burst");
    if (!at_once) return;
    for (size_t c = 0; c < bad_at.size(); ++c) {
      const std::vector<long>& b = bad_at[c];
      if (b.empty()) continue;
      // One delay for the whole burst: the first non-finite output is the
      // first burst sample coming out.
      const long delay = b.front() - first;
      // A key burst must not reach the output at all; otherwise every non-finite position, shifted
      // back by the delay, must fall in the burst. With the burst at 981..990, output at
      // 1000..1009 gives delay 19 and passes, 1000..1012 does not.
      bool own = delay >= 0 && target == 0;
      for (long n : b) own = own && n - delay >= first && n - delay < last;
      if (!own) {
        find("burst-finite", where + ": outlet channel " + std::to_string(c) + " non-finite at " +
                                 std::to_string(b.size()) + " samples from " + std::to_string(b.front()) +
                                 " to " + std::to_string(b.back()) + ", the burst being " +
                                 std::to_string(kBurstLength) + " samples from " + std::to_string(first),
             "non-finite beyond the burst's own samples");
        // One channel is reported per twin pair.
        return;
      }
    }
  }

  static constexpr long kBurstLength = 10;
  static constexpr double kBurstSlack = 1.0115794542598986;  // 0.1 dB

  // A class that lets the host alias each output to its input must give the
  // same output as with separate buffers.
  void inplace() {
    if (!allowed("inplace") || !create("inplace", "inplace")) return;
    std::unique_ptr<Object> twin;
    // A class that sets Z_NO_INPLACE gets no twin, and without a twin the check ends here.
    if (!(reinterpret_cast<t_pxobject*>(obj_->rec())->z_misc & Z_NO_INPLACE))
      twin = Object::create(cls_ + " inplace");
    if (!twin) {
      obj_.reset();
      return;
    }
    note("twin with in-place buffers");
    // Only the twin aliases outputs to inputs; the object under test keeps separate buffers.
    twin->set_inplace(true);
    dsp(48000, 64, default_chans());
    twin->dsp_start(48000, 64, default_chans());
    Sig kinds[] = {Sig::noise, Sig::square, Sig::dc, Sig::silence};
    for (int k = 0; k < 64 && !tainted_; ++k) {
      // Halfway through, both get the same random in-range values for every bounded attribute, so
      // parameter changes are compared too.
      if (k == 32)
        for (auto& a : cls_ptr_->attrs) {
          if (!a->use_min || !a->use_max || !allowed("attr:" + std::string(a->name->s_name))) continue;
          std::vector<t_atom> v{flt(a->min + rng_.unit() * (a->max - a->min))};
          set(*a, v, "inplace");
          twin->set(a->name->s_name, v);
        }
      // Eight vectors each of noise, square, dc and silence, twice over.
      Sig sig = kinds[(k / 8) % 4];
      for (int i = 0; i < nsig_; ++i) {
        // fill writes the object's inputs and they are copied to the twin, so even the random
        // noise is identical.
        fill(sig, i, 64);
        for (long c = 0; c < obj_->in_chans(i); ++c)
          std::copy(obj_->in(i, static_cast<int>(c)), obj_->in(i, static_cast<int>(c)) + 64, twin->in(i, static_cast<int>(c)));
      }
      note(std::string("run 64 ") + sig_name(sig) + " on both");
      step("inplace: " + trail_.back());
      obj_->run(64);
      twin->run(64);
      ++rep_.vectors;
      t_ += 64.0 / sr_;
      for (int o = 0; o < nsigout_ && !tainted_; ++o)
        for (long c = 0; c < obj_->out_chans(o) && !tainted_; ++c) {
          const double* a = obj_->out(o, static_cast<int>(c));
          const double* b = twin->out(o, static_cast<int>(c));
          // Compared bit for bit, so -0 and 0 differ; two NaNs count as equal whatever their bits.
          for (long i = 0; i < 64; ++i)
            if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0 && !(std::isnan(a[i]) && std::isnan(b[i]))) {
              find("inplace", "outlet " + std::to_string(o) + " channel " + std::to_string(c) + " sample " + std::to_string(i) +
                                  ": " + num_text(a[i]) + " with separate buffers, " + num_text(b[i]) + " in place",
                   "in-place output differs");
              // Only the first differing sample of a channel is reported; the finding's taint then
              // stops the other channels and vectors.
              break;
            }
        }
    }
    twin.reset();
    obj_.reset();
  }

  void attributes() {
    // One object for all attributes, remade only after a finding.
    if (!create("attrs", "attr")) return;
    basic_dsp();
    for (auto& ap : cls_ptr_->attrs) {
      standin::Attr& a = *ap;
      std::string check = "attr:" + std::string(a.name->s_name);
      if (!allowed(check)) continue;
      for (auto& v : attr_values(a, false)) {
        if (tainted_ || !obj_) {
          create("attrs", check);
          basic_dsp();
        }
        set(a, v, check);
        // 20 ms, so that smoothed values and the gain have moved.
        for (int k = 0; k < 15 && !tainted_; ++k) run(64, Sig::noise, Sig::square, check);
        if (!tainted_) get_all(check);
      }
      // A value that is not a number may upset the output, but a good value
      // afterwards must bring it back within a second.
      std::string nan_check = "attr-nan:" + std::string(a.name->s_name);
      if (!allowed(nan_check)) continue;
      create("attrs", nan_check);
      basic_dsp();
      // The value in force before the NaN, restored after one vector.
      auto saved = obj_->get(a.name->s_name);
      set(a, {flt(std::nan(""))}, nan_check);
      // From t = 0 the window ends at 64/48000 + 1 ≈ 1.0013 s, and the loop below runs to about
      // 1.0513 s.
      grace_until_ = t_ + 64.0 / 48000.0 + 1.0;  // the NaN vector, then the grace second
      grace_reason_ = "the attribute had a number again";
      run(64, Sig::noise, Sig::noise, nan_check);
      set(a, saved, nan_check);
      while (t_ < grace_until_ + 0.05 && !tainted_) run(64, Sig::noise, Sig::noise, nan_check);
      grace_until_ = -1;
      // A fresh object for the next attribute, so the NaN's effects do not carry over.
      create("attrs", check);
      basic_dsp();
    }
    obj_.reset();
  }

  void messages() {
    if (!create("messages", "message")) return;
    basic_dsp();
    // The host queries come first, before any message has changed the object.
    host_queries("message");
    for (auto& [sel, m] : user_methods()) {
      std::string check = "message:" + std::string(sel->s_name);
      if (!allowed(check)) continue;
      for (auto& args : message_args(*m)) {
        if (tainted_ || !obj_) {
          create("messages", check);
          basic_dsp();
        }
        send_method(sel, args, check);
        // Four vectors after each message, so effects that reach the audio are seen.
        for (int k = 0; k < 4 && !tainted_; ++k) run(64, Sig::noise, Sig::noise, check);
        // A pump one time in five, so some deferred work is still queued when later messages
        // arrive.
        if (rng_.chance(0.2)) Host::get().pump();
      }
    }
    // Messages nobody registered must be refused aloud.
    if (!cls_ptr_->find_method("anything") && allowed("message:unknown")) {
      if (tainted_ || !obj_) create("messages", "message:unknown");
      if (obj_) {
        send(gensym("nosuchmessage"), {lng(1)}, "message:unknown");
        send(gensym(""), {}, "message:unknown");
      }
    }
    obj_.reset();
  }

  // Everything at once, in an order drawn from the seed.
  void sequence() {
    if (!allowed("sequence")) return;
    const long steps = opt_.full ? 20000 : 1500;
    auto methods = user_methods();
    std::vector<standin::Attr*> attrs;
    for (auto& a : cls_ptr_->attrs)
      if (allowed("attr:" + std::string(a->name->s_name))) attrs.push_back(a.get());
    std::erase_if(methods, [&](auto& m) { return !allowed("message:" + std::string(m.first->s_name)); });
    // Bursts take part only when both burst checks are allowed.
    bool bursts = allowed("burst-nan") && allowed("burst-inf");
    auto fresh = [&] {
      create("seq", "sequence");
      if (obj_) basic_dsp();
    };
    fresh();
    for (long k = 0; k < steps; ++k) {
      ++rep_.sequence_steps;
      trim_log();
      if (!obj_ || tainted_) {
        fresh();
        if (!obj_) return;
      }
      // r splits into 30% runs, 22% messages, 24% attribute sets, 3% bursts, 4% DSP restarts, 5%
      // pumps, 4% view changes, 3% host queries, 2% short vectors, 1% getter reads and 2% free and
      // recreate.
      double r = rng_.unit();
      Sig sigs[] = {Sig::silence, Sig::dc, Sig::noise, Sig::noise, Sig::square, Sig::subnormal};
      if (r < 0.30) {
        // Runs at the vector size of the last DSP start, or 64 before any.
        run(vs_ ? vs_ : 64, sigs[rng_.below(6)], sigs[rng_.below(6)], "sequence");
      } else if (r < 0.52) {
        if (!methods.empty()) {
          auto& [sel, m] = methods[rng_.below(methods.size())];
          auto args = message_args(*m);
          send_method(sel, args[rng_.below(args.size())], "sequence");
        }
      } else if (r < 0.76) {
        if (!attrs.empty()) {
          standin::Attr& a = *attrs[rng_.below(attrs.size())];
          auto vals = attr_values(a, false);
          set(a, vals[rng_.below(vals.size())], "sequence");
        }
      } else if (r < 0.79) {
        if (bursts) run(vs_ ? vs_ : 64, rng_.pick(std::vector<Sig>{Sig::nan, Sig::pinf, Sig::ninf}), Sig::noise, "sequence");
      } else if (r < 0.83) {
        if (cls_ptr_->dsp) {
          std::vector<long> c(static_cast<size_t>(nsig_));
          // 1, 2 or 8 channels per inlet for a multichannel class, and a disconnected key one time
          // in five.
          for (auto& n : c) n = mc_ ? rng_.pick(std::vector<long>{1, 2, 8}) : 1;
          if (nsig_ > 1 && rng_.chance(0.2)) c[1] = 0;
          dsp(rng_.pick(kRates), rng_.pick(std::vector<long>{16, 64, 256}), c);
        }
      } else if (r < 0.88) {
        note("pump");
        step("sequence: pump");
        Host::get().pump();
      } else if (r < 0.92) {
        switch (rng_.below(4)) {
          case 0: note("lock"), obj_->set_locked(rng_.chance(0.5)); break;
          case 1: note("visible"), obj_->set_visible(rng_.chance(0.7)); break;
          case 2: note("bgcolor"), obj_->set_bgcolor({rng_.unit(), rng_.unit(), rng_.unit(), 1}); break;
          // The view is freed one time in five within this branch.
          default: if (rng_.chance(0.2)) note("free view"), obj_->free_view(); break;
        }
      } else if (r < 0.95) {
        host_queries("sequence");
      } else if (r < 0.97) {
        // 1 to vs_ - 1 samples.
        if (allowed("vector-shorter") && vs_ > 1) run(1 + static_cast<long>(rng_.below(static_cast<size_t>(vs_ - 1))), Sig::noise, Sig::noise, "sequence");
      } else if (r < 0.98) {
        get_all("sequence");
      } else {
        // Freed with DSP running and whatever the object queued still pending.
        note("free");
        step("sequence: free");
        fresh();
      }
    }
    obj_.reset();
  }

  void lifecycle() {
    if (!allowed("lifecycle")) return;
    const long cycles = opt_.full ? 1000 : 150;
    std::vector<std::unique_ptr<Object>> alive;
    for (long k = 0; k < cycles; ++k) {
      trim_log();
      std::string args = "life";
      // Each attribute joins the creation arguments with a 30% chance and a random value from
      // attr_values.
      for (auto& a : cls_ptr_->attrs)
        if (rng_.chance(0.3) && allowed("attr:" + std::string(a->name->s_name))) {
          auto vals = attr_values(*a, false);
          auto& v = vals[rng_.below(vals.size())];
          args += " @" + std::string(a->name->s_name) + (v.empty() ? "" : " " + atoms_text(v));
        }
      if (!create(args, "lifecycle")) continue;
      // Four objects in five start DSP and run one vector.
      if (cls_ptr_->dsp && rng_.chance(0.8)) {
        dsp(rng_.pick(kRates), rng_.pick(std::vector<long>{1, 64, 512}), default_chans());
        run(vs_, Sig::noise, Sig::noise, "lifecycle");
      }
      if (rng_.chance(0.3)) obj_->free_view();
      if (rng_.chance(0.3)) Host::get().pump();
      // Ownership moves to the pool and obj_ is left empty, so the next create() frees nothing.
      alive.push_back(std::move(obj_));
      // Freed in random order, some with their deferred work still queued.
      while (alive.size() > 3 || (!alive.empty() && rng_.chance(0.4))) {
        step("lifecycle: free");
        // At most three objects stay alive, and each pass of the loop may free one more with a 40%
        // chance.
        alive.erase(alive.begin() + static_cast<long>(rng_.below(alive.size())));
      }
      if (rng_.chance(0.5)) Host::get().pump();
    }
    alive.clear();
    Host::get().pump();
    // Every object is gone and the queue was pumped once more; anything still pending is a
    // finding.
    if (Host::get().pending() != 0) find("lifecycle", std::to_string(Host::get().pending()) + " deferred items left after every object was freed");
  }

  std::string cls_;
  // References: the options and the known list must outlive the Validator, which validate_class
  // ensures by running it within the call.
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
  // Set by every finding; phases that see it make a fresh object before going on.
  bool tainted_ = false;
  // Signal inlets, signal outlets and all outlets of the current object, read at creation.
  long nsig_ = 0, nsigout_ = 0, noutlets_ = 0;
  bool mc_ = false;
  double sr_ = 0;
  // vs_ is the last DSP start's vector size, cap_ the longest call the harness buffers have held
  // since.
  long vs_ = 0, cap_ = 0;
  double t_ = 0;             // seconds of audio since the object was made
  double grace_until_ = -1;  // non-finite output allowed until then
  std::string grace_reason_;
};

// One Validator per call, destroyed when run() returns, which also stops its watchdog.
inline Report validate_class(const std::string& cls, const Options& opt, const std::vector<KnownIssue>& known) {
  return Validator(cls, opt, known).run();
}

}  // namespace tavik::validate
