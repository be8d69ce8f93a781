// Hostile signals: silence, DC, noise, a full-scale square and subnormals,
// and bursts of not-a-number and infinity, in the signal and in the key.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/validator/run.h"

namespace tavik::validate {

namespace {

// The classes whose every follower counts a non-finite sample as silence:
// after a burst their output is finite again from the first finite sample,
// and a non-finite sample comes out (through the dry path) only at its own
// position, behind any lookahead.
const std::vector<std::string> kFiniteAtOnce{
    "mcs.ky.comp~", "ky.comp~",  "mcs.ky.komp~",    "mcs.ky.lim~", "ky.lim~",        "mcs.ky.ecomp~",
    "ky.ecomp~",    "mcs.ky.leveler~", "mcs.ky.gate~", "ky.gate~", "mcs.ky.egate~", "ky.egate~"};

constexpr long kBurstLength = 10;
constexpr double kBurstSlack = 1.0115794542598986;  // 0.1 dB

}  // namespace

void Validator::signals() {
  struct Setup { double sr; long vs; };
  std::vector<Setup> setups{{48000, 64}};
  if (opt_.full) setups.insert(setups.end(), {{8000, 1}, {44100, 256}, {384000, 4096}});
  for (auto& su : setups) {
    for (Sig s : {Sig::silence, Sig::dc, Sig::noise, Sig::square, Sig::subnormal}) {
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
      for (int target = 0; target < (nsig_ > 1 ? 3 : 1); ++target) {
        if (!create("burst", check)) return;
        dsp(su.sr, su.vs, default_chans());
        grace_until_ = -1;
        for (long k = 0; k < 8; ++k) run(su.vs, Sig::noise, Sig::noise, check);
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
void Validator::burst_peaks() {
  if (nsig_ <= 0) return;  // no signal inlet (as the earlier phases found)
  const bool at_once = std::find(kFiniteAtOnce.begin(), kFiniteAtOnce.end(), cls_) != kFiniteAtOnce.end();
  const Sig kinds[] = {Sig::nan, Sig::pinf, Sig::ninf};
  long combo = 0;
  for (double sr : kRates)
    for (long vs : kBlocks)
      for (int target = 0; target < (nsig_ > 1 ? 2 : 1); ++target) {
        if (!allowed("burst-peak")) return;
        trim_log();
        burst_twins(sr, vs, kinds[combo++ % 3], target, at_once);
      }
  obj_.reset();
}

void Validator::burst_twins(double sr, long vs, Sig kind, int target, bool at_once) {
  std::string args = "burst";
  for (auto& a : cls_ptr_->attrs) {
    const std::string name = a->name->s_name;
    if (!a->use_min || !a->use_max || !allowed("attr:" + name)) continue;
    const bool whole = attr_type(*a) != "float64";
    const bool key = target == 1 && name.size() >= 3 && name.compare(name.size() - 3, 3, "key") == 0;
    double v = a->min + rng_.unit() * (a->max - a->min);
    if (whole) v = key ? 1.0 : a->min + static_cast<double>(rng_.below(static_cast<size_t>(a->max - a->min) + 1));
    args += " @" + name + " " + atoms_text({whole ? lng(static_cast<t_atom_long>(v)) : flt(v)});
  }
  if (!create(args, "burst-peak")) return;
  std::unique_ptr<Object> twin = Object::create(cls_ + " " + args);
  if (!twin) return;
  dsp(sr, vs, default_chans());
  twin->dsp_start(sr, vs, default_chans());
  const double bad = kind == Sig::nan ? std::nan("") : kind == Sig::pinf ? HUGE_VAL : -HUGE_VAL;
  const long before = std::clamp(static_cast<long>(0.02 * sr / static_cast<double>(vs)), 2L, 32L);
  const long after = std::clamp(static_cast<long>(0.05 * sr / static_cast<double>(vs)), 3L, 64L);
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
          const bool in_burst = inlet == target && t0 + i >= first && t0 + i < last;
          p[i] = in_burst ? bad : rng_.bipolar();
          q[i] = in_burst ? 0.0 : p[i];
        }
      }
    obj_->run(vs);
    twin->run(vs);
    ++rep_.vectors;
    t_ += static_cast<double>(vs) / sr_;
    if (t0 + vs <= first) continue;  // the same input so far
    size_t chan = 0;
    for (int o = 0; o < nsigout_; ++o)
      for (long c = 0; c < obj_->out_chans(o); ++c, ++chan) {
        if (bad_at.size() <= chan) bad_at.resize(chan + 1);
        const double* p = obj_->out(o, static_cast<int>(c));
        const double* q = twin->out(o, static_cast<int>(c));
        for (long i = 0; i < vs; ++i) {
          if (std::isfinite(p[i])) peak = std::max(peak, std::fabs(p[i]));
          else bad_at[chan].push_back(t0 + i);
          if (std::isfinite(q[i])) twin_peak = std::max(twin_peak, std::fabs(q[i]));
        }
      }
  }
  const std::string where = std::to_string(static_cast<long>(sr)) + " Hz, vector " + std::to_string(vs) + ", " +
                            sig_name(kind) + (target ? " in the key" : "");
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
    bool own = delay >= 0 && target == 0;
    for (long n : b) own = own && n - delay >= first && n - delay < last;
    if (!own) {
      find("burst-finite", where + ": outlet channel " + std::to_string(c) + " non-finite at " +
                               std::to_string(b.size()) + " samples from " + std::to_string(b.front()) +
                               " to " + std::to_string(b.back()) + ", the burst being " +
                               std::to_string(kBurstLength) + " samples from " + std::to_string(first),
           "non-finite beyond the burst's own samples");
      return;
    }
  }
}

}  // namespace tavik::validate
