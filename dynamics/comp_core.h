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
// path, and with it or ahead of it the static curve; the other groups read the
// gains it kept. Every feedback state lives in locals for the chunk, so that
// no output store can alias it, and the followers of several channels overlap.
// Longer vectors go in chunks; every state runs on.
inline constexpr long kChunk = 64;
// Channels go side by side in the lanes of a vector value V (f64x2, or f64x4
// where the processor has AVX2), in groups of up to this many, whose states
// stay in registers while their divisions run side by side.
inline constexpr long kGroupLanes = 8;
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

  TAVIK_STEP void put(long i, const sample_gains& k) {
    gain[i] = k.gain;
    autogain[i] = k.autogain;
    wet[i] = k.wet;
    dry[i] = k.dry;
    postgain[i] = k.postgain;
    bypass[i] = k.bypass;
  }
  TAVIK_STEP sample_gains at(long i) const {
    return {gain[i], autogain[i], wet[i], dry[i], postgain[i], bypass[i]};
  }
};

// The channels of a group as P values of W lanes. Lanes beyond the last
// channel repeat it bit for bit, so its state and its output are written more
// than once with the same value.
template <int W, int P>
struct lane_map {
  long ch[W * P];
};

// Calls f.template group<U, P>(lane_map<lanes_of<U>, P>) for `count` channels
// in groups of kGroupLanes, in P values of U = V; the last group has as many
// values as its channels need. One or two channels take a pair of lanes in
// either build: a wider value would only repeat them.
template <class V, class F>
TAVIK_STEP void in_groups(long count, F& f) {
  constexpr int W = lanes_of<V>;
  static_assert(kGroupLanes == 8 && (W == 2 || W == 4), "in_groups dispatches up to eight lanes");
  for (long c = 0; c < count; c += kGroupLanes) {
    const long k = std::min(count - c, kGroupLanes);
    auto group = [&]<class U, int P>() TAVIK_LAMBDA_STEP {
      lane_map<lanes_of<U>, P> lanes;
      for (int j = 0; j < lanes_of<U> * P; ++j) lanes.ch[j] = c + std::min<long>(j, k - 1);
      f.template group<U, P>(lanes);
    };
    if (k <= 2) {
      group.template operator()<f64x2, 1>();
      continue;
    }
    switch ((k + W - 1) / W) {
      case 1: if constexpr (W == 4) group.template operator()<V, 1>(); break;
      case 2: group.template operator()<V, 2>(); break;
      case 3: if constexpr (W == 2) group.template operator()<V, 3>(); break;
      default: if constexpr (W == 2) group.template operator()<V, 4>(); break;
    }
  }
}

// The static curve of the section, read once per vector.
struct curve_coefs {
  double knee_lo, knee_hi, slope, slope_knee, gain_above, gain_knee;
};

TAVIK_STEP double static_curve(const curve_coefs& k, double p) {
  if (p < k.knee_lo) return 1.0;
  if (p < k.knee_hi) return std::pow(p, k.slope_knee) * k.gain_knee;
  return std::pow(p, k.slope) * k.gain_above;
}

// Lane k of channel pointers p[] at sample i, as a value of V.
template <class V>
TAVIK_STEP V gather(const double* const* p, long i) {
  V v{};
  for (int k = 0; k < lanes_of<V>; ++k) v[k] = p[k][i];
  return v;
}

// Lane k of a per-channel state array a[] at channel ch[k], as a value of V.
template <class V>
TAVIK_STEP V gather_state(const double* a, const long* ch) {
  V v{};
  for (int k = 0; k < lanes_of<V>; ++k) v[k] = a[ch[k]];
  return v;
}

// The detector over one group of channels from sample i0 on. Each sample's
// level goes on from the groups before, so that the largest envelope is
// picked in channel order.
template <class V, int P>
TAVIK_STEP void detect_group(double* env, const double* const* in, const lane_map<lanes_of<V>, P>& lanes, long i0,
                             long m, detector_rise rise, double* level) {
  constexpr int W = lanes_of<V>;
  const double* x[W * P];
  V e[P];
  for (int j = 0; j < W * P; ++j) x[j] = in[lanes.ch[j]] + i0;
  for (int p = 0; p < P; ++p) e[p] = gather_state<V>(env, lanes.ch + W * p);
  for (long i = 0; i < m; ++i) {
    double l = level[i];
    for (int p = 0; p < P; ++p) {
      e[p] = detector_step(e[p], gather<V>(x + W * p, i), rise);
      for (int k = 0; k < W; ++k)
        if (e[p][k] > l) l = e[p][k];
    }
    level[i] = l;
  }
  for (int p = 0; p < P; ++p)
    for (int k = W - 1; k >= 0; --k) env[lanes.ch[W * p + k]] = e[p][k];
}

