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

// A vector goes through the chain in chunks of up to kChunk samples. A
// detector of more than two channels runs its own pass first. Then one loop
// per group of signal channels: the first group's loop also runs the gain
// path, and ahead of it the static curve (with a small detector); the other
// groups read the gains it kept. Every feedback state lives in locals for the
// chunk, so that no output store can alias it, and the followers of several
// channels overlap. Longer vectors go in chunks; every state runs on.
inline constexpr long kChunk = 64;
// Channels are processed in pairs (see f64x2) and groups of up to this many
// pairs, whose states stay in registers while their divisions run side by side.
inline constexpr int kGroupPairs = 4;
// How many samples the static curve runs ahead of the gain path while its
// power function is idle: then the detector's chain overlaps the channels'.
// While the curve is working it runs over the whole chunk first: a call
// inside the channel loop would put every state in registers out to memory.
inline constexpr long kLeadIdle = 4;
inline constexpr long kLeadWorking = kChunk;

// The gains of one sample, shared by every channel.
struct sample_gains {
  double gain, autogain, wet, dry, postgain;
  bool bypass;
};

// The gains of a chunk, kept for the channel groups after the first. One array
// per field: whole-record copies through the stack stall store forwarding.
struct chunk_gains {
  double gain[kChunk], autogain[kChunk], wet[kChunk], dry[kChunk], postgain[kChunk];
  bool bypass[kChunk];

  void put(long i, const sample_gains& k) {
    gain[i] = k.gain;
    autogain[i] = k.autogain;
    wet[i] = k.wet;
    dry[i] = k.dry;
    postgain[i] = k.postgain;
    bypass[i] = k.bypass;
  }
  sample_gains at(long i) const { return {gain[i], autogain[i], wet[i], dry[i], postgain[i], bypass[i]}; }
};

// The channels of a group as P pairs of lanes. An odd last channel fills both
// lanes of its pair: the twin lane repeats it bit for bit, so its state and
// its output are written twice with the same value.
template <int P>
struct lane_map {
  long ch[2 * P];
};

// Calls f(lane_map<P>) for `count` channels in groups of kGroupPairs pairs;
// the last group has as many pairs as its channels need.
template <class F>
void in_groups(long count, F&& f) {
  auto group = [&](auto P, long first, long k) {
    lane_map<P> lanes;
    for (int j = 0; j < 2 * P; ++j) lanes.ch[j] = first + std::min<long>(j, k - 1);
    f(lanes);
  };
  for (long c = 0; c < count; c += 2 * kGroupPairs) {
    const long k = std::min<long>(count - c, 2 * kGroupPairs);
    switch ((k + 1) / 2) {
      case 1: group(std::integral_constant<int, 1>{}, c, k); break;
      case 2: group(std::integral_constant<int, 2>{}, c, k); break;
      case 3: group(std::integral_constant<int, 3>{}, c, k); break;
      default: group(std::integral_constant<int, 4>{}, c, k); break;
    }
  }
}
static_assert(kGroupPairs == 4, "in_groups dispatches up to four pairs");

// The static curve of the section, read once per vector.
struct curve_coefs {
  double knee_lo, knee_hi, slope, slope_knee, gain_above, gain_knee;
};

inline double static_curve(const curve_coefs& k, double p) {
  if (p < k.knee_lo) return 1.0;
  if (p < k.knee_hi) return std::pow(p, k.slope_knee) * k.gain_knee;
  return std::pow(p, k.slope) * k.gain_above;
}

