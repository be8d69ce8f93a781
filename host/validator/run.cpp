// The run of one class: its phases in order, the bookkeeping of findings and
// the trail that led to them, and the object under test with the calls every
// phase makes on it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "host/validator/run.h"

namespace tavik::validate {

// Builds the one-line summary. A no-box class reports only that it made no object, and both kinds
// then get the finding count and the number of skipped known faults. With one finding it reads "1
// finding"; with three, "3 findings".
std::string Report::line() const {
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

// Each finding gets a FOUND line, then an indented line with the trail that led to it. The count
// is shown only above one: a count of 3 adds " (x3)". Known faults that were not run follow, one
// KNOWN line each.
std::string Report::details() const {
  std::string s;
  for (auto& f : findings)
    s += "  FOUND " + cls + " [" + f.check + "] " + f.kind + ": " + f.symptom + (f.count > 1 ? " (x" + std::to_string(f.count) + ")" : "") +
         "\n    after: " + f.trail + "\n";
  for (auto& k : skipped) s += "  KNOWN " + cls + " " + k + "\n";
  return s;
}

// The Validator, and with it its watchdog thread, lives only for this call.
Report validate_class(const std::string& cls, const Options& opt, const std::vector<KnownIssue>& known) {
  return Validator(cls, opt, known).run();
}

// ---------------------------------------------------------------- the watchdog

Watchdog::Watchdog(double seconds) : limit_(seconds), thread_([this] { loop(); }) {}

// stop_ is set under the lock before the notify, so the loop sees it whether it is waiting or
// about to wait. join then waits until the loop has returned.
Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> g(m_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

// Records the step now in progress and restarts the idle clock that loop measures against.
void Watchdog::kick(const std::string& what) {
  std::lock_guard<std::mutex> g(m_);
  what_ = what;
  last_ = std::chrono::steady_clock::now();
}

// Wakes every 250 ms, or when notified, and measures the time since the last kick. The lock is
// held except while waiting, so what_ and last_ are read together. With a limit of 30 s and a last
// kick 30.2 s ago, it prints the step and aborts the whole process.
void Watchdog::loop() {
  std::unique_lock<std::mutex> g(m_);
  while (!stop_) {
    cv_.wait_for(g, std::chrono::milliseconds(250));
    if (stop_) break;
    double idle = std::chrono::duration<double>(std::chrono::steady_clock::now() - last_).count();
    if (idle > limit_) {
      std::fprintf(stderr, "validator: HANG: no progress for %.0f s during: %s\n", idle, what_.c_str());
      std::fflush(stderr);
      std::abort();
    }
  }
}

// ---------------------------------------------------------------- the phases

Report Validator::run() {
  standin::World& w = standin::World::get();
  step("load");
  // A module that fails to load ends the run with a single finding.
  if (std::string why = Host::get().load(cls_); !why.empty()) {
    find("load", "the module did not load: " + why);
    return rep_;
  }
  // A class registered only as no-box goes to its own check. One registered both ways is run as a
  // box class.
  if (w.nobox_classes.count(cls_) && !w.box_classes.count(cls_)) {
    check_nobox(w.nobox_classes[cls_]);
    return rep_;
  }
  if (!w.box_classes.count(cls_)) {
    find("load", "the module registered no box class named \"" + cls_ + "\"");
    return rep_;
  }
  cls_ptr_ = w.box_classes[cls_];
  // Taken after loading and before the first object, so the final comparison counts only blocks
  // that the objects left behind.
  baseline_ = Host::get().sysmem_live();
  creation();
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
  // The last object is freed and the queue pumped before counting. With a baseline of 120 and 123
  // live blocks, the finding reads "3 sysmem blocks".
  obj_.reset();
  Host::get().pump();
  if (long live = Host::get().sysmem_live(); live != baseline_)
    find("leak", std::to_string(live - baseline_) + " sysmem blocks still allocated after every object was freed");
  return rep_;
}

// ---------------------------------------------------------------- bookkeeping

bool Validator::allowed(const std::string& check) {
  // The first known issue of this class whose check matches decides the result. A known check
  // ending in ':' matches by prefix, so "attr:" covers "attr:gain". The note goes into skipped
  // once, and only when known faults are not being run. With no match the check runs.
  for (auto& k : known_) {
    if (k.cls != cls_) continue;
    bool match = k.check == check || (!k.check.empty() && k.check.back() == ':' && check.rfind(k.check, 0) == 0);
    if (!match) continue;
    std::string note = "[" + check + "] " + k.fault;
    if (std::find(rep_.skipped.begin(), rep_.skipped.end(), note) == rep_.skipped.end() && !opt_.run_known)
      rep_.skipped.push_back(note);
    return opt_.run_known;
  }
  return true;
}

// A step repeated back to back is shown once with its count.
void Validator::note(std::string s) {
  // An overlong step is cut to 150 characters plus ` ..."`.
  if (s.size() > 160) s = s.substr(0, 150) + " ...\"";
  // If the last entry starts with s and the rest is empty or " xN", the entry is replaced with the
  // count raised by one. "pump" twice becomes "pump x2", and a third time "pump x3".
  if (!trail_.empty() && trail_.back().rfind(s, 0) == 0) {
    std::string rest = trail_.back().substr(s.size());
    if (rest.empty() || rest.rfind(" x", 0) == 0) {
      trail_.back() = s + " x" + std::to_string(rest.empty() ? 2 : std::stol(rest.substr(2)) + 1);
      return;
    }
  }
  trail_.push_back(std::move(s));
  // Past 48 entries, it keeps the first two (the creation step first) and drops the next 24.
  // dropped_ makes trail_text show the gap.
  if (trail_.size() > 48) {
    trail_.erase(trail_.begin() + 2, trail_.begin() + 26);
    dropped_ = true;
  }
}

// Entries are joined with "; ". When entries were dropped, "; ...; " goes between the second and
// third. An empty trail reads "(nothing)".
std::string Validator::trail_text() const {
  std::string s;
  for (size_t i = 0; i < trail_.size(); ++i) {
    if (i) s += i == 2 && trail_.size() > 2 && dropped_ ? "; ...; " : "; ";
    s += trail_[i];
  }
  return s.empty() ? "(nothing)" : s;
}

// One finding per check and symptom kind; the first occurrence keeps its trail.
void Validator::find(const std::string& check, const std::string& symptom, const std::string& kind) {
  // Set on repeats too, so loops that stop on tainted_, and sequence, which recreates its object,
  // react to every finding.
  tainted_ = true;
  // Findings are matched on check and kind only. A later one with a different symptom just raises
  // the count of the first.
  for (auto& f : rep_.findings)
    if (f.check == check && f.kind == kind) {
      ++f.count;
      return;
    }
  rep_.findings.push_back({check, kind, symptom, trail_text(), 1});
}

// ---------------------------------------------------------------- the object under test

bool Validator::create(const std::string& args, const std::string& check) {
  // The old object is freed first, and all per-object state is reset. A finding's trail and the
  // audio clock therefore start at this creation.
  obj_.reset();
  trail_.clear();
  dropped_ = false;
  tainted_ = false;
  t_ = 0;
  grace_until_ = -1;
  std::string text = cls_ + (args.empty() ? "" : " " + args);
  note("create \"" + text + "\"");
  step(check + ": " + text);
  // Taken before creating, so error_since sees only console lines from this attempt.
  size_t log0 = standin::World::get().log.size();
  std::string err;
  obj_ = Object::create(text, &err);
  ++rep_.creations;
  if (!obj_) {
    // A box the class refused must say why on the console.
    if (!error_since(log0) && err.find("malformed") == std::string::npos && err.find("unterminated") == std::string::npos)
      find(check, "the box \"" + text + "\" made no object and the console said nothing (" + err + ")",
           "refused creation silently");
    return false;
  }
  standin::Instance* inst = obj_->instance();
  nsig_ = inst ? inst->nsignals : 0;
  // Multichannel inlets are read from the Z_MC_INLETS flag in the object record's z_misc.
  mc_ = (reinterpret_cast<t_pxobject*>(obj_->rec())->z_misc & Z_MC_INLETS) != 0;
  nsigout_ = inst ? inst->signal_outlets() : 0;
  noutlets_ = inst ? static_cast<long>(inst->outlets.size()) : 0;
  // Zero until a DSP start; run() does nothing while it is zero.
  sr_ = 0;
  return true;
}

// Scans only the events logged from index log0 on.
bool Validator::error_since(size_t log0) const {
  auto& log = standin::World::get().log;
  for (size_t i = log0; i < log.size(); ++i)
    if (log[i].kind == standin::Event::error || log[i].kind == standin::Event::object_error) return true;
  return false;
}

// The console and outlet log grows with every message; the validator reads
// only what happened since a step began.
void Validator::trim_log() {
  // Clears the whole log beyond 20000 events. Callers take their start index after calling this,
  // so that index stays valid.
  auto& w = standin::World::get();
  if (w.log.size() > 20000) w.log.clear();
}

std::vector<long> Validator::default_chans() const {
  // One entry per signal inlet: 1 channel each, or 2 each for multichannel inlets. Two mc inlets
  // give [2,2].
  std::vector<long> c(static_cast<size_t>(nsig_), 1);
  if (mc_)
    for (auto& n : c) n = 2;
  return c;
}

void Validator::dsp(double sr, long vs, std::vector<long> chans) {
  std::string c;
  for (long n : chans) c += (c.empty() ? "" : ",") + std::to_string(n);
  note("dsp " + std::to_string(static_cast<long>(sr)) + " Hz, block " + std::to_string(vs) + ", chans [" + c + "]");
  step("dsp start " + trail_.back());
  obj_->dsp_start(sr, vs, chans);
  ++rep_.dsp_starts;
  sr_ = sr;
  vs_ = vs;
  // Buffers are sized for vs, so run() first grows them for any longer call.
  cap_ = vs;
}

// A basic start that every later phase works from.
void Validator::basic_dsp() {
  // A 48 kHz, 64-sample start; nothing happens without a DSP class or an object.
  if (cls_ptr_->dsp && obj_) dsp(48000, 64, default_chans());
}

void Validator::fill(Sig kind, int inlet, long n) {
  for (long c = 0; c < obj_->in_chans(inlet); ++c) {
    double* p = obj_->in(inlet, static_cast<int>(c));
    for (long i = 0; i < n; ++i) {
      // The sample's position since creation, in samples.
      double t = t_ * sr_ + static_cast<double>(i);
      switch (kind) {
        case Sig::silence: p[i] = 0.0; break;
        case Sig::dc: p[i] = 0.5; break;
        case Sig::noise: p[i] = rng_.bipolar(); break;
        // The square has a period of 100 samples, and channel c is offset by 7c. At position 0,
        // channel 1 gives fmod(7, 100) = 7, which is below 50, so 1.0.
        case Sig::square: p[i] = std::fmod(t + 7.0 * c, 100.0) < 50.0 ? 1.0 : -1.0; break;
        // Alternating sign, magnitudes from 1 to 1000 times the smallest subnormal.
        case Sig::subnormal: p[i] = (i & 1 ? -1.0 : 1.0) * std::numeric_limits<double>::denorm_min() * (1 + (i % 1000)); break;
        case Sig::nan:
        case Sig::pinf:
        case Sig::ninf: {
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
bool Validator::run(long n, Sig main, Sig key, const std::string& check) {
  // Before any DSP start, or without an object, it counts nothing and reports no finding.
  if (!obj_ || sr_ <= 0) return true;
  ++rep_.vectors;
  // The first call longer than any before it runs once on silence so that the buffers grow. That
  // call is inspected on its own and advances the clock.
  if (n > cap_) {
    // The harness grows its buffers (to silence) on the first longer call.
    note("run " + std::to_string(n) + " silence");
    step(check + ": run " + std::to_string(n));
    obj_->run(n);
    cap_ = n;
    if (!inspect(n, check)) return false;
  }
  // Inlet 0 gets main; every other signal inlet gets key.
  for (int i = 0; i < nsig_; ++i) fill(i == 0 ? main : key, i, n);
  if (nsig_ > 0 && (is_burst(main) || (nsig_ > 1 && is_burst(key)))) {
    // Grace ends one second after this vector. At t_ = 0.5, n = 64 and 48 kHz, that is 0.5 +
    // 0.001333 + 1 = 1.501333 s.
    grace_until_ = t_ + static_cast<double>(n) / sr_ + 1.0;
    grace_reason_ = "a non-finite burst ended";
  }
  std::string what = "run " + std::to_string(n) + " " + sig_name(main) + (nsig_ > 1 ? std::string("/") + sig_name(key) : "");
  note(what);
  step(check + ": " + what);
  // Marked before the call, so inspect can tell whether a perform routine wrote anything.
  mark(n);
  obj_->run(n);
  return inspect(n, check);
}

// What the harness writes before a call it makes; a value still there
// afterwards means no perform routine ran at all.
constexpr double kNotCalled = -31337.0;

// Writes kNotCalled over n samples of every channel of every signal outlet.
void Validator::mark(long n) {
  for (int o = 0; o < nsigout_; ++o)
    for (long c = 0; c < obj_->out_chans(o); ++c) {
      double* p = const_cast<double*>(obj_->out(o, static_cast<int>(c)));
      std::fill(p, p + n, kNotCalled);
    }
}

bool Validator::inspect(long n, const std::string& check) {
  double t0 = t_;
  // The clock advances first, even when there are no outlets to check.
  t_ += static_cast<double>(n) / sr_;
  if (nsigout_ == 0 || n == 0) return true;
  long first_checked = 0;
  // Samples before the grace end are not checked for finiteness. At 48 kHz with grace 0.01 s past
  // t0, that is 480 samples, clamped to n = 64, so the whole vector is skipped.
  if (grace_until_ > t0) first_checked = std::min(n, static_cast<long>(std::ceil((grace_until_ - t0) * sr_)));
  for (int o = 0; o < nsigout_; ++o)
    for (long c = 0; c < obj_->out_chans(o); ++c) {
      const double* p = obj_->out(o, static_cast<int>(c));
      // Only the first and last samples are tested for the marker.
      if (p[0] == kNotCalled && p[n - 1] == kNotCalled) {
        find(check, "no perform routine ran after \"dsp64\"", "no perform routine");
        return false;
      }
      for (long i = 0; i < n; ++i) {
        // Unwritten samples are caught throughout the vector, grace or not; only the finiteness
        // test starts at first_checked.
        if (p[i] == kUntouched) {
          find(check, "outlet " + std::to_string(o) + " channel " + std::to_string(c) + " sample " + std::to_string(i) +
                          " of " + std::to_string(n) + " left unwritten", "output left unwritten");
          return false;
        }
        if (i >= first_checked && !std::isfinite(p[i])) {
          // A non-finite sample at or past the grace end is reported as lasting beyond the burst;
          // any other as coming from finite input. The first bad sample ends the inspection.
          bool after_burst = grace_until_ > 0 && t0 + static_cast<double>(i) / sr_ >= grace_until_;
          std::string where = "outlet " + std::to_string(o) + " channel " + std::to_string(c) + " sample " +
                              std::to_string(i) + " = " + num_text(p[i]);
          if (after_burst) find(check, where, "still non-finite one second after " + grace_reason_);
          else find(check, where, "non-finite output for finite input");
          return false;
        }
      }
    }
  return true;
}

// A message, as a user or another object would send it; a refusal must be an error line.
bool Validator::send(t_symbol* sel, const std::vector<t_atom>& args, const std::string& check) {
  std::string text = std::string(sel->s_name) + (args.empty() ? "" : " " + atoms_text(args));
  note("send \"" + text + "\"");
  step(check + ": " + text);
  // Trimmed before log0 is taken, so the index stays valid.
  trim_log();
  size_t log0 = standin::World::get().log.size();
  ++rep_.messages;
  bool took = obj_->send(sel, args);
  // A refusal with an error line on the console is accepted. Either way, the caller gets whether
  // the object took the message.
  if (!took && !error_since(log0))
    find(check, "\"" + text + "\" was refused and the console said nothing", "refused silently");
  return took;
}

// A number message typed into a message box: "5", "2.5", "1 2 3".
bool Validator::send_text(const std::string& text, const std::string& check) {
  note("send \"" + text + "\"");
  step(check + ": " + text);
  trim_log();
  size_t log0 = standin::World::get().log.size();
  ++rep_.messages;
  // The text is handed to the object whole rather than as a selector and atoms.
  bool took = obj_->send(text);
  if (!took && !error_since(log0)) find(check, "\"" + text + "\" was refused and the console said nothing", "refused silently");
  return took;
}

void Validator::set(standin::Attr& a, const std::vector<t_atom>& v, const std::string& check) {
  note("attr " + std::string(a.name->s_name) + " " + (v.empty() ? "(no value)" : atoms_text(v)));
  // trail_.back() is the line just noted, which may already carry an " xN" count.
  step(check + ": " + trail_.back());
  ++rep_.attr_sets;
  // The result of setting is not checked here.
  obj_->set(a.name->s_name, v);
}

void Validator::get_all(const std::string& check) {
  // Every attribute is read. Failures share one check and kind, so they add to one finding's
  // count.
  for (auto& a : cls_ptr_->attrs) {
    step(check + ": get " + std::string(a->name->s_name));
    t_max_err err = 0;
    auto v = obj_->get(a->name->s_name, &err);
    if (err != MAX_ERR_NONE || v.empty())
      find(check, "reading \"" + std::string(a->name->s_name) + "\" gave error " + std::to_string(err) + " and " +
                      std::to_string(v.size()) + " atoms", "getter failed");
  }
}

}  // namespace tavik::validate
