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

#include <algorithm>
#include <concepts>
#include <type_traits>

#include "dynamics/engine/chain_engine.h"
#include "dynamics/sections/exp_section.h"  // middle_smoothing



// The two stages' coefficients, as the perform copies them together.
template <class First, class Second>
struct series_coefs {
  typename First::coefs first;
  typename Second::coefs second;
};

// Where a series record keeps the blocks of its two stages and what the
// engine reads of them once per vector.
template <class First, class Second>
struct series_blocks {
  // the first stage
  gain_smoother* g1;
  peak_detector* det1;
  typename First::coefs coefs1;
  detector_rise rise1;
  // the second stage
  gain_smoother* g2;
  peak_detector* det2;
  typename Second::coefs coefs2;
  detector_rise rise2;
  // the middle form
  middle_smoothing* mid;
  bool mid_bypass = false;  // the first stage is bypassed: y = x, the second stage reads the first's level
  // the output form
  output_smoothing* os;
  double autogain_target = 1.0;
  bool out_bypass = false;  // the second stage is bypassed: the output is the delayed y
  lookahead_delay* line;
  bool lookahead = false;
  safety_limiter* safety = nullptr;
  lookahead_delay* raw_line = nullptr;  // the plain input, when the output form has a raw dry path
};

// A composition that the metered loop follows per sample (first_step).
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

template <class S>
using blocks_of = series_blocks<typename S::first, typename S::second>;

// The middle form's smoothing: dry and wet toward the laws' targets.
struct middle_smoother {
  double dry, wet, dry_target, wet_target, sc;

  TAVIK_STEP void load(const middle_smoothing& mid, double coef) {
    dry = mid.dry_s;
    wet = mid.wet_s;
    sc = coef;
    retarget(mid);
  }
  TAVIK_STEP void retarget(const middle_smoothing& mid) {
    dry_target = mid.dry;
    wet_target = mid.wet;
  }
  TAVIK_STEP void step() {
    dry = smooth_step(dry, dry_target, sc);
    wet = smooth_step(wet, wet_target, sc);
  }
  TAVIK_STEP void store(middle_smoothing& mid) const {
    mid.dry_s = dry;
    mid.wet_s = wet;
  }
};

// The two stages of a series chain, every state a local: the first detector
// (form D, in lanes of DV), the first stage and the middle's smoothing, the
// second stage and the output smoothing. The detector passes and the middle
// form between the stages are the loop's; the steps here are those of every
// loop.
template <class S, bool Metered, detector_form D, class DV = f64x2>
struct series_road {
  using X = typename S::record;
  static constexpr bool Live = Metered && series_live<S>;
  level_follower<DV, D> det1;
  typename S::first::coefs coefs1;
  stage_gain<typename S::first, Live> first;
  middle_smoother mid;
  bool mid_bypass;
  typename S::second::coefs coefs2;
  stage_gain<typename S::second, false> second;
  output_smoother<S::output::autogain> os;
  bool out_bypass;
  double autogain_target;

  TAVIK_STEP void load(X* x, const blocks_of<S>& b, long ndet) {
    det1.load(*b.det1, ndet, b.rise1);
    coefs1 = b.coefs1;
    first.load(x, *b.g1);
    mid.load(*b.mid, b.os->smooth_coef);
    mid_bypass = b.mid_bypass;
    coefs2 = b.coefs2;
    second.load(x, *b.g2);
    autogain_target = b.autogain_target;
    os.load(*b.os, {});
    out_bypass = b.out_bypass;
  }
  // The smoothing targets as the laws left them, read at a chunk's start.
  TAVIK_STEP void retarget(const blocks_of<S>& b) {
    mid.retarget(*b.mid);
    os.retarget({b.os->postgain_lin, b.os->dry, b.os->wet, autogain_target});
  }
  // What the laws computed, read again after a host call in which a setter ran.
  TAVIK_STEP void follow(X* x) {
    const blocks_of<S> fresh = S::blocks(x);
    coefs1 = fresh.coefs1;
    coefs2 = fresh.coefs2;
    autogain_target = fresh.autogain_target;
  }

