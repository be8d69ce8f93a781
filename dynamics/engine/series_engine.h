// Two stages in series on the engine's pieces: the first stage's gain,
// applied per channel by a middle form, gives the signal that the second
// stage's detector follows (undelayed) and that the lookahead line holds; the
// second stage's gain then goes through the output form on the line's delayed
// samples. The expander-compressors and the leveler are such chains.
//
// A series composition S names the pieces and where its record keeps them:
//
//   struct my_series {
//     using record = my_object;
//     using first = exp_stage;          // stage records as in comp_stage.h
//     using second = comp_stage;
//     using middle = my_middle;         // y from x and the first stage's gains
//     using output = comp_output;       // on the line's delayed samples
//     static series_blocks<first, second> blocks(record*);
//     static bool meter_active(const record*);
//     static bool meter_first(record*, double gain);            // true: the meter fired
//     static void meter_second(record*, double gain, bool fired);
//     static long meter_due(const record*);  // optional, with the record's `changes`
//                                            //   (chain_engine.h, follows_setters)
//     // optional: the metered loop reads the bypass switches and the first
//     // stage's state (a hold count) per sample instead of per vector (the
//     // second switch per chunk and after each firing, as series_second says)
//     static bool first_bypassed(const record*);
//     static bool second_bypassed(const record*);
//     // optional, one signal channel only: whether the second detector
//     // follows the key (chain_io::key) instead of the middle's output, read
//     // per sample in both loops, after the first meter
//     static bool second_keyed(const record*);
//   };
//
// An output form with a raw dry path (has_raw_line) reads a second line set,
// b.raw_line, filled with the plain input at the same positions.
//
// One sample, in order: the output and middle smoothing, the first detector,
// target and smoother, the first meter; per channel the middle form into the
// line and the second detector (a bypassed middle hands the second stage the
// first stage's level instead); the second target and smoother, the second
// meter; per channel the output form on the delayed sample.
//
// The middle pass fills a chunk of the lines before the output pass reads
// them, so a series composition allocates its lines with
// lookahead_alloc(..., kLineAhead): a chunk more than the distance.
//
// The passes run one after the other over a chunk, so the host calls of the
// two meters come in the order first, second for each firing as long as the
// meter period is at least a chunk (64 samples); a composition that says when
// its meter fires (follows_setters) has its metered chunks end there, which
// keeps the order for any period. For the same reason two meters that share
// one count (the second resets it) reset it in the first meter's firing: the
// first pass has counted the whole chunk before the second pass runs.
//
// A setter that a meter's message calls acts as in a loop of one sample after
// the other: what the first meter's call changes in the second stage's
// coefficients acts on that very sample's second target and smoother, which
// follow the call; everything else, and whatever the second meter's call
// changes, from the next sample. The output smoothing's targets are read at
// the chunk's start, as a sample reads them before its first meter.
#pragma once

#include <concepts>

#include "dynamics/engine/chain_engine.h"


// The middle form's smoothed pair, beside the output smoothing.
struct middle_smoothing {
  relaxed<double> dry;  // target
  double dry_s;         // smoothed value
  relaxed<double> wet;
  double wet_s;
};

// Where a series record keeps the blocks of its two stages and what the
// engine reads of them once per vector.
// The two stages' coefficients, as the perform copies them together.
template <class First, class Second>
struct series_coefs {
  typename First::coefs first;
  typename Second::coefs second;
};

template <class First, class Second>
struct series_blocks {
  gain_smoother* g1;
  peak_detector* det1;
  typename First::coefs coefs1;
  detector_rise rise1;
  gain_smoother* g2;
  peak_detector* det2;
  typename Second::coefs coefs2;
  detector_rise rise2;
  middle_smoothing* mid;
  bool mid_bypass;   // the first stage is bypassed: y = x, the second stage reads the first's level
  output_smoothing* os;
  double autogain_target;
  bool out_bypass;   // the second stage is bypassed: the output is the delayed y
  lookahead_delay* line;
  bool lookahead;
  safety_limiter* safety;
  lookahead_delay* raw_line = nullptr;  // the plain input, when the output form has a raw dry path
};

