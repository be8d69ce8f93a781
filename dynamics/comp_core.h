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
#include <type_traits>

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

// The vector goes through the chain in passes over chunks of this many
// samples: detector, gain path, then the channels. Each pass keeps only its
// own feedback states in locals, so a channel's output stores never alias
// them and the independent followers of several channels overlap. Longer
// vectors go in chunks; every state runs on across them.
inline constexpr long kChunk = 64;
// Channels per group in the detector and channel passes: the group's states
// stay in registers and its divisions, being independent, run side by side.
inline constexpr int kGroup = 4;

// The gain path of one chunk, one value per sample, shared by every channel.
struct chunk_gains {
  double level[kChunk];
  double gain[kChunk], autogain[kChunk], wet[kChunk], dry[kChunk], postgain[kChunk];
  bool bypass[kChunk];
};

// Calls f(group size, first channel) over `count` channels in groups of
// kGroup, then one smaller group for the rest.
template <class F>
void in_groups(long count, F&& f) {
  long c = 0;
  for (; c + kGroup <= count; c += kGroup) f(std::integral_constant<int, kGroup>{}, c);
  switch (count - c) {
    case 3: f(std::integral_constant<int, 3>{}, c); break;
    case 2: f(std::integral_constant<int, 2>{}, c); break;
    case 1: f(std::integral_constant<int, 1>{}, c); break;
    default: break;
  }
}

// The detector over G channels from sample i0 on. Each sample's level goes on
// from the groups before, so the largest envelope is picked in channel order.
template <int G>
void detect_group(double* env, const double* const* in, long i0, long m, detector_rise rise, double* level) {
  double e[G];
  const double* x[G];
  for (int k = 0; k < G; ++k) {
    e[k] = env[k];
    x[k] = in[k] + i0;
  }
  for (long i = 0; i < m; ++i) {
    double l = level[i];
    for (int k = 0; k < G; ++k) {
      e[k] = detector_step(e[k], x[k][i], rise);
      if (e[k] > l) l = e[k];
    }
    level[i] = l;
  }
  for (int k = 0; k < G; ++k) env[k] = e[k];
}

// G channels from sample i0 on: lookahead line, gain, safety stage and mix.
// w and r are the line positions at i0.
template <int G>
void channel_group(double* const* lines, const double* const* sig, double* const* out, double* senv,
                   double* sgain, long i0, long m, long w, long r, long len, const chunk_gains& cg) {
  double* l[G];
  const double* s[G];
  double* o[G];
  double se[G], sg[G];
  for (int k = 0; k < G; ++k) {
    l[k] = lines[k];
    s[k] = sig[k] + i0;
    o[k] = out[k] + i0;
    se[k] = senv[k];
    sg[k] = sgain[k];
  }
  for (long i = 0; i < m; ++i) {
    if (cg.bypass[i]) {
      for (int k = 0; k < G; ++k) {
        l[k][w] = s[k][i];
        o[k][i] = l[k][r];
      }
    } else {
      const double gain = cg.gain[i], ag = cg.autogain[i], wet = cg.wet[i], dry = cg.dry[i], pg = cg.postgain[i];
      for (int k = 0; k < G; ++k) {
        l[k][w] = s[k][i];
        const double xd = l[k][r];
        const double y = xd * gain * ag;
        const double lg = safety_step(se[k], sg[k], y);
        o[k][i] = (y * lg * wet + xd * dry) * pg;
      }
    }
    if (++w == len) w = 0;
    if (++r == len) r = 0;
  }
  for (int k = 0; k < G; ++k) {
    senv[k] = se[k];
    sgain[k] = sg[k];
  }
}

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
  const bool bypass_vector = x->bypass != 0;

  chunk_gains cg;
  for (long i0 = 0; i0 < io.n; i0 += kChunk) {
    const long m = std::min(kChunk, io.n - i0);

    if constexpr (FirstChannel) {
      double level = g.level;
      if (ndet > 0) {
        const double* const in = io.det[0] + i0;
        for (long i = 0; i < m; ++i) cg.level[i] = level = detector_step(level, in[i], Traits::rise);
      } else {
        std::fill(cg.level, cg.level + m, level);
      }
      g.level = level;
    } else {
      std::fill(cg.level, cg.level + m, 0.0);
      in_groups(ndet, [&](auto G, long c) { detect_group<G>(env + c, io.det + c, i0, m, Traits::rise, cg.level); });
      g.level = cg.level[m - 1];
    }

    for (long i = 0; i < m; ++i) {
      cg.postgain[i] = pg = smooth_step(pg, pg_target, sc);
      cg.dry[i] = dry = smooth_step(dry, dry_target, sc);
      cg.wet[i] = wet = smooth_step(wet, wet_target, sc);
      cg.autogain[i] = ag = smooth_step(ag, ag_target, sc);

      double gt;
      const double p = cg.level[i];
      if (p < knee_lo) gt = 1.0;
      else if (p < knee_hi) gt = std::pow(p, slope_knee) * gain_knee;
      else gt = std::pow(p, slope) * gain_above;
      smoother_step<Traits::side>(g, coefs, gt);
      cg.gain[i] = g.gain;

      if constexpr (Metered) {
        Traits::meter_step(x, g.gain);
        // The metered loop follows the switch per sample, the plain one per vector.
        cg.bypass[i] = x->bypass != 0;
      }
    }
    if constexpr (!Metered) std::fill(cg.bypass, cg.bypass + m, bypass_vector);

    in_groups(nsig, [&](auto G, long c) {
      channel_group<G>(lines + c, io.sig + c, io.out + c, senv + c, sgain + c, i0, m, w, r, len, cg);
    });
    w = (w + m) % len;
    r = (r + m) % len;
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