  // The first detector's levels of a chunk into level, and the first stage's
  // targets into t. A live stage takes each target in its sample's step,
  // after what the meter's message changed: then t only holds the levels.
  TAVIK_STEP void first_targets(double* level, double* t, long m) {
    const auto level_of = [this, level](long j) { return level[j] = first.g.level = det1.step(j, first.g.level); };
    if constexpr (Live)
      for (long j = 0; j < m; ++j) t[j] = level_of(j);
    else
      first.targets(coefs1, t, m, level_of);
  }

  // The first detector's level of sample j of m, and the first stage's target
  // into its slice of terms: what first_targets does, a sample at a time.
  TAVIK_STEP void first_ahead(gain_terms& terms, double* level, double* t, long j, long m) {
    static_assert(!Live);
    level[j] = first.g.level = det1.step(j, first.g.level);
    if constexpr (term_stage<typename S::first>) first.put(terms, coefs1, t, j, m, level[j]);
    else t[j] = first.target(static_cast<X*>(nullptr), coefs1, level[j]);
  }

  // The first stage of a sample from its level and what first_targets left:
  // the middle form's gains, and whether the first meter fired.
  TAVIK_STEP middle_gains first_step(X* x, double level, double ahead, bool& fired) {
    mid.step();
    first.g.level = level;
    const double target = Live ? first.target(x, coefs1, level) : ahead;
    const double gain = first.smooth(coefs1, target);
    fired = Metered && S::meter_first(x, gain);
    bool bypass = mid_bypass;
    if constexpr (Live) bypass = S::first_bypassed(x);
    bool key = false;
    if constexpr (series_keyed<S>) key = S::second_keyed(x);
    return {gain, mid.wet, mid.dry, bypass, key};
  }

  // The second stage of a sample from its target, with the output smoothing
  // and the second meter.
  TAVIK_STEP sample_gains second_step(X* x, double target, bool fired) {
    sample_gains k{};
    os.step(k);
    k.gain = second.smooth(coefs2, target);
    if constexpr (Metered) S::meter_second(x, k.gain, fired);
    // This runs after the first meter's call of the same sample: a firing
    // sample reads the switch after it, the samples before it as the chunk
    // began (or as the last firing left it).
    if constexpr (Live)
      if (fired) out_bypass = S::second_bypassed(x);
    k.bypass = out_bypass;
    return k;
  }

  TAVIK_STEP void store(X* x, const blocks_of<S>& b, long ndet) {
    det1.store(*b.det1, ndet);
    first.store(x, *b.g1);
    // The series chain hands the first stage's state back at the end also
    // when its metered loop followed it per sample.
    if constexpr (Live) S::first::store_state(x, first.st);
    mid.store(*b.mid);
    second.store(x, *b.g2);
    os.store(*b.os);
  }
};

// The middle form of one group of channels into the lines, and the second
// stage's detector on its output, in channel order as detect_group: every
// channel's envelope, or (first_only) the first channel's alone, whose
// envelope is first_env. A bypassed middle writes x and hands on the first
// stage's level; the second detector then keeps its envelopes. On a keyed
// sample (first_only) the second detector follows the key, bypassed or not.
// V may be a double: one channel of the one-pass loop.
template <class Middle, bool Raw, bool Keyed, class V, int P>
struct middle_road {
  static constexpr int W = lanes_of<V>;
  double* l[W * P];
  double* raw[Raw ? W * P : 1];
  const double* s[W * P];
  V e[P];
  lane_map<W, P> lanes;
  double* env;
  detector_rise rise;
  long w, len;
  bool first_only, has_first;
  bool raw_direct;  // the raw lines took the vector's tail: the output reads the input itself