// A composition that the metered loop follows per sample (series_first).
template <class S>
concept series_live = requires(const typename S::record* x) {
  { S::first_bypassed(x) } -> std::same_as<bool>;
  { S::second_bypassed(x) } -> std::same_as<bool>;
};

// A composition whose second detector may follow a key (series_keyed).
template <class S>
concept series_keyed = requires(const typename S::record* x) {
  { S::second_keyed(x) } -> std::same_as<bool>;
};

// The gains of the middle form for one sample.
struct middle_gains {
  double gain, wet, dry;
  bool bypass;
  bool key;  // the second detector follows the key on this sample
};

namespace chain_detail {

// The first stage and the middle smoothing over a chunk: levels (stored by
// the detector's pass, or followed here from the first channel), targets,
// gains and meter firings.
template <class S, bool Metered, chain_shape Shape>
TAVIK_STEP void series_first(typename S::record* x, series_blocks<typename S::first, typename S::second>& b,
                             typename S::first::state& st, const double* d0, double* level, middle_gains* mg,
                             bool* fired, long m, double sc) {
  using First = typename S::first;
  gain_smoother g = *b.g1;
  middle_smoothing mid = *b.mid;
  constexpr bool live = Metered && series_live<S>;
  for (long i = 0; i < m; ++i) {
    mid.dry_s = smooth_step(mid.dry_s, mid.dry, sc);
    mid.wet_s = smooth_step(mid.wet_s, mid.wet, sc);
    if constexpr (Shape != chain_shape::all) level[i] = detector_step(g.level, d0[i], b.rise1);
    g.level = level[i];
    if constexpr (live) st = First::load_state(x);
    First::smooth(g, b.coefs1, First::target(b.coefs1, st, level[i]));
    if constexpr (live) First::store_state(x, st);
    fired[i] = Metered && S::meter_first(x, g.gain);
    bool bypass = b.mid_bypass;
    if constexpr (live) bypass = S::first_bypassed(x);
    bool key = false;
    if constexpr (series_keyed<S>) key = S::second_keyed(x);
    mg[i] = {g.gain, mid.wet_s, mid.dry_s, bypass, key};
  }
  *b.g1 = g;
  b.mid->dry_s = mid.dry_s;
  b.mid->wet_s = mid.wet_s;
}

// The middle form of one group of channels into the lines, and the second
// stage's detector on its output, in channel order as detect_group: every
// channel's envelope, or (first_only) the first channel's alone, whose
// envelope is first_env. A bypassed middle writes x and hands on the first
// stage's level; the second detector then keeps its envelopes. On a keyed
// sample (first_only) the second detector follows the key, bypassed or not.
template <class Middle, bool Raw, bool Keyed, class V, int P>
TAVIK_STEP void middle_group(double* const* lines, double* const* raw_lines, double* env, const double* const* sig,
                             const lane_map<lanes_of<V>, P>& lanes, long i0, long m, long w, long len,
                             const middle_gains* mg, const double* level1, detector_rise rise, double* level2,
                             bool first_only, double& first_env, const double* key) {
  constexpr int W = lanes_of<V>;
  double* l[W * P];
  double* raw[Raw ? W * P : 1];
  const double* s[W * P];
  V e[P];
  for (int j = 0; j < W * P; ++j) {
    l[j] = lines[lanes.ch[j]];
    if constexpr (Raw) raw[j] = raw_lines[lanes.ch[j]];
    s[j] = sig[lanes.ch[j]] + i0;
  }
  for (int p = 0; p < P; ++p) e[p] = first_only ? V{} : gather_state<V>(env, lanes.ch + W * p);
  const bool has_first = lanes.ch[0] == 0;
  for (long i = 0; i < m; ++i) {
    if constexpr (Raw)
      for (int j = 0; j < W * P; ++j) raw[j][w] = s[j][i];
    const bool keyed = Keyed && first_only && mg[i].key && has_first;
    if (mg[i].bypass) {
      for (int j = 0; j < W * P; ++j) l[j][w] = s[j][i];
      level2[i] = keyed ? (first_env = detector_step(first_env, key[i], rise)) : level1[i];
    } else {
      double lv = level2[i];
      for (int p = 0; p < P; ++p) {
        const V y = Middle::out(gather<V>(s + W * p, i), mg[i]);
        for (int q = W - 1; q >= 0; --q) l[W * p + q][w] = y[q];
        if (keyed) {
          if (p == 0) lv = first_env = detector_step(first_env, key[i], rise);
        } else if (!first_only) {
          e[p] = detector_step(e[p], y, rise);
          for (int k = 0; k < W; ++k)
            if (e[p][k] > lv) lv = e[p][k];
        } else if (p == 0 && has_first) {
          lv = first_env = detector_step(first_env, y[0], rise);
        }
      }
      level2[i] = lv;
    }
    if (++w == len) w = 0;
  }
  if (!first_only)
    for (int p = 0; p < P; ++p) scatter_state(env, lanes.ch + W * p, e[p]);
}

template <class Middle, bool Raw, bool Keyed>
struct middle_groups {
  double* const* lines;
  double* const* raw_lines;
  double* env;
  const double* const* sig;
  long i0, m, w, len;
  const middle_gains* mg;
  const double* level1;
  detector_rise rise;
  double* level2;
  bool first_only;
  double& first_env;
  const double* key;
  template <class V, int P>
  TAVIK_STEP void group(const lane_map<lanes_of<V>, P>& lanes) {
    middle_group<Middle, Raw, Keyed, V>(lines, raw_lines, env, sig, lanes, i0, m, w, len, mg, level1, rise, level2, first_only,
                                 first_env, key);
  }
};

// The second stage and the output smoothing over samples from .. to-1 of a
// chunk: targets from the levels the middle pass left, gains and the second
// meter, kept for the output groups.
template <class S, bool Metered>
TAVIK_STEP void series_second(typename S::record* x, series_blocks<typename S::first, typename S::second>& b,
                              typename S::second::state& st, const double* level, const bool* fired,
                              const smoothing_targets& tg, chunk_gains& kept, long from, long to, double sc) {
  using Second = typename S::second;
  gain_smoother g = *b.g2;
  output_smoothing& os = *b.os;
  double pg = os.postgain_s, dry = os.dry_s, wet = os.wet_s, ag = os.autogain_s;
  for (long i = from; i < to; ++i) {
    sample_gains k{};
    k.postgain = pg = smooth_step(pg, tg.postgain, sc);
    k.dry = dry = smooth_step(dry, tg.dry, sc);
    k.wet = wet = smooth_step(wet, tg.wet, sc);
    if constexpr (S::output::autogain) k.autogain = ag = smooth_step(ag, tg.autogain, sc);
    Second::smooth(g, b.coefs2, Second::target(b.coefs2, st, level[i]));
    k.gain = g.gain;
    if constexpr (Metered) S::meter_second(x, g.gain, fired[i]);
    // This pass runs after the first pass's meter calls: a firing sample
    // reads the switch after them, the samples before it as the chunk began
    // (or as the last firing left it).
    if constexpr (Metered && series_live<S>)
      if (fired[i]) b.out_bypass = S::second_bypassed(x);
    k.bypass = b.out_bypass;
    kept.put(i, k);
  }
  b.g2->ramp1_count = g.ramp1_count;
  b.g2->ramp2_count = g.ramp2_count;
  b.g2->ramp1_step = g.ramp1_step;
  b.g2->ramp2_step = g.ramp2_step;
  b.g2->ramp1_len = g.ramp1_len;
  b.g2->ramp2_len = g.ramp2_len;
  b.g2->ramp1_side = g.ramp1_side;
  b.g2->ramp2_side = g.ramp2_side;
  b.g2->last_target = g.last_target;
  b.g2->gain = g.gain;  // the level is the middle pass's
  os.postgain_s = pg;
  os.dry_s = dry;
  os.wet_s = wet;
  if constexpr (S::output::autogain) os.autogain_s = ag;
}

template <class Output>
struct output_groups {
  const channel_arrays& a;
  long i0, m;
  const chunk_gains& kept;
  template <class V, int P>
  TAVIK_STEP void group(const lane_map<lanes_of<V>, P>& lanes) {
    channel_group<Output, V>(a, lanes, i0, m, kept_gains{&kept});
  }
};

template <class V, class S, chain_shape Shape, bool Metered>
TAVIK_STEP void series_loop(typename S::record* x, const series_blocks<typename S::first, typename S::second>& blocks,
                            const chain_io& io, long nsig, long ndet) {
  using Output = typename S::output;
  series_blocks<typename S::first, typename S::second> b = blocks;
  auto st1 = S::first::load_state(x);
  auto st2 = S::second::load_state(x);
  const double sc = b.os->smooth_coef;
  channel_arrays a{b.line->lines, io.sig, io.out, nullptr, nullptr, 0, 0, b.line->length};
  if constexpr (has_raw_line<Output>) a.raw_lines = b.raw_line->lines;
  if constexpr (Output::safety) {
    a.senv = b.safety->env;
    a.sgain = b.safety->gain;
  }
  a.w = b.line->write_idx;
  a.r = b.lookahead ? (a.w + b.line->read_start) % a.len : a.w;

  double level1[kChunk], level2[kChunk];
  middle_gains mg[kChunk];
  bool fired[kChunk];
  chunk_gains kept;
  setter_watch<S, Metered> watch;
  // What the laws computed, read again after a host call in which a setter ran.
  const auto follow = [&]() TAVIK_LAMBDA_STEP {
    const series_blocks<typename S::first, typename S::second> fresh = S::blocks(x);
    b.coefs1 = fresh.coefs1;
    b.coefs2 = fresh.coefs2;
    b.autogain_target = fresh.autogain_target;
  };
  for (long i0 = 0, m = 0; i0 < io.n; i0 += m) {
    m = watch.stretch(x, std::min(kChunk, io.n - i0));
    const smoothing_targets tg{b.os->postgain_lin, b.os->dry, b.os->wet, b.autogain_target};
    if constexpr (Metered && series_live<S>) b.out_bypass = S::second_bypassed(x);
    if constexpr (Shape == chain_shape::all) {
      std::fill(level1, level1 + m, 0.0);
      detect_groups<kGroupLanes> detect{b.det1->env, io.det, i0, m, b.rise1, level1};
      in_groups<V>(ndet, detect);
    }
    const double* const d0 = ndet > 0 ? io.det[0] + i0 : kSilence;
    series_first<S, Metered, Shape>(x, b, st1, d0, level1, mg, fired, m, sc);
    const bool set_in_first_call = watch.moved(x);

    std::fill(level2, level2 + m, 0.0);
    double first_env = b.g2->level;
    const double* const key = series_keyed<S> && io.key ? io.key + i0 : kSilence;
    middle_groups<typename S::middle, has_raw_line<Output>, series_keyed<S>> middle{a.lines, a.raw_lines, b.det2->env, io.sig, i0, m, a.w, a.len, mg, level1,
                                             b.rise2, level2, Shape != chain_shape::all, first_env, key};
    in_groups<V>(nsig, middle);
    for (long i = 0; i < m; ++i)
      if (!mg[i].bypass || (mg[i].key && nsig > 0)) b.g2->level = level2[i];

    // A setter that the first meter's call ran: the second stage's samples
    // before the firing came before that call, its firing sample after it.
    long from = 0;
    if (set_in_first_call) {
      series_second<S, Metered>(x, b, st2, level2, fired, tg, kept, 0, m - 1, sc);
      follow();
      from = m - 1;
    }
    series_second<S, Metered>(x, b, st2, level2, fired, tg, kept, from, m, sc);
    if (watch.moved(x)) follow();
    output_groups<Output> out{a, i0, m, kept};
    in_groups<V>(nsig, out);
    a.w = (a.w + m) % a.len;
    a.r = (a.r + m) % a.len;
  }
  b.line->write_idx = a.w;
  S::first::store_state(x, st1);
  S::second::store_state(x, st2);
}

// One signal channel and at most one detection channel, unmetered: the whole
// road of a sample in one pass, every state in a local, as chain_scalar does
// for one stage. The passes of series_loop would each wait on a chain through
// a division or a power function of their own; here they overlap. The
// metered loop stays on the passes, where the meters' host calls come in the
// order that they promise.
template <class S, chain_shape Shape>
void series_scalar(typename S::record* x, const series_blocks<typename S::first, typename S::second>& b,
                   const chain_io& io, long ndet) {
  using First = typename S::first;
  using Second = typename S::second;
  using Output = typename S::output;
  constexpr bool Raw = has_raw_line<Output>;
  constexpr bool first_only = Shape != chain_shape::all;
  auto st1 = First::load_state(x);
  auto st2 = Second::load_state(x);
  const output_smoothing& os = *b.os;
  const double sc = os.smooth_coef, pg_target = os.postgain_lin, dry_target = os.dry, wet_target = os.wet;
  const double mdry_target = b.mid->dry, mwet_target = b.mid->wet;
  double pg = os.postgain_s, dry = os.dry_s, wet = os.wet_s, ag = os.autogain_s;
  double mdry = b.mid->dry_s, mwet = b.mid->wet_s;
  gain_smoother g1 = *b.g1, g2 = *b.g2;
  double env1 = !first_only && ndet > 0 ? b.det1->env[0] : 0.0;
  double env2 = first_only ? 0.0 : b.det2->env[0];
  double senv = 0.0, sgain = 0.0;
  if constexpr (Output::safety) senv = b.safety->env[0], sgain = b.safety->gain[0];
  double* const line = b.line->lines[0];
  double* const raw = Raw ? b.raw_line->lines[0] : nullptr;
  const long len = b.line->length;
  long w = b.line->write_idx;
  long r = b.lookahead ? (w + b.line->read_start) % len : w;
  const double* const d = ndet > 0 ? io.det[0] : nullptr;
  const double* const key = series_keyed<S> ? io.key : nullptr;
  const double* const in = io.sig[0];
  double* const out = io.out[0];

  for (long i = 0; i < io.n; ++i) {
    // The first stage and the middle's gains.
    mdry = smooth_step(mdry, mdry_target, sc);
    mwet = smooth_step(mwet, mwet_target, sc);
    double level1 = 0.0;
    if constexpr (first_only) {
      level1 = detector_step(g1.level, d ? d[i] : 0.0, b.rise1);
    } else if (d) {
      env1 = detector_step(env1, d[i], b.rise1);
      if (env1 > level1) level1 = env1;  // an envelope overflowed to −inf leaves the level at 0
    }
    g1.level = level1;
    First::smooth(g1, b.coefs1, First::target(b.coefs1, st1, level1));
    const middle_gains mg{g1.gain, mwet, mdry, b.mid_bypass, false};
    bool keyed = false;
    if constexpr (series_keyed<S>) keyed = first_only && S::second_keyed(x);

    // The middle form into the line, and the second detector.
    if constexpr (Raw) raw[w] = in[i];
    double level2 = 0.0;
    if (mg.bypass) {
      line[w] = in[i];
      level2 = keyed ? detector_step(g2.level, key ? key[i] : 0.0, b.rise2) : level1;
    } else {
      const double y = S::middle::out(in[i], mg);
      line[w] = y;
      if (keyed) {
        level2 = detector_step(g2.level, key ? key[i] : 0.0, b.rise2);
      } else if constexpr (!first_only) {
        env2 = detector_step(env2, y, b.rise2);
        if (env2 > level2) level2 = env2;
      } else {
        level2 = detector_step(g2.level, y, b.rise2);
      }
    }
    if (!mg.bypass || keyed) g2.level = level2;

    // The second stage and the output form on the delayed sample.
    sample_gains k{};
    k.postgain = pg = smooth_step(pg, pg_target, sc);
    k.dry = dry = smooth_step(dry, dry_target, sc);
    k.wet = wet = smooth_step(wet, wet_target, sc);
    if constexpr (Output::autogain) k.autogain = ag = smooth_step(ag, b.autogain_target, sc);
    Second::smooth(g2, b.coefs2, Second::target(b.coefs2, st2, level2));
    k.gain = g2.gain;
    const double xd = line[r];
    if constexpr (Raw) out[i] = b.out_bypass ? raw[r] : Output::out(xd, raw[r], k, senv, sgain);
    else out[i] = b.out_bypass ? xd : Output::out(xd, k, senv, sgain);
    if (++w == len) w = 0;
    if (++r == len) r = 0;
  }

  if (!first_only && ndet > 0) b.det1->env[0] = env1;
  if (!first_only) b.det2->env[0] = env2;
  if constexpr (Output::safety) b.safety->env[0] = senv, b.safety->gain[0] = sgain;
  b.line->write_idx = w;
  *b.g1 = g1;
  *b.g2 = g2;
  b.mid->dry_s = mdry;
  b.mid->wet_s = mwet;
  output_smoothing& ox = *b.os;
  ox.postgain_s = pg;
  ox.dry_s = dry;
  ox.wet_s = wet;
  if constexpr (Output::autogain) ox.autogain_s = ag;
  First::store_state(x, st1);
  Second::store_state(x, st2);
}

template <class S, chain_shape Shape, bool Metered>
struct series_body {
  template <class V>
  TAVIK_STEP static void run(typename S::record* x, const series_blocks<typename S::first, typename S::second>* b,
                             const chain_io* io, long nsig, long ndet) {
    series_loop<V, S, Shape, Metered>(x, *b, *io, nsig, ndet);
  }
};

template <class S, chain_shape Shape, bool Metered>
void series_run(typename S::record* x, const series_blocks<typename S::first, typename S::second>& b,
                const chain_io& io, long nsig, long ndet) {
  lanes_run<series_body<S, Shape, Metered>, Shape != chain_shape::one>(x, &b, &io, nsig, ndet);
}

}  // namespace chain_detail