// The detector over one group of channels from sample i0 on. Each sample's
// level goes on from the groups before, so that the largest envelope is
// picked in channel order.
template <int P>
void detect_group(double* env, const double* const* in, const lane_map<P>& lanes, long i0, long m,
                  detector_rise rise, double* level) {
  const double* x[2 * P];
  f64x2 e[P];
  for (int j = 0; j < 2 * P; ++j) x[j] = in[lanes.ch[j]] + i0;
  for (int p = 0; p < P; ++p) e[p] = f64x2{env[lanes.ch[2 * p]], env[lanes.ch[2 * p + 1]]};
  for (long i = 0; i < m; ++i) {
    double l = level[i];
    for (int p = 0; p < P; ++p) {
      e[p] = detector_step(e[p], f64x2{x[2 * p][i], x[2 * p + 1][i]}, rise);
      if (e[p][0] > l) l = e[p][0];
      if (e[p][1] > l) l = e[p][1];
    }
    level[i] = l;
  }
  for (int p = 0; p < P; ++p) {
    env[lanes.ch[2 * p + 1]] = e[p][1];
    env[lanes.ch[2 * p]] = e[p][0];
  }
}

// Where the gain path's detector reads, chosen once per vector.
enum class detector_form {
  silent,  // no detection channel: the level is 0
  held,    // first-channel loop without a channel: its envelope stays
  first,   // first-channel loop: one channel, whose envelope is gs.level
  one,     // one channel
  pair,    // two channels, as one pair of lanes
  stored,  // more: their own pass has left each sample's level in target[]
};

// The gain path of a chunk, shared by every channel: the static curve (with
// the detector's step, unless stored) Lead samples ahead, the output
// smoothing, the gain smoother and the meter step. The loop that runs it holds
// it by value and hands it back after, so that its states stay in registers
// there: no output store can alias them.
template <class Traits, bool Metered, detector_form D, long Lead, class X>
struct gain_path {
  X* x;
  smoother_coefs coefs;
  curve_coefs curve;
  double sc, pg_target, dry_target, wet_target, ag_target;
  bool bypass_vector;

  gain_smoother g;
  double pg, dry, wet, ag;
  f64x2 env;  // the envelopes of the pair, or of the one channel in lane 0

  const double* d0;  // detection inputs at the chunk's start
  const double* d1;
  double* target;      // the level, until the static curve makes it the target gain
  chunk_gains* keep;   // the gains for the groups after the first, or null
  long m;              // samples in the chunk

  // The static curve of sample j, with the detector's step.
  [[gnu::always_inline]] void curve_at(long j) {
    double level = 0.0;
    if constexpr (D == detector_form::held) {
      level = g.level;
    } else if constexpr (D == detector_form::first) {
      level = detector_step(g.level, d0[j], Traits::rise);
    } else if constexpr (D == detector_form::one) {
      env[0] = detector_step(env[0], d0[j], Traits::rise);
      if (env[0] > level) level = env[0];  // a not-a-number envelope leaves the level at 0
    } else if constexpr (D == detector_form::pair) {
      env = detector_step(env, f64x2{d0[j], d1[j]}, Traits::rise);
      if (env[0] > level) level = env[0];
      if (env[1] > level) level = env[1];
    } else if constexpr (D == detector_form::stored) {
      level = target[j];
    }
    g.level = level;
    target[j] = static_curve(curve, level);
  }

  // A new chunk: the static curve runs ahead over its first samples.
  [[gnu::always_inline]] void start(const double* det0, const double* det1, long samples) {
    d0 = det0;
    d1 = det1;
    m = samples;
    for (long j = 0; j < std::min(Lead, m); ++j) curve_at(j);
  }

  [[gnu::always_inline]] sample_gains operator()(long i) {
    if (i + Lead < m) curve_at(i + Lead);
    sample_gains k{};
    k.postgain = pg = smooth_step(pg, pg_target, sc);
    k.dry = dry = smooth_step(dry, dry_target, sc);
    k.wet = wet = smooth_step(wet, wet_target, sc);
    k.autogain = ag = smooth_step(ag, ag_target, sc);
    smoother_step<Traits::side>(g, coefs, target[i]);
    k.gain = g.gain;
    if constexpr (Metered) {
      Traits::meter_step(x, g.gain);
      // The metered loop follows the switch per sample, the plain one per vector.
      k.bypass = x->bypass != 0;
    } else {
      k.bypass = bypass_vector;
    }
    if (keep) keep->put(i, k);
    return k;
  }
};