  TAVIK_STEP void load(double* const* lines, double* const* raw_lines, double* env2, const double* const* sig,
                       const lane_map<W, P>& ln, detector_rise r, long write, long length, bool first,
                       bool direct = false) {
    raw_direct = direct;
    lanes = ln;
    env = env2;
    rise = r;
    w = write;
    len = length;
    first_only = first;
    has_first = lanes.ch[0] == 0;
    for (int j = 0; j < W * P; ++j) {
      l[j] = lines[lanes.ch[j]];
      if constexpr (Raw) raw[j] = raw_lines[lanes.ch[j]];
      s[j] = sig[lanes.ch[j]];
    }
    for (int p = 0; p < P; ++p) e[p] = first_only ? V{} : gather_state<V>(env, lanes.ch + W * p);
  }
  // Sample i of the inputs; lv is the level of the groups before, and the
  // step returns it with this group's.
  TAVIK_STEP double step(long i, const middle_gains& mg, double level1, double lv, double& first_env, double key) {
    if constexpr (Raw)
      if (!raw_direct)
        for (int j = 0; j < W * P; ++j) raw[j][w] = s[j][i];
    const bool keyed = Keyed && first_only && mg.key && has_first;
    if (mg.bypass) {
      for (int j = 0; j < W * P; ++j) l[j][w] = s[j][i];
      lv = keyed ? (first_env = detector_step(first_env, key, rise)) : level1;
    } else {
      V above = splat<V>(lv);
      for (int p = 0; p < P; ++p) {
        const V y = Middle::out(gather<V>(s + W * p, i), mg);
        for (int q = W - 1; q >= 0; --q) l[W * p + q][w] = lane_at(y, q);
        if (keyed) {
          if (p == 0) lv = first_env = detector_step(first_env, key, rise);
        } else if (!first_only) {
          e[p] = detector_step(e[p], y, rise);
          above = lanes_above(above, e[p]);
        } else if (p == 0 && has_first) {
          lv = first_env = detector_step(first_env, lane_at(y, 0), rise);
        }
      }
      if (!keyed && !first_only) lv = lanes_largest(above);
    }
    if (++w == len) w = 0;
    return lv;
  }
  TAVIK_STEP void store() {
    if (!first_only)
      for (int p = 0; p < P; ++p) scatter_state(env, lanes.ch + W * p, e[p]);
  }
};

// The middle pass of a chunk over every group of channels. With a first
// stage (Road: series_loop's Ahead form), the first group's loop runs the
// first detector two slices ahead and the first stage's samples, and keeps
// their levels and gains for the groups after it.
template <class Middle, bool Raw, bool Keyed, class Road = void>
struct middle_groups {
  const channel_arrays& a;
  double* env;
  long i0, m;
  middle_gains* mg;
  double* level1;
  detector_rise rise;
  double* level2;
  bool first_only;
  double& first_env;
  const double* key;
  // The first stage's road, its record and targets (with Road only).
  struct first_stage {
    Road* road;
    typename Road::X* x;
    double* target;
  };
  struct none {};
  [[no_unique_address]] std::conditional_t<std::is_void_v<Road>, none, first_stage> first{};

  template <class V, int P>
  TAVIK_STEP void group(const lane_map<lanes_of<V>, P>& lanes) {
    middle_road<Middle, Raw, Keyed, V, P> road;
    road.load(a.lines, a.raw_lines, env, a.sig, lanes, rise, a.w, a.len, first_only, a.direct);
    if constexpr (!std::is_void_v<Road>) {
      if (lanes.ch[0] == 0) {
        Road r = *first.road;  // by value: no store to the lines can alias its states
        // The first detector goes two slices ahead of the samples, its
        // powers a slice at a time.
        gain_terms terms;
        for (long j = 0; j < std::min(kLeadSliced, m); ++j) r.first_ahead(terms, level1, first.target, j, m);
        for (long i = 0; i < m; ++i) {
          if (i + kLeadSliced < m) r.first_ahead(terms, level1, first.target, i + kLeadSliced, m);
          bool fired;
          mg[i] = r.first_step(first.x, level1[i], first.target[i], fired);
          level2[i] = road.step(i0 + i, mg[i], level1[i], level2[i], first_env, key[i]);
        }
        *first.road = r;
        road.store();
        return;
      }
    }
    for (long i = 0; i < m; ++i) level2[i] = road.step(i0 + i, mg[i], level1[i], level2[i], first_env, key[i]);
    road.store();
  }
};