// Where the gain path's detector reads, chosen once per vector.
enum class detector_form {
  silent,  // no detection channel: the level is 0
  held,    // first-channel loop without a channel: it follows silence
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
  TAVIK_STEP void curve_at(long j) {
    double level = 0.0;
    if constexpr (D == detector_form::held) {
      // No key channel to follow: the key is silence, so the envelope falls.
      level = detector_step(g.level, 0.0, Traits::rise);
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
  TAVIK_STEP void start(const double* det0, const double* det1, long samples) {
    d0 = det0;
    d1 = det1;
    m = samples;
    for (long j = 0; j < std::min(Lead, m); ++j) curve_at(j);
  }

  TAVIK_STEP sample_gains operator()(long i) {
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
  TAVIK_STEP sample_gains operator()(long i) const { return kept->at(i); }
};

// One group of channels from sample i0 on: lookahead line, gain, safety stage
// and mix, with gains_of(i) giving the gains of sample i. w and r are the line
// positions at i0. Returns gains_of as the loop left it.
template <class V, int P, class Gains>
TAVIK_STEP Gains channel_group(double* const* lines, const double* const* sig, double* const* out, double* senv,
                               double* sgain, const lane_map<lanes_of<V>, P>& lanes, long i0, long m, long w, long r,
                               long len, Gains gains_of) {
  constexpr int W = lanes_of<V>;
  double* l[W * P];
  const double* s[W * P];
  double* o[W * P];
  V se[P], sg[P];
  for (int j = 0; j < W * P; ++j) {
    l[j] = lines[lanes.ch[j]];
    s[j] = sig[lanes.ch[j]] + i0;
    o[j] = out[lanes.ch[j]] + i0;
  }
  for (int p = 0; p < P; ++p) {
    se[p] = gather_state<V>(senv, lanes.ch + W * p);
    sg[p] = gather_state<V>(sgain, lanes.ch + W * p);
  }
  for (long i = 0; i < m; ++i) {
    const sample_gains k = gains_of(i);
    for (int j = 0; j < W * P; ++j) l[j][w] = s[j][i];
    if (k.bypass) {
      for (int j = 0; j < W * P; ++j) o[j][i] = l[j][r];
    } else {
      for (int p = 0; p < P; ++p) {
        const V xd = gather<V>(l + W * p, r);
        const V y = xd * k.gain * k.autogain;
        const V lg = safety_step(se[p], sg[p], y);
        const V v = (y * lg * k.wet + xd * k.dry) * k.postgain;
        for (int q = W - 1; q >= 0; --q) o[W * p + q][i] = v[q];
      }
    }
    if (++w == len) w = 0;
    if (++r == len) r = 0;
  }
  for (int p = 0; p < P; ++p)
    for (int k = W - 1; k >= 0; --k) {
      senv[lanes.ch[W * p + k]] = se[p][k];
      sgain[lanes.ch[W * p + k]] = sg[p][k];
    }
  return gains_of;
}

// The detector's pass over every group of a chunk.
struct detect_groups {
  double* env;
  const double* const* det;
  long i0, m;
  detector_rise rise;
  double* level;
  template <class V, int P>
  TAVIK_STEP void group(const lane_map<lanes_of<V>, P>& lanes) {
    detect_group<V>(env, det, lanes, i0, m, rise, level);
  }
};

// The channel groups of a chunk: the first runs the gain path gp.
template <class GainPath>
struct channel_groups {
  double* const* lines;
  const comp_io& io;
  double *senv, *sgain;
  long i0, m, w, r, len;
  GainPath& gp;
  const chunk_gains& kept;
  template <class V, int P>
  TAVIK_STEP void group(const lane_map<lanes_of<V>, P>& lanes) {
    if (lanes.ch[0] == 0)
      gp = channel_group<V>(lines, io.sig, io.out, senv, sgain, lanes, i0, m, w, r, len, gp);
    else
      channel_group<V>(lines, io.sig, io.out, senv, sgain, lanes, i0, m, w, r, len, kept_gains{&kept});
  }
};

template <class V, class Traits, bool Metered, detector_form D, long Lead, class X>
TAVIK_STEP void chain_loop(X* x, const comp_io& io, long nsig, long ndet) {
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
  gp.keep = nsig > kGroupLanes ? &kept : nullptr;
  for (long i0 = 0; i0 < io.n; i0 += kChunk) {
    const long m = std::min(kChunk, io.n - i0);
    if constexpr (D == detector_form::stored) {
      std::fill(target, target + m, 0.0);
      detect_groups detect{env, io.det, i0, m, Traits::rise, target};
      in_groups<V>(ndet, detect);
    }
    const double* const d0 = ndet > 0 ? io.det[0] + i0 : nullptr;
    gp.start(d0, ndet > 1 ? io.det[1] + i0 : d0, m);

    // The gain path runs inside the first group's loop, where its short
    // chains overlap the group's followers.
    channel_groups<decltype(gp)> channels{lines, io, senv, sgain, i0, m, w, r, len, gp, kept};
    in_groups<V>(nsig, channels);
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
  x->gs = gp.g;
  output_smoothing& ox = x->os;
  ox.postgain_s = gp.pg;
  ox.dry_s = gp.dry;
  ox.wet_s = gp.wet;
  ox.autogain_s = gp.ag;
}

// Picks the detector's form and the curve's lead for the vector. The curve
// counts as working when the last sample's level reached the knee.
template <class V, class Traits, bool FirstChannel, bool Metered, class X>
TAVIK_STEP void chain_form(X* x, const comp_io& io, long nsig, long ndet) {
  using enum detector_form;
  const bool working = x->gs.level >= x->cs.knee_lo;
  if constexpr (FirstChannel) {
    if (ndet <= 0) chain_loop<V, Traits, Metered, held, kLeadIdle>(x, io, nsig, ndet);
    else if (working) chain_loop<V, Traits, Metered, first, kLeadWorking>(x, io, nsig, ndet);
    else chain_loop<V, Traits, Metered, first, kLeadIdle>(x, io, nsig, ndet);
  } else {
    // A detector of its own pass leaves the channel loop in any case.
    if (ndet > 2) chain_loop<V, Traits, Metered, stored, kLeadWorking>(x, io, nsig, ndet);
    else if (ndet <= 0) chain_loop<V, Traits, Metered, silent, kLeadIdle>(x, io, nsig, ndet);
    else if (ndet == 1 && working) chain_loop<V, Traits, Metered, one, kLeadWorking>(x, io, nsig, ndet);
    else if (ndet == 1) chain_loop<V, Traits, Metered, one, kLeadIdle>(x, io, nsig, ndet);
    else if (working) chain_loop<V, Traits, Metered, pair, kLeadWorking>(x, io, nsig, ndet);
    else chain_loop<V, Traits, Metered, pair, kLeadIdle>(x, io, nsig, ndet);
  }
}

// The chain built twice: for every x86-64 (2 lanes) and for AVX2 (4 lanes),
// picked once per vector. Both give the same bits: the same operations in the
// same order, lane by lane, with no contraction into fused multiply-adds
// (the AVX2 build does not enable FMA, and contraction is off throughout).
template <class Traits, bool FirstChannel, bool Metered, class X>
void chain_2lanes(X* x, const comp_io& io, long nsig, long ndet) {
  chain_form<f64x2, Traits, FirstChannel, Metered>(x, io, nsig, ndet);
}
#if defined(__x86_64__) && !defined(TAVIK_PLAIN_CHAIN)
template <class Traits, bool FirstChannel, bool Metered, class X>
[[gnu::target("avx2")]] void chain_4lanes(X* x, const comp_io& io, long nsig, long ndet) {
  chain_form<f64x4, Traits, FirstChannel, Metered>(x, io, nsig, ndet);
}
#endif

template <class Traits, bool FirstChannel, bool Metered, class X>
void chain_run(X* x, const comp_io& io, long nsig, long ndet) {
#if defined(__x86_64__) && !defined(TAVIK_PLAIN_CHAIN)
  if (__builtin_cpu_supports("avx2")) return chain_4lanes<Traits, FirstChannel, Metered>(x, io, nsig, ndet);
#endif
  chain_2lanes<Traits, FirstChannel, Metered>(x, io, nsig, ndet);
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
      comp_detail::chain_run<Traits, FirstChannel, true>(x, io, nsig, ndet);
    else
      comp_detail::chain_run<Traits, FirstChannel, false>(x, io, nsig, ndet);
    comp_detail::chain_recover<Traits>(x);
  }
  for (long c = std::max(nsig, 0L); c < io.nsig; ++c) std::fill(io.out[c], io.out[c] + io.n, 0.0);
}