// The gains the first group's loop kept, for the groups after it.
struct kept_gains {
  const chunk_gains* kept;
  [[gnu::always_inline]] sample_gains operator()(long i) const { return kept->at(i); }
};

// One group of channels from sample i0 on: lookahead line, gain, safety stage
// and mix, with gains_of(i) giving the gains of sample i. w and r are the line
// positions at i0. Returns gains_of as the loop left it.
template <int P, class Gains>
[[gnu::always_inline]] inline Gains channel_group(double* const* lines, const double* const* sig, double* const* out,
                                                  double* senv, double* sgain, const lane_map<P>& lanes, long i0,
                                                  long m, long w, long r, long len, Gains gains_of) {
  double* l[2 * P];
  const double* s[2 * P];
  double* o[2 * P];
  f64x2 se[P], sg[P];
  for (int j = 0; j < 2 * P; ++j) {
    l[j] = lines[lanes.ch[j]];
    s[j] = sig[lanes.ch[j]] + i0;
    o[j] = out[lanes.ch[j]] + i0;
  }
  for (int p = 0; p < P; ++p) {
    se[p] = f64x2{senv[lanes.ch[2 * p]], senv[lanes.ch[2 * p + 1]]};
    sg[p] = f64x2{sgain[lanes.ch[2 * p]], sgain[lanes.ch[2 * p + 1]]};
  }
  for (long i = 0; i < m; ++i) {
    const sample_gains k = gains_of(i);
    for (int j = 0; j < 2 * P; ++j) l[j][w] = s[j][i];
    if (k.bypass) {
      for (int j = 0; j < 2 * P; ++j) o[j][i] = l[j][r];
    } else {
      for (int p = 0; p < P; ++p) {
        const f64x2 xd{l[2 * p][r], l[2 * p + 1][r]};
        const f64x2 y = xd * k.gain * k.autogain;
        const f64x2 lg = safety_step(se[p], sg[p], y);
        const f64x2 v = (y * lg * k.wet + xd * k.dry) * k.postgain;
        o[2 * p + 1][i] = v[1];
        o[2 * p][i] = v[0];
      }
    }
    if (++w == len) w = 0;
    if (++r == len) r = 0;
  }
  for (int p = 0; p < P; ++p) {
    senv[lanes.ch[2 * p + 1]] = se[p][1];
    senv[lanes.ch[2 * p]] = se[p][0];
    sgain[lanes.ch[2 * p + 1]] = sg[p][1];
    sgain[lanes.ch[2 * p]] = sg[p][0];
  }
  return gains_of;
}