// The second stage's samples inside the output's first group loop, from the
// targets of its chunk; the gains go to keep for the groups after it.
template <class Road>
struct second_gains {
  Road road;
  typename Road::X* x;
  const double* target;
  chunk_gains* keep;
  TAVIK_STEP sample_gains operator()(long i) {
    const sample_gains k = road.second_step(x, target[i], false);
    if (keep) keep->put(i, k);
    return k;
  }
};

// The output pass of a chunk, on the gains the second stage kept; with a
// second stage (Road: series_loop's Ahead form), the first group runs it.
template <class Output, class Road = void>
struct output_groups {
  const channel_arrays& a;
  long i0, m;
  chunk_gains& kept;
  struct second_stage {
    Road* road;
    typename Road::X* x;
    const double* target;
    bool keep;  // groups follow the first
  };
  struct none {};
  [[no_unique_address]] std::conditional_t<std::is_void_v<Road>, none, second_stage> second{};

  template <class V, int P>
  TAVIK_STEP void group(const lane_map<lanes_of<V>, P>& lanes) {
    if constexpr (!std::is_void_v<Road>) {
      if (lanes.ch[0] == 0) {
        chunk_gains* const keep = second.keep ? &kept : nullptr;
        const second_gains<Road> gains{*second.road, second.x, second.target, keep};
        *second.road = channel_group<Output, V>(a, lanes, i0, m, gains).road;
        return;
      }
    }
    channel_group<Output, V>(a, lanes, i0, m, kept_gains{&kept});
  }
};

// The output's arrays of a series chain, as the blocks name them.
template <class S>
TAVIK_STEP channel_arrays series_arrays(const blocks_of<S>& b, const chain_io& io) {
  using Output = typename S::output;
  const lookahead_delay& line = *b.line;
  channel_arrays a{.lines = line.lines, .sig = io.sig, .out = io.out, .w = line.write_idx, .len = line.length};
  a.r = b.lookahead ? (a.w + line.read_start) % a.len : a.w;
  if constexpr (has_raw_line<Output>) {
    a.raw_lines = b.raw_line->lines;
    a.direct = !b.lookahead;
    a.distance = a.len - line.read_start;
  }
  if constexpr (Output::safety) {
    a.senv = b.safety->env;
    a.sgain = b.safety->gain;
  }
  return a;
}