// One vector through the series chain of composition S. Channels beyond what
// the last DSP start allocated are written as silence; a state that an
// extreme input overflowed starts afresh from start_gain.
template <class S, chain_shape Shape>
void series_vector(typename S::record* x, const chain_io& io, double start_gain) {
  using namespace chain_detail;
  static_assert(!series_keyed<S> || Shape == chain_shape::one, "a keyed second detector follows one channel");
  // The coefficients are read once per vector, here.
  const series_blocks<typename S::first, typename S::second> b = S::blocks(x);
  long nsig = std::min(io.nsig, std::min(b.line->nlines, b.det2->n));
  if constexpr (has_raw_line<typename S::output>) nsig = std::min(nsig, b.raw_line->nlines);
  if constexpr (S::output::safety) nsig = std::min(nsig, b.safety->n);
  const long ndet = Shape != chain_shape::all ? std::min(io.ndet, 1L) : std::min(io.ndet, b.det1->n);
  // A line that cannot hold a chunk beyond the distance would be overwritten
  // before it is read: silence rather than the wrong samples.
  if (b.line->length > 0 && b.line->read_start >= kLineAhead) {
    if (S::meter_active(x))
      series_run<S, Shape, true>(x, b, io, nsig, ndet);
    else if (nsig == 1 && ndet <= 1)
      series_scalar<S, Shape>(x, b, io, ndet);
    else
      series_run<S, Shape, false>(x, b, io, nsig, ndet);
    recover_smoother(*b.g1, start_gain);
    recover_smoother(*b.g2, start_gain);
    recover_envelopes(b.det1->env, b.det1->n);
    recover_envelopes(b.det2->env, b.det2->n);
    if constexpr (S::output::safety) recover_envelopes(b.safety->env, b.safety->n);
  }
  for (long c = std::max(nsig, 0L); c < io.nsig; ++c) std::fill(io.out[c], io.out[c] + io.n, 0.0);
}