template <class Traits, bool Metered, detector_form D, long Lead, class X>
void chain_loop(X* x, const comp_io& io, long nsig, long ndet) {
  const comp_section& cs = x->cs;
  const output_smoothing& os = x->os;
  gain_path<Traits, Metered, D, Lead, X> gp{};
  gp.x = x;
  gp.coefs = {cs.mode, cs.attack_coef, cs.attack_inv, cs.release_coef, cs.release_inv};
  gp.curve = {cs.knee_lo, cs.knee_hi, cs.slope, cs.slope_knee, cs.gain_above, cs.gain_knee};
  gp.sc = os.smooth_coef;
  gp.pg_target = os.postgain_lin;
  gp.dry_target = os.dry;
  gp.wet_target = os.wet;
  gp.ag_target = cs.autogain_target;
  gp.bypass_vector = x->bypass != 0;
  gp.g = x->gs;
  gp.pg = os.postgain_s;
  gp.dry = os.dry_s;
  gp.wet = os.wet_s;
  gp.ag = os.autogain_s;

  double* const env = x->det.env;
  if constexpr (D == detector_form::one || D == detector_form::pair) gp.env = f64x2{env[0], env[ndet - 1]};
  double* const senv = x->safety.env;
  double* const sgain = x->safety.gain;

  lookahead_delay& line = x->line;
  double* const* const lines = line.lines;
  const long len = line.length;
  long w = line.write_idx;
  long r = x->lookahead ? (w + line.read_start) % len : w;

  double target[kChunk];
  chunk_gains kept;
  gp.target = target;
  gp.keep = nsig > 2 * kGroupPairs ? &kept : nullptr;
  for (long i0 = 0; i0 < io.n; i0 += kChunk) {
    const long m = std::min(kChunk, io.n - i0);
    if constexpr (D == detector_form::stored) {
      std::fill(target, target + m, 0.0);
      in_groups(ndet, [&](const auto& lanes) { detect_group(env, io.det, lanes, i0, m, Traits::rise, target); });
    }
    const double* const d0 = ndet > 0 ? io.det[0] + i0 : nullptr;
    gp.start(d0, ndet > 1 ? io.det[1] + i0 : d0, m);

    // The gain path runs inside the first group's loop, where its short
    // chains overlap the group's followers.
    in_groups(nsig, [&](const auto& lanes) {
      if (lanes.ch[0] == 0)
        gp = channel_group(lines, io.sig, io.out, senv, sgain, lanes, i0, m, w, r, len, gp);
      else
        channel_group(lines, io.sig, io.out, senv, sgain, lanes, i0, m, w, r, len, kept_gains{&kept});
    });
    if (nsig <= 0)
      for (long i = 0; i < m; ++i) gp(i);
    w = (w + m) % len;
    r = (r + m) % len;
  }

  if constexpr (D == detector_form::one) env[0] = gp.env[0];
  if constexpr (D == detector_form::pair) {
    env[ndet - 1] = gp.env[1];
    env[0] = gp.env[0];
  }
  line.write_idx = w;
  line.read_idx = r;
  x->gs = gp.g;
  output_smoothing& ox = x->os;
  ox.postgain_s = gp.pg;
  ox.dry_s = gp.dry;
  ox.wet_s = gp.wet;
  ox.autogain_s = gp.ag;
}

// Picks the detector's form and the curve's lead for the vector. The curve
// counts as working when the last sample's level reached the knee.
template <class Traits, bool FirstChannel, bool Metered, class X>
void chain_form(X* x, const comp_io& io, long nsig, long ndet) {
  using enum detector_form;
  const bool working = x->gs.level >= x->cs.knee_lo;
  if constexpr (FirstChannel) {
    if (ndet <= 0) chain_loop<Traits, Metered, held, kLeadIdle>(x, io, nsig, ndet);
    else if (working) chain_loop<Traits, Metered, first, kLeadWorking>(x, io, nsig, ndet);
    else chain_loop<Traits, Metered, first, kLeadIdle>(x, io, nsig, ndet);
  } else {
    // A detector of its own pass leaves the channel loop in any case.
    if (ndet > 2) chain_loop<Traits, Metered, stored, kLeadWorking>(x, io, nsig, ndet);
    else if (ndet <= 0) chain_loop<Traits, Metered, silent, kLeadIdle>(x, io, nsig, ndet);
    else if (ndet == 1 && working) chain_loop<Traits, Metered, one, kLeadWorking>(x, io, nsig, ndet);
    else if (ndet == 1) chain_loop<Traits, Metered, one, kLeadIdle>(x, io, nsig, ndet);
    else if (working) chain_loop<Traits, Metered, pair, kLeadWorking>(x, io, nsig, ndet);
    else chain_loop<Traits, Metered, pair, kLeadIdle>(x, io, nsig, ndet);
  }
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
      comp_detail::chain_form<Traits, FirstChannel, true>(x, io, nsig, ndet);
    else
      comp_detail::chain_form<Traits, FirstChannel, false>(x, io, nsig, ndet);
    comp_detail::chain_recover<Traits>(x);
  }
  for (long c = std::max(nsig, 0L); c < io.nsig; ++c) std::fill(io.out[c], io.out[c] + io.n, 0.0);
}