// The passes of a chunk, one after the other: the first detector's pass (or
// the first channel), the first stage and the first meter, the middle form
// into the lines with the second detector, the second stage and the second
// meter, the output form. Ahead (unmetered, a group of detection channels
// and a signal channel at least): the first detector and both stages run in
// the first group's loops of the middle and output passes instead of passes
// of their own, the first detector two slices ahead of the first stage: their
// chains overlap the groups' followers.
template <class V, class S, chain_shape Shape, bool Metered, bool Ahead = false>
TAVIK_STEP void series_loop(typename S::record* x, const blocks_of<S>& b, const chain_io& io, long nsig, long ndet) {
  using Output = typename S::output;
  constexpr detector_form D = Ahead                         ? detector_form::group
                              : Shape == chain_shape::all ? detector_form::stored
                                                          : detector_form::first;
  using Road = series_road<S, Metered, D, std::conditional_t<Ahead, V, f64x2>>;
  Road road;
  road.load(x, b, ndet);
  channel_arrays a = series_arrays<S>(b, io);
  static_assert(!(Ahead && Metered), "the meters' host calls keep their passes, in the order that they promise");
  using Fused = std::conditional_t<Ahead, Road, void>;

  double level1[kChunk], target1[kChunk], level2[kChunk];
  middle_gains mg[kChunk];
  bool fired[kChunk];
  chunk_gains kept;
  if (a.direct)
    for (long c = 0; c < nsig; ++c) put_tail(a, a.raw_lines[c], io.sig[c], io.n);
  setter_watch<S, Metered> watch;
  for (long i0 = 0, m = 0; i0 < io.n; i0 += m) {
    m = watch.stretch(x, std::min(kChunk, io.n - i0));
    road.retarget(b);
    if constexpr (Metered && series_live<S>) road.out_bypass = S::second_bypassed(x);
    if constexpr (D == detector_form::stored) {
      std::fill(level1, level1 + m, 0.0);
      detect_groups<kGroupLanes> detect{b.det1->env, io.det, i0, m, b.rise1, level1};
      in_wide_groups<V>(ndet, detect);
    }
    road.det1.start(io.det, ndet, i0, level1);
    // Ahead, the middle pass's first group runs them (and no meter fires).
    if constexpr (!Ahead) {
      road.first_targets(level1, target1, m);
      for (long i = 0; i < m; ++i) mg[i] = road.first_step(x, level1[i], target1[i], fired[i]);
    }
    const bool set_in_first_call = watch.moved(x);

    std::fill(level2, level2 + m, 0.0);
    double first_env = road.second.g.level;
    const double* const key = series_keyed<S> && io.key ? io.key + i0 : kSilence;
    middle_groups<typename S::middle, has_raw_line<Output>, series_keyed<S>, Fused> middle{
        a, b.det2->env, i0, m, mg, level1, b.rise2, level2, Shape != chain_shape::all, first_env, key};
    if constexpr (Ahead) middle.first = {&road, x, target1};
    in_wide_groups<V>(nsig, middle);
    for (long i = 0; i < m; ++i)
      if (!mg[i].bypass || (mg[i].key && nsig > 0)) road.second.g.level = level2[i];

    // The second stage's targets, in place of the levels. A setter that the
    // first meter's call ran: the second stage's samples before the firing
    // came before that call, its firing sample (the chunk's last) after it.
    const long before_call = set_in_first_call ? m - 1 : m;
    road.second.targets(road.coefs2, level2, before_call, [&level2](long j) { return level2[j]; });
    long i = 0;
    if (set_in_first_call) {
      for (; i < m - 1; ++i) kept.put(i, road.second_step(x, level2[i], fired[i]));
      road.follow(x);
      level2[i] = road.second.target(x, road.coefs2, level2[i]);
    }
    if constexpr (!Ahead)
      for (; i < m; ++i) kept.put(i, road.second_step(x, level2[i], fired[i]));
    if (watch.moved(x)) road.follow(x);
    output_groups<Output, Fused> out{a, i0, m, kept};
    if constexpr (Ahead) out.second = {&road, x, level2, nsig > kGroupLanes};
    in_groups<V>(nsig, out);
    a.w = (a.w + m) % a.len;
    a.r = (a.r + m) % a.len;
  }
  b.line->write_idx = a.w;
  road.store(x, b, ndet);
}

