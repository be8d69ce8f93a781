// The per-sample chain of a compressor-type external, written once:
//   output smoothing, peak detector, static curve, gain smoother, meter step,
//   then per channel the lookahead line, gain and gain compensation, safety
//   stage, dry/wet mix and post gain.
//
// An external instantiates comp_chain with a traits record of compile-time
// values and the two meter hooks:
//
//   struct my_traits {
//     static constexpr detector_rise rise = rise_compressor;   // or rise_limiter
//     static constexpr long read_distance = 17;                // lookahead, samples
//     static constexpr double start_gain = 0.0;                // gain after DSP start
//     static constexpr attack_side side = attack_side::gain_falling;
//     static bool meter_active(Owner* x);                      // read once per vector
//     static void meter_step(Owner* x, double gain);           // once per metered sample
//   };
//
// Its record holds the blocks under these names: comp_section cs,
// output_smoothing os, gain_smoother gs, peak_detector det, safety_limiter
// safety, lookahead_delay line, and the switches char bypass, char lookahead.
#pragma once

#include <algorithm>
#include <cmath>

#include "dynamics/comp_section.h"
#include "dynamics/signal_blocks.h"

// The channels of one perform call, as the external picked them.
struct comp_io {
  double* const* sig;  // signal channels: delayed, processed, written out
  long nsig;
  double* const* det;  // detection channels (the first alone in the first-channel loop)
  long ndet;
  double* const* out;  // one output per signal channel
  long n;              // samples
};

namespace comp_detail {

template <class Traits, bool FirstChannel, bool Metered, class X>
void chain_loop(X* x, const comp_io& io, long nsig, long ndet) {
  const comp_section& cs = x->cs;
  const smoother_coefs coefs{cs.mode, cs.attack_coef, cs.attack_inv, cs.release_coef, cs.release_inv};
  const double knee_lo = cs.knee_lo, knee_hi = cs.knee_hi;
  const double slope = cs.slope, slope_knee = cs.slope_knee;
  const double gain_above = cs.gain_above, gain_knee = cs.gain_knee;

  output_smoothing& os = x->os;
  const double sc = os.smooth_coef;
  const double pg_target = os.postgain_lin, dry_target = os.dry, wet_target = os.wet;
  const double ag_target = cs.autogain_target;
  double pg = os.postgain_s, dry = os.dry_s, wet = os.wet_s, ag = os.autogain_s;

  gain_smoother g = x->gs;
  double* const env = x->det.env;
  double* const senv = x->safety.env;
  double* const sgain = x->safety.gain;

  lookahead_delay& line = x->line;
  double* const* const lines = line.lines;
  const long len = line.length;
  long w = line.write_idx;
  long r = x->lookahead ? (w + line.read_start) % len : w;
  const char bypass_vector = x->bypass;

  for (long i = 0; i < io.n; ++i) {
    pg = smooth_step(pg, pg_target, sc);
    dry = smooth_step(dry, dry_target, sc);
    wet = smooth_step(wet, wet_target, sc);
    ag = smooth_step(ag, ag_target, sc);

    if constexpr (FirstChannel) {
      if (ndet > 0) g.level = detector_step(g.level, io.det[0][i], Traits::rise);
    } else {
      double level = 0.0;
      for (long c = 0; c < ndet; ++c) {
        const double e = detector_step(env[c], io.det[c][i], Traits::rise);
        env[c] = e;
        if (e > level) level = e;
      }
      g.level = level;
    }

    double gt;
    const double p = g.level;
    if (p < knee_lo) gt = 1.0;
    else if (p < knee_hi) gt = std::pow(p, slope_knee) * gain_knee;
    else gt = std::pow(p, slope) * gain_above;
    smoother_step<Traits::side>(g, coefs, gt);
    const double gain = g.gain;

    if constexpr (Metered) Traits::meter_step(x, gain);
    // The metered loop follows the switch per sample, the plain one per vector.
    const bool bypass = Metered ? x->bypass != 0 : bypass_vector != 0;

    if (bypass) {
      for (long c = 0; c < nsig; ++c) {
        lines[c][w] = io.sig[c][i];
        io.out[c][i] = lines[c][r];
      }
    } else {
      for (long c = 0; c < nsig; ++c) {
        double* const l = lines[c];
        l[w] = io.sig[c][i];
        const double xd = l[r];
        const double y = xd * gain * ag;
        const double lg = safety_step(senv[c], sgain[c], y);
        io.out[c][i] = (y * lg * wet + xd * dry) * pg;
      }
    }
    if (++w == len) w = 0;
    if (++r == len) r = 0;
  }

  line.write_idx = w;
  line.read_idx = r;
  x->gs = g;
  os.postgain_s = pg;
  os.dry_s = dry;
  os.wet_s = wet;
  os.autogain_s = ag;
}

// A non-finite input sample poisons the states that feed back on themselves.
// Once per vector they are checked and started afresh, so the chain recovers
// as soon as the input is finite again; finite input never gets here.
template <class Traits, class X>
void chain_recover(X* x) {
  gain_smoother& g = x->gs;
  if (!std::isfinite(g.gain) || !std::isfinite(g.last_target) || !std::isfinite(g.level)) {
    g.level = g.last_target = 0.0;
    g.gain = Traits::start_gain;
    g.ramp1_count = g.ramp2_count = 0;
  }
  for (long c = 0; c < x->det.n; ++c)
    if (!std::isfinite(x->det.env[c])) x->det.env[c] = 0.0;
  for (long c = 0; c < x->safety.n; ++c)
    if (!std::isfinite(x->safety.env[c])) x->safety.env[c] = 0.0;
}

}  // namespace comp_detail

// One vector through the chain. FirstChannel: the detector follows io.det[0]
// alone, with gs.level as its envelope. Channels beyond what the last DSP start
// allocated are written as silence.
template <class Traits, bool FirstChannel, class X>
void comp_chain(X* x, const comp_io& io) {
  const long nsig = std::min({io.nsig, x->line.nlines, x->safety.n});
  const long ndet = FirstChannel ? std::min(io.ndet, 1L) : std::min(io.ndet, x->det.n);
  if (x->line.length > 0) {
    if (Traits::meter_active(x))
      comp_detail::chain_loop<Traits, FirstChannel, true>(x, io, nsig, ndet);
    else
      comp_detail::chain_loop<Traits, FirstChannel, false>(x, io, nsig, ndet);
    comp_detail::chain_recover<Traits>(x);
  }
  for (long c = std::max(nsig, 0L); c < io.nsig; ++c) std::fill(io.out[c], io.out[c] + io.n, 0.0);
}