// One signal channel and one detection channel, unmetered: every state in a
// local, on the same steps as the passes, in three passes over a chunk. The
// first detector, whose levels never wait on a gain; the first stage's
// powers in one call; the first stage, the middle form and the second
// detector; the second stage's powers in one call; the second stage and the
// output form. The metered loop stays on series_loop, where the meters' host
// calls come in the order that they promise.
template <class S, chain_shape Shape>
void series_scalar(typename S::record* x, const blocks_of<S>& b, const chain_io& io, long ndet) {
  using Output = typename S::output;
  constexpr bool Raw = has_raw_line<Output>;
  constexpr bool first_only = Shape != chain_shape::all;
  constexpr detector_form D = first_only ? detector_form::first : detector_form::one;
  series_road<S, false, D> road;
  road.load(x, b, ndet);
  const channel_arrays a = series_arrays<S>(b, io);
  middle_road<typename S::middle, Raw, series_keyed<S>, double, 1> middle;
  middle.load(a.lines, a.raw_lines, b.det2->env, io.sig, {{0}}, b.rise2, a.w, a.len, first_only);
  double senv = 0.0, sgain = 0.0;
  if constexpr (Output::safety) senv = a.senv[0], sgain = a.sgain[0];
  const double* const line = a.lines[0];
  const double* const raw = Raw ? a.raw_lines[0] : nullptr;
  double* const out = io.out[0];
  long r = a.r;
  double level1[kChunk], target1[kChunk], target2[kChunk];

  road.retarget(b);
  for (long i0 = 0, m = 0; i0 < io.n; i0 += m) {
    m = std::min(kChunk, io.n - i0);
    road.det1.start(io.det, ndet, i0, nullptr);
    const double* const key = series_keyed<S> && io.key ? io.key + i0 : kSilence;
    road.first_targets(level1, target1, m);
    for (long i = 0; i < m; ++i) {
      bool fired;
      const middle_gains mg = road.first_step(x, level1[i], target1[i], fired);
      double first_env = road.second.g.level;
      const double level2 = middle.step(i0 + i, mg, level1[i], 0.0, first_env, key[i]);
      if (!mg.bypass || mg.key) road.second.g.level = level2;
      target2[i] = level2;
    }
    road.second.targets(road.coefs2, target2, m, [&target2](long j) { return target2[j]; });
    for (long i = 0; i < m; ++i) {
      const sample_gains k = road.second_step(x, target2[i], false);
      out[i0 + i] = output_step<Output>(line[r], Raw ? raw[r] : 0.0, k, senv, sgain);
      if (++r == a.len) r = 0;
    }
  }
  middle.store();
  if constexpr (Output::safety) a.senv[0] = senv, a.sgain[0] = sgain;
  b.line->write_idx = middle.w;
  road.store(x, b, ndet);
}

template <class S, chain_shape Shape, bool Metered>
struct series_body {
  template <class V>
  TAVIK_STEP static void run(typename S::record* x, const blocks_of<S>* b, const chain_io* io, long nsig, long ndet) {
    // Where the four-lane builds exist, the two-lane build serves only
    // processors without them: it keeps the passes.
    if constexpr (!Metered && Shape == chain_shape::all && (lanes_of<V> > 2 || !lanes_wide))
      if (ndet >= 1 && ndet <= kGroupDetector && nsig > 0)
        return series_loop<V, S, Shape, Metered, true>(x, *b, *io, nsig, ndet);
    series_loop<V, S, Shape, Metered>(x, *b, *io, nsig, ndet);
  }
};

template <class S, chain_shape Shape, bool Metered>
void series_run(typename S::record* x, const blocks_of<S>& b, const chain_io& io, long nsig, long ndet) {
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
  const blocks_of<S> b = S::blocks(x);
  long nsig = std::min(io.nsig, std::min(b.line->nlines, b.det2->n));
  if constexpr (has_raw_line<typename S::output>) nsig = std::min(nsig, b.raw_line->nlines);
  if constexpr (S::output::safety) nsig = std::min(nsig, b.safety->n);
  const long ndet = Shape != chain_shape::all ? std::min(io.ndet, 1L) : std::min(io.ndet, b.det1->n);
  // A line that cannot hold a chunk beyond the distance would be overwritten
  // before it is read: silence rather than the wrong samples.
  if (b.line->length > 0 && b.line->read_start >= kLineAhead) {
    if (S::meter_active(x))
      series_run<S, Shape, true>(x, b, io, nsig, ndet);
    else if (nsig == 1 && (Shape != chain_shape::all || ndet == 1))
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
