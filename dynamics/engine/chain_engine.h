// The engine that runs a dynamics chain over a vector: chunks of samples,
// channels in groups of lanes, every feedback state in locals. It knows the
// order of a sample's steps and nothing of what a stage computes; a
// composition C names the pieces:
//
//   struct my_composition {
//     using record = my_object;         // holds gs, det, os, bypass (and line,
//                                       //   lookahead, safety when the output has them)
//     using stage = comp_stage;         // target law, smoother side (comp_stage.h)
//     using output = comp_output;       // per-channel output form (comp_stage.h)
//     static typename stage::coefs coefs(const record*);   // read once per vector
//     static long allocated_channels(const record*);       // when the output form has
//                                                          //   neither line nor safety
//     static double autogain_target(const record*);        // when output::autogain
//     static bool meter_active(const record*);             // read once per vector
//     static void meter_step(record*, double gain);        // once per metered sample
//     static long meter_due(const record*);                // optional, with the record's
//                                                          //   `changes`: see follows_setters
//   };
//
// A stage that says `live` (a gate's hold count, which a setter called from
// the meter's own message may cut) has its state loaded and stored around
// every target in the metered loop, and no target runs ahead there; the plain
// loop loads it once per vector and stores it at the end, as for any stage.
//
// One sample, in the order of the chain: the output smoothing, the detector
// (peak follower over the detection channels), the stage's target from the
// level, the gain smoother toward it, the meter step, then per channel the
// lookahead line and the output form. What is a number (the detector's rise,
// the start gain) comes at run time in chain_params, so that one build of the
// engine serves every class of a composition.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "dynamics/engine/chain_io.h"
#include "dynamics/sections/comp_section.h"  // output_smoothing
#include "dynamics/blocks/gain_terms.h"
#include "dynamics/blocks/handover.h"      // change_count
#include "dynamics/blocks/lanes.h"
#include "dynamics/blocks/signal_blocks.h"

namespace chain_detail {

// A vector goes through the chain in chunks of up to kChunk samples. A
// detector of more than two channels runs its own pass first. Then one loop
// per group of signal channels: the first group's loop also runs the gain
// path, and with it or ahead of it the stage's target; the other groups read
// the gains it kept. Longer vectors go in chunks; every state runs on.
inline constexpr long kChunk = kLineAhead;
// How many samples the target runs ahead of the gain path while the stage is
// idle: then the detector's chain overlaps the channels'. While the stage is
// working (its target calls a power function) it runs over the whole chunk
// first, its powers in slices of one call each; a detector of up to a group
// of channels stays in the channel loop, its targets a slice or two ahead
// (kLeadSliced, kLeadSlicedNear), where a call per slice costs less than its
// chain would alone.
inline constexpr long kLeadIdle = 4;
inline constexpr long kLeadWorking = kChunk;
static_assert(kChunk <= kTermRun, "a chunk's targets take their powers in one run");

// A stage whose target is a term (gain_terms.h): its powers can go in runs.
template <class Stage>
concept term_stage = requires(const typename Stage::coefs& k, typename Stage::state& st) {
  { Stage::term(k, st, 0.0) } -> std::same_as<gain_term>;
};
// How far the targets of a working stage run ahead inside the channel loop
// when its detector's chain runs there too. A group of detection channels
// runs two slices ahead, so that a slice's powers are taken a slice before
// its first gain needs them, and the chain overlaps the channels' work. One
// or two run one slice ahead: each chunk starts with its lead's levels and
// nothing beside them, and there that chain costs more than a slice's powers
// taken just before they are due (one channel about 5 % faster, two about
// 2 %; a group gains nothing, and some of its forms lose 3 %).
inline constexpr long kLeadSliced = 2 * kTermSlice;
inline constexpr long kLeadSlicedNear = kTermSlice;
TAVIK_STEP constexpr bool sliced_lead(long lead) { return lead == kLeadSliced || lead == kLeadSlicedNear; }

// Whether the metered loop follows a stage's state per sample.
template <class Stage>
concept live_stage = requires { requires Stage::live; };
inline constexpr long kLeadLive = 0;

// What a first-channel detector follows when there is no channel: silence.
inline constexpr double kSilence[kChunk] = {};

// A composition whose meter's message may come back as a setter of the same
// object (a cord from the message outlet into its inlet), run on the audio
// thread inside the meter's host call. It says how many samples are left
// until its meter fires, that sample included, and its record counts the
// setters' changes in `changes` (handover.h).
template <class C>
concept follows_setters = requires(typename C::record* x) {
  { C::meter_due(x) } -> std::convertible_to<long>;
  { x->changes } -> std::convertible_to<change_count&>;
};

// What the laws compute acts from the next sample, also when a setter runs
// inside a vector. A metered loop therefore ends a stretch (a chunk, or the
// one-pass loop's run of samples) on the sample where the meter fires; after
// it, one look at the change count tells whether a setter ran meanwhile, and
// the loop then reads the laws' results again. One comparison per firing,
// nothing per sample; no target has run ahead past the firing.
template <class C, bool Metered>
struct setter_watch {
  unsigned long before = 0;
  bool fires = false;

  // The stretch from here: at most m samples, ending where the meter fires.
  TAVIK_STEP long stretch(typename C::record* x, long m) {
    if constexpr (Metered && follows_setters<C>) {
      const long due = C::meter_due(x);
      fires = due <= m;
      if (fires) {
        before = count(x);
        return due;
      }
    }
    return m;
  }
  // After a host call of the stretch's last sample: whether a setter ran.
  TAVIK_STEP bool moved(typename C::record* x) {
    if constexpr (Metered && follows_setters<C>) {
      if (!fires) return false;
      const unsigned long now = count(x);
      const bool ran = now != before;
      before = now;
      return ran;
    }
    return false;
  }

 private:
  static unsigned long count(typename C::record* x) {
    return std::atomic_ref<unsigned long>(x->changes.n).load(std::memory_order_acquire);
  }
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

// The targets of the output smoothing, as the laws left them.
struct smoothing_targets {
  double postgain, dry, wet, autogain;
};

template <class C>
TAVIK_STEP smoothing_targets smoothing_targets_of(const typename C::record* x) {
  const output_smoothing& os = x->os;
  double autogain = 1.0;
  if constexpr (C::output::autogain) autogain = C::autogain_target(x);
  return {os.postgain_lin, os.dry, os.wet, autogain};
}

// ---------------------------------------------------------------- blocks
//
// The pieces of a sample's road, each a small record that a loop holds in
// locals: load from the object's record, step per sample, store back. Every
// loop of both engines, the lane passes and the one-pass loops alike, is
// made of these steps.

// The output smoothing: postgain, dry, wet and (with autogain) the gain
// compensation toward the laws' targets.
//
// A smoothed value that a step gives back bit for bit has arrived: every
// step after gives it back too, until a target moves. While all of them are
// there, as they are nearly always, the steps are skipped.
template <bool Autogain>
struct output_smoother {
  double pg, dry, wet, ag, sc;
  smoothing_targets tg;
  bool settled;

  TAVIK_STEP void load(const output_smoothing& os, const smoothing_targets& targets) {
    pg = os.postgain_s;
    dry = os.dry_s;
    wet = os.wet_s;
    ag = os.autogain_s;
    sc = os.smooth_coef;
    retarget(targets);
  }
  TAVIK_STEP void retarget(const smoothing_targets& targets) {
    tg = targets;
    const auto arrived = [this](double s, double t) {
      return std::bit_cast<uint64_t>(smooth_step(s, t, sc)) == std::bit_cast<uint64_t>(s);
    };
    settled = arrived(pg, tg.postgain) && arrived(dry, tg.dry) && arrived(wet, tg.wet) &&
              (!Autogain || arrived(ag, tg.autogain));
  }
  TAVIK_STEP void step(sample_gains& k) {
    if (settled) {
      k.postgain = pg;
      k.dry = dry;
      k.wet = wet;
      if constexpr (Autogain) k.autogain = ag;
      return;
    }
    k.postgain = pg = smooth_step(pg, tg.postgain, sc);
    k.dry = dry = smooth_step(dry, tg.dry, sc);
    k.wet = wet = smooth_step(wet, tg.wet, sc);
    if constexpr (Autogain) k.autogain = ag = smooth_step(ag, tg.autogain, sc);
  }
  TAVIK_STEP void store(output_smoothing& os) const {
    os.postgain_s = pg;
    os.dry_s = dry;
    os.wet_s = wet;
    if constexpr (Autogain) os.autogain_s = ag;
  }
};

// A stage's gain: its state and the gain smoother. The coefficients stay
// with the loop: a block of state alone is small enough for the compiler to
// keep whole in registers in the one-pass loop, where with them it went
// through the stack at every vector's start and end. A Live stage's state is
// read from the record and written back around every target, so that what
// the meter's message changes reaches the next sample.
template <class Stage, bool Live>
struct stage_gain {
  using coefs = typename Stage::coefs;
  typename Stage::state st;
  gain_smoother g;

  template <class X>
  TAVIK_STEP void load(const X* x, const gain_smoother& gs) {
    st = Stage::load_state(x);
    g = gs;
  }
  template <class X>
  TAVIK_STEP double target(X* x, const coefs& k, double level) {
    if constexpr (Live) st = Stage::load_state(x);
    const double t = Stage::target(k, st, level);
    if constexpr (Live) Stage::store_state(x, st);
    return t;
  }
  // The targets of m samples into t, level_of(j) giving sample j's level: a
  // stage whose target is a term takes their powers in slices of one call
  // each. Not for a live stage: a setter may change its state between two
  // samples.
  template <class Levels>
  TAVIK_STEP void targets(const coefs& k, double* t, long m, Levels&& level_of) {
    static_assert(!Live);
    if constexpr (term_stage<Stage>) {
      gain_terms run;
      run.run(t, m, level_of, [this, &k](double level) { return Stage::term(k, st, level); });
    } else {
      for (long j = 0; j < m; ++j) t[j] = Stage::target(k, st, level_of(j));
    }
  }
  // Target j of m from its level, into t: its power goes with its slice's.
  TAVIK_STEP void put(gain_terms& run, const coefs& k, double* t, long j, long m, double level) {
    static_assert(!Live);
    run.put(t, j, m, level, [this, &k](double level) { return Stage::term(k, st, level); });
  }
  TAVIK_STEP double smooth(const coefs& k, double target) {
    Stage::smooth(g, k, target);
    return g.gain;
  }
  // A live stage's state went back at every sample; storing it again would
  // undo what the meter's message changed after the last one.
  template <class X>
  TAVIK_STEP void store(X* x, gain_smoother& gs) const {
    if constexpr (!Live) Stage::store_state(x, st);
    gs = g;
  }
};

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
    V l = splat<V>(level[i]);
    for (int p = 0; p < P; ++p) {
      e[p] = detector_step(e[p], gather<V>(x + W * p, i), rise);
      l = lanes_above(l, e[p]);
    }
    level[i] = lanes_largest(l);
  }
  for (int p = 0; p < P; ++p) scatter_state(env, lanes.ch + W * p, e[p]);
}

// The detector's pass over every group of a chunk.
template <long MaxChannels>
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

// How a detector reads, chosen once per vector.
enum class detector_form {
  first,   // one channel, whose envelope is the gain smoother's level (no channel: silence)
  one,     // one channel
  pair,    // two channels, as one pair of lanes
  group,   // three to eight channels, as lanes, with the targets run ahead
  stored,  // any other count: their own pass has left each sample's level
};

// A detector of up to a group of channels runs inside the first group's
// loop, the targets ahead of it: its chains through the division overlap the
// channels' work instead of running in a pass of their own (eight gate
// channels about 20 % faster; eight compressing ones 2-4 %, as the power
// function's call every slice puts the envelopes out to memory and back).
inline constexpr long kGroupDetector = kGroupLanes;

// The detector of a chain in one of its forms: the level of each sample, in
// channel order as detect_group picks it.
template <class V, detector_form D>
struct level_follower {
  static constexpr int W = lanes_of<V>;
  static constexpr int GP = D == detector_form::group ? kGroupDetector / W : 1;
  // A group's envelopes (lanes past its last channel repeating it), its
  // last channel and their inputs at the chunk's start. No array of it goes
  // anywhere by address: the gather takes the inputs through a table of its
  // own, and the channels are counted where they are needed (the loops that
  // hold a group follower about 2 % faster at eight channels).
  struct group_state {
    V genv[GP];
    long last;
    const double* dg[W * GP];
    TAVIK_STEP lane_map<W, GP> lanes() const {
      lane_map<W, GP> l;
      for (int j = 0; j < W * GP; ++j) l.ch[j] = std::min<long>(j, last);
      return l;
    }
  };
  struct none {};
  detector_rise rise;
  double env;   // one: the envelope
  f64x2 envs;   // pair: the envelopes
  const double* d0;  // the detection inputs at the chunk's start
  const double* d1;
  const double* stored;
  // Only the group form carries its arrays: a follower without them stays in
  // registers whole.
  [[no_unique_address]] std::conditional_t<D == detector_form::group, group_state, none> gs;

  TAVIK_STEP void load(const peak_detector& det, long ndet, detector_rise r) {
    rise = r;
    if constexpr (D == detector_form::one) env = det.env[0];
    if constexpr (D == detector_form::pair) envs = f64x2{det.env[0], det.env[ndet - 1]};
    if constexpr (D == detector_form::group) {
      gs.last = ndet - 1;
      const lane_map<W, GP> lanes = gs.lanes();
      for (int q = 0; q < GP; ++q) gs.genv[q] = gather_state<V>(det.env, lanes.ch + W * q);
    }
  }
  // A new chunk from sample i0; `levels`: what the detector's pass left.
  TAVIK_STEP void start(const double* const* det, long ndet, long i0, const double* levels) {
    d0 = ndet > 0 ? det[0] + i0 : kSilence;
    d1 = ndet > 1 ? det[1] + i0 : d0;
    if constexpr (D == detector_form::group)
      for (int j = 0; j < W * GP; ++j) gs.dg[j] = det[std::min<long>(j, gs.last)] + i0;
    stored = levels;
  }
  // The level of sample j; `first_env` is the envelope of the first form.
  TAVIK_STEP double step(long j, double first_env) {
    double level = 0.0;
    if constexpr (D == detector_form::first) {
      level = detector_step(first_env, d0[j], rise);
    } else if constexpr (D == detector_form::one) {
      env = detector_step(env, d0[j], rise);
      if (env > level) level = env;  // an envelope overflowed to −inf leaves the level at 0
    } else if constexpr (D == detector_form::pair) {
      envs = detector_step(envs, f64x2{d0[j], d1[j]}, rise);
      if (envs[0] > level) level = envs[0];
      if (envs[1] > level) level = envs[1];
    } else if constexpr (D == detector_form::group) {
      V l = splat<V>(level);
      for (int p = 0; p < GP; ++p) {
        const double* x[W];
        for (int k = 0; k < W; ++k) x[k] = gs.dg[W * p + k];
        gs.genv[p] = detector_step(gs.genv[p], gather<V>(x, j), rise);
        l = lanes_above(l, gs.genv[p]);
      }
      level = lanes_largest(l);
    } else {
      level = stored[j];
    }
    return level;
  }
  TAVIK_STEP void store(peak_detector& det, long ndet) const {
    if constexpr (D == detector_form::one) det.env[0] = env;
    if constexpr (D == detector_form::pair) {
      det.env[ndet - 1] = envs[1];
      det.env[0] = envs[0];
    }
    if constexpr (D == detector_form::group) {
      const lane_map<W, GP> lanes = gs.lanes();
      for (int q = 0; q < GP; ++q) scatter_state(det.env, lanes.ch + W * q, gs.genv[q]);
    }
  }
};

// The gain path of a chunk, shared by every channel: the detector's step and
// the stage's target Lead samples ahead, the output smoothing, the gain
// smoother and the meter step. The loop that runs it holds it by value and
// hands it back after, so that its states stay in registers there: no output
// store can alias them.
template <class C, class V, bool Metered, detector_form D, long Lead>
struct gain_path {
  using X = typename C::record;
  using Stage = typename C::stage;
  X* x;
  bool bypass_vector;
  output_smoother<C::output::autogain> os;
  typename Stage::coefs coefs;
  stage_gain<Stage, Metered && live_stage<Stage>> stage;
  level_follower<V, D> det;
  double* target;      // the level, until the stage makes it the target gain
  gain_terms* terms;   // the terms of the targets run ahead in slices (sliced_lead)
  chunk_gains* keep;   // the gains for the groups after the first, or null
  long m;              // samples in the chunk

  TAVIK_STEP void load(X* rec, const chain_params& p, long ndet, const typename Stage::coefs& k) {
    x = rec;
    bypass_vector = x->bypass != 0;
    os.load(x->os, smoothing_targets_of<C>(x));
    coefs = k;
    stage.load(x, x->gs);
    det.load(x->det, ndet, p.rise);
  }
  // What the laws computed: the stage's coefficients k and the targets of
  // the output smoothing.
  TAVIK_STEP void follow(const typename Stage::coefs& k) {
    coefs = k;
    os.retarget(smoothing_targets_of<C>(x));
  }

  // The detector and the stage's target of sample j.
  TAVIK_STEP double level_of(long j) {
    const double level = det.step(j, stage.g.level);
    stage.g.level = level;
    return level;
  }
  TAVIK_STEP double target_of(long j) { return stage.target(x, coefs, level_of(j)); }
  TAVIK_STEP void target_at(long j) {
    if constexpr (sliced_lead(Lead)) stage.put(*terms, coefs, target, j, m, level_of(j));
    else target[j] = target_of(j);
  }

  // A new chunk: the targets run ahead over its first samples. Over the whole
  // chunk the levels come first, the powers going in slices beside them: the
  // level never waits on a gain.
  TAVIK_STEP void start(const double* const* d, long ndet, long i0, long samples) {
    det.start(d, ndet, i0, target);
    m = samples;
    if constexpr (Lead == kChunk) {
      stage.targets(coefs, target, m, [this](long j) { return level_of(j); });
    } else {
      for (long j = 0; j < std::min(Lead, m); ++j) target_at(j);
    }
  }

  TAVIK_STEP sample_gains operator()(long i) {
    double t;
    if constexpr (Lead == 0) {
      t = target_of(i);
    } else {
      if constexpr (Lead < kChunk)
        if (i + Lead < m) target_at(i + Lead);
      t = target[i];
    }
    sample_gains k{};
    os.step(k);
    k.gain = stage.smooth(coefs, t);
    if constexpr (Metered) {
      C::meter_step(x, k.gain);
      // The metered loop follows the switch per sample, the plain one per vector.
      k.bypass = x->bypass != 0;
    } else {
      k.bypass = bypass_vector;
    }
    if (keep) keep->put(i, k);
    return k;
  }

  TAVIK_STEP void store(long ndet) {
    det.store(x->det, ndet);
    stage.store(x, x->gs);
    os.store(x->os);
  }
};

// The gains the first group's loop kept, for the groups after it.
struct kept_gains {
  const chunk_gains* kept;
  TAVIK_STEP sample_gains operator()(long i) const { return kept->at(i); }
};

// Where a channel group reads and writes: the host's arrays, the lines and
// safety arrays of the output form (null where it has none), and the line
// positions at the chunk's start. raw_lines: a second line set, read at the
// same position, that holds the plain input for the dry path of a series
// chain whose wet path is the first stage's output (the leveler).
struct channel_arrays {
  double* const* lines = nullptr;
  // The line of the plain input (the raw lines where the output form has
  // them) is read where it is written, with no lookahead: the channels read
  // that input from the host's arrays, and the line takes only each vector's
  // last `distance` samples, all that a lookahead switched on later reads.
  bool direct = false;
  long distance = 0;
  const double* const* sig = nullptr;
  double* const* out = nullptr;
  double* senv = nullptr;
  double* sgain = nullptr;
  long w = 0, r = 0, len = 1;
  double* const* raw_lines = nullptr;
};

// Whether an output form takes its dry path from the raw lines: then
// out(x, raw, gains, safety_env, safety_gain), and a bypass passes raw.
template <class Output>
inline constexpr bool has_raw_line = requires { requires Output::raw_line; };

// The output form on one sample of a channel or a lane group: x as the line
// gives it, raw from the raw lines (where the form has them).
template <class Output, class V>
TAVIK_STEP V output_step(V x, V raw, const sample_gains& k, V& safety_env, V& safety_gain) {
  if constexpr (has_raw_line<Output>) return k.bypass ? raw : Output::out(x, raw, k, safety_env, safety_gain);
  else return k.bypass ? x : Output::out(x, k, safety_env, safety_gain);
}

// The chunk of a channel into its line from position w on, before the chunk
// is read: the chain's chunks are never longer than the read position runs
// behind the write position, so no sample is overwritten before it is read.
TAVIK_STEP void put_line(double* line, long w, long len, const double* s, long m) {
  for (long i = 0; i < m;) {
    const long k = std::min(m - i, len - w);
    std::copy(s + i, s + i + k, line + w);
    i += k;
    w = 0;
  }
}

// The last `distance` samples of a vector of n into a line read where it is
// written, at the positions a whole copy would give them; before the vector's
// first output, which may be written over its input.
TAVIK_STEP void put_tail(const channel_arrays& a, double* line, const double* s, long n) {
  const long k = std::min(n, a.distance);
  put_line(line, (a.w + n - k) % a.len, a.len, s + n - k, k);
}

// The arrays of a chain's output: its lines, safety states and positions.
template <class Output, class X>
TAVIK_STEP channel_arrays channel_arrays_of(X* x, const chain_io& io) {
  channel_arrays a{.sig = io.sig, .out = io.out};
  if constexpr (Output::safety) {
    a.senv = x->safety.env;
    a.sgain = x->safety.gain;
  }
  if constexpr (Output::line) {
    a.lines = x->line.lines;
    a.len = x->line.length;
    a.w = x->line.write_idx;
    a.r = x->lookahead ? (a.w + x->line.read_start) % a.len : a.w;
    a.direct = !x->lookahead;
    a.distance = a.len - x->line.read_start;
  }
  return a;
}

// A chunk goes into the lines before it is read, so it is never longer than
// the read position runs behind the write position. The compositions' lines
// hold a chunk beyond their distance (kLineAhead): theirs are whole.
template <class Output>
TAVIK_STEP long longest_chunk(const channel_arrays& a) {
  if constexpr (Output::line) return std::min(kChunk, a.len - (a.w - a.r + a.len) % a.len);
  return kChunk;
}

// One group of channels from sample i0 on: the output form on the samples
// that the lookahead line (when the output form has one) gives at its read
// position, with gains_of(i) giving the gains of sample i. Returns gains_of as
// the loop left it. The lines hold the chunk already (put_line, or a series
// chain's middle pass): the group only reads them, and its loop needs no
// pointer to the input.
template <class Output, class V, int P, class Gains>
TAVIK_STEP Gains channel_group(const channel_arrays& a, const lane_map<lanes_of<V>, P>& lanes, long i0, long m,
                               Gains gains_of) {
  constexpr int W = lanes_of<V>;
  constexpr bool Raw = has_raw_line<Output>;
  const bool line = Output::line && !(a.direct && !Raw);
  const bool raw_line = Raw && !a.direct;
  const double* in[W * P];
  const double* raw[Raw ? W * P : 1];
  double* o[W * P];
  V se[P], sg[P];
  for (int j = 0; j < W * P; ++j) {
    // The sample each channel's output form works on: delayed by the line, or as it came.
    in[j] = line ? a.lines[lanes.ch[j]] : a.sig[lanes.ch[j]] + i0;
    if constexpr (Raw) raw[j] = raw_line ? a.raw_lines[lanes.ch[j]] : a.sig[lanes.ch[j]] + i0;
    o[j] = a.out[lanes.ch[j]] + i0;
  }
  for (int p = 0; p < P; ++p) {
    if constexpr (Output::safety) {
      se[p] = gather_state<V>(a.senv, lanes.ch + W * p);
      sg[p] = gather_state<V>(a.sgain, lanes.ch + W * p);
    } else {
      se[p] = sg[p] = V{};
    }
  }
  // A line is read from its position on, wrapping at its length; the host's
  // arrays from the chunk's start, where a chunk never reaches the wrap.
  long r = line ? a.r : 0;
  const long len = line ? a.len : kChunk;
  for (long i = 0; i < m; ++i) {
    const sample_gains k = gains_of(i);
    const long at = Output::line ? r : i;
    const long raw_at = raw_line ? r : i;
    if (k.bypass) {
      if constexpr (Raw) {
        for (int j = 0; j < W * P; ++j) o[j][i] = raw[j][raw_at];
      } else {
        for (int j = 0; j < W * P; ++j) o[j][i] = in[j][at];
      }
    } else {
      for (int p = 0; p < P; ++p) {
        V r0{};
        if constexpr (Raw) r0 = gather<V>(raw + W * p, raw_at);
        const V v = output_step<Output>(gather<V>(in + W * p, at), r0, k, se[p], sg[p]);
        for (int q = W - 1; q >= 0; --q) o[W * p + q][i] = lane_at(v, q);
      }
    }
    if constexpr (Output::line)
      if (++r == len) r = 0;
  }
  if constexpr (Output::safety)
    for (int p = 0; p < P; ++p) {
      scatter_state(a.senv, lanes.ch + W * p, se[p]);
      scatter_state(a.sgain, lanes.ch + W * p, sg[p]);
    }
  return gains_of;
}

// The groups after the first, on the gains the first kept: always a whole
// group of lanes of the build's V, the last channel repeated as in_groups
// repeats it. Only more than eight channels get here, and one loop serves
// every remainder.
template <class Output, class V, int P, class U>
TAVIK_STEP void kept_group(const channel_arrays& a, const lane_map<lanes_of<U>, P>& lanes, long i0, long m,
                           const chunk_gains& kept) {
  lane_map<lanes_of<V>, kGroupLanes / lanes_of<V>> whole;
  for (int j = 0; j < kGroupLanes; ++j) whole.ch[j] = lanes.ch[std::min(j, lanes_of<U> * P - 1)];
  channel_group<Output, V>(a, whole, i0, m, kept_gains{&kept});
}

// The channel groups of a chunk in lanes of V: the first runs the gain path gp.
template <class Output, class V, class GainPath>
struct channel_groups {
  const channel_arrays& a;
  long i0, m;
  GainPath& gp;
  const chunk_gains& kept;
  template <class U, int P>
  TAVIK_STEP void group(const lane_map<lanes_of<U>, P>& lanes) {
    if (lanes.ch[0] == 0)
      gp = channel_group<Output, U>(a, lanes, i0, m, gp);
    else
      kept_group<Output, V, P, U>(a, lanes, i0, m, kept);
  }
};

// One vector in chunks and channel groups, with the gain path in the first
// group's loop.
template <class V, class C, long MaxChannels, bool Metered, detector_form D, long Lead, bool Lone>
TAVIK_STEP void chain_loop(typename C::record* x, const chain_io& io, const chain_params& p, long nsig, long ndet,
                           const typename C::stage::coefs& k) {
  using Output = typename C::output;
  gain_path<C, V, Metered, D, Lead> gp{};
  gp.load(x, p, ndet, k);
  channel_arrays a = channel_arrays_of<Output>(x, io);
  double target[kChunk];
  // Only the targets run ahead in the loop keep their terms here.
  struct no_terms {};
  std::conditional_t<sliced_lead(Lead), gain_terms, no_terms> terms;
  chunk_gains kept;
  gp.target = target;
  if constexpr (sliced_lead(Lead)) gp.terms = &terms;
  gp.keep = nsig > kGroupLanes ? &kept : nullptr;
  const long longest = longest_chunk<Output>(a);
  if constexpr (Output::line)
    if (a.direct)
      for (long c = 0; c < nsig; ++c) put_tail(a, a.lines[c], io.sig[c], io.n);
  setter_watch<C, Metered> watch;
  for (long i0 = 0, m = 0; i0 < io.n; i0 += m) {
    m = watch.stretch(x, std::min(longest, io.n - i0));
    if constexpr (Output::line)
      if (!a.direct)
        for (long c = 0; c < nsig; ++c) put_line(a.lines[c], a.w, a.len, io.sig[c] + i0, m);
    if constexpr (D == detector_form::stored) {
      std::fill(target, target + m, 0.0);
      detect_groups<MaxChannels> detect{x->det.env, io.det, i0, m, p.rise, target};
      in_wide_groups<V, MaxChannels>(ndet, detect);
    }
    gp.start(io.det, ndet, i0, m);

    // The gain path runs inside the first group's loop, where its short
    // chains overlap the group's followers.
    channel_groups<Output, V, decltype(gp)> channels{a, i0, m, gp, kept};
    if constexpr (Lone) {
      if (nsig == 1) channels.template group<double, 1>(lane_map<1, 1>{{0}});
    } else {
      in_groups<V, MaxChannels>(nsig, channels);
    }
    if (nsig <= 0)
      for (long i = 0; i < m; ++i) gp(i);
    if constexpr (Output::line) {
      a.w = (a.w + m) % a.len;
      a.r = (a.r + m) % a.len;
    }
    if (watch.moved(x)) gp.follow(C::coefs(x));
  }
  gp.store(ndet);
  if constexpr (Output::line) x->line.write_idx = a.w;
}

// One signal channel and at most one detection channel: the whole road of a
// sample in one pass, every state in a local, on the steps of the gain path
// and the channel loop. With nothing to share between channels and an idle
// stage, the lanes and the targets run ahead would only add work.
template <class C, bool Metered, detector_form D>
void chain_scalar(typename C::record* x, const chain_io& io, const chain_params& p,
                  const typename C::stage::coefs& k) {
  using Stage = typename C::stage;
  using Output = typename C::output;
  output_smoother<Output::autogain> os;
  os.load(x->os, smoothing_targets_of<C>(x));
  typename Stage::coefs coefs = k;
  stage_gain<Stage, Metered && live_stage<Stage>> stage;
  stage.load(x, x->gs);
  level_follower<f64x2, D> det;
  det.load(x->det, io.ndet, p.rise);
  const bool bypass_vector = x->bypass != 0;
  const channel_arrays a = channel_arrays_of<Output>(x, io);
  double* const line = Output::line ? a.lines[0] : nullptr;
  long w = a.w, r = a.r;
  double senv = 0.0, sgain = 0.0;
  if constexpr (Output::safety) senv = a.senv[0], sgain = a.sgain[0];
  const double* const in = io.sig[0];
  double* const out = io.out[0];

  // Without a detection channel the detector reads silence a chunk at a time.
  const long longest = io.ndet > 0 ? io.n : kChunk;
  setter_watch<C, Metered> watch;
  for (long i0 = 0, m = 0; i0 < io.n; i0 += m) {
    m = watch.stretch(x, std::min(longest, io.n - i0));
    det.start(io.det, io.ndet, i0, nullptr);
    for (long i = 0; i < m; ++i) {
      sample_gains g{};
      os.step(g);
      const double level = det.step(i, stage.g.level);
      stage.g.level = level;
      g.gain = stage.smooth(coefs, stage.target(x, coefs, level));
      if constexpr (Metered) {
        C::meter_step(x, g.gain);
        g.bypass = x->bypass != 0;
      } else {
        g.bypass = bypass_vector;
      }
      double xd = in[i0 + i];
      if constexpr (Output::line) {
        line[w] = xd;
        xd = line[r];
        if (++w == a.len) w = 0;
        if (++r == a.len) r = 0;
      }
      out[i0 + i] = output_step<Output>(xd, 0.0, g, senv, sgain);
    }
    if (watch.moved(x)) {
      coefs = C::coefs(x);
      os.retarget(smoothing_targets_of<C>(x));
    }
  }
  det.store(x->det, io.ndet);
  stage.store(x, x->gs);
  os.store(x->os);
  if constexpr (Output::safety) a.senv[0] = senv, a.sgain[0] = sgain;
  if constexpr (Output::line) x->line.write_idx = w;
}

// Each form of the chain, built for every lane build (lanes_run) as a
// function of its own. Where the four-lane builds exist, the two-lane build
// of a multichannel chain serves only processors without them, where no
// benchmark runs: it takes the general form (the detector's own pass, the
// targets a chunk ahead) for every form of the plain loop's detector.
// Lone: at most one signal channel, in one lane: in a pair both lanes would
// hold it, and the loop would gather, divide and store everything twice.
template <class C, long MaxChannels, bool Metered, detector_form D, long Lead, bool Lone>
struct chain_body {
  static constexpr bool special =
      !Metered && D != detector_form::first && !(D == detector_form::stored && Lead == kLeadWorking);
  template <class V>
  TAVIK_STEP static void run(typename C::record* x, const chain_io* io, const chain_params* p, long nsig, long ndet,
                             const typename C::stage::coefs* k) {
    if constexpr (MaxChannels > 2 && special && lanes_of<V> == 2 && lanes_wide)
      lanes_2<chain_body<C, MaxChannels, Metered, detector_form::stored, kLeadWorking, Lone>>(x, io, p, nsig, ndet, k);
    else
      chain_loop<V, C, MaxChannels, Metered, D, Lead, Lone>(x, *io, *p, nsig, ndet, *k);
  }
};

template <class C, chain_shape Shape, bool Metered, detector_form D, long Lead>
void chain_run(typename C::record* x, const chain_io& io, const chain_params& p, long nsig, long ndet,
               const typename C::stage::coefs& k) {
  // One signal channel never fills more than a pair. The safety stage's
  // states and constants are what outgrow sixteen registers (about 5 % at
  // eight channels); the other chains gain nothing from more.
  constexpr long MaxChannels = Shape == chain_shape::one ? 2 : kGroupLanes;
  // The lone channel's loop is a function of its own, so that the loops of
  // the lane groups keep their registers as they were.
  constexpr bool Wide = Shape != chain_shape::one, Registers = C::output::safety;
  if (nsig <= 1)
    lanes_run<chain_body<C, MaxChannels, Metered, D, Lead, true>, Wide, Registers>(x, &io, &p, nsig, ndet, &k);
  else
    lanes_run<chain_body<C, MaxChannels, Metered, D, Lead, false>, Wide, Registers>(x, &io, &p, nsig, ndet, &k);
}

// Picks the road for the vector: the one-pass loop, or the detector's form
// and the target's lead of the lane loop. Each form here is one that a
// benchmark pays for; the others fold into the general one (the detector's
// own pass, the targets a chunk ahead).
template <class C, chain_shape Shape, bool Metered>
void chain_pick(typename C::record* x, const chain_io& io, const chain_params& p, const typename C::stage::coefs& k) {
  using enum detector_form;
  const long nsig = io.nsig, ndet = io.ndet;
  // What a meter firing changes, a live stage's next target reads.
  constexpr long Ahead = Metered && live_stage<typename C::stage> ? kLeadLive : kLeadWorking;
  // A detector of up to a group of channels runs in the channel loop, its
  // targets a slice ahead (one or two channels) or two (a group).
  constexpr bool Sliced = term_stage<typename C::stage> && Ahead == kLeadWorking;
  constexpr long Beside = Sliced ? kLeadSlicedNear : Ahead;
  const bool working = C::stage::working(k, x->gs.level);
  if constexpr (Shape != chain_shape::all) {
    if (nsig == 1 && !working) chain_scalar<C, Metered, first>(x, io, p, k);
    else chain_run<C, Shape, Metered, first, Beside>(x, io, p, nsig, ndet, k);
  } else if (nsig == 1 && ndet == 1 && !working) {
    chain_scalar<C, Metered, one>(x, io, p, k);
  } else if constexpr (Metered) {
    // One detection channel keeps its envelope in the loop: the meters' own
    // pass would cost a one-channel expander-gate about 8 %.
    if (ndet == 1) chain_run<C, Shape, Metered, one, Beside>(x, io, p, nsig, ndet, k);
    else chain_run<C, Shape, Metered, stored, Ahead>(x, io, p, nsig, ndet, k);
  } else if (ndet > 2 && ndet <= kGroupDetector && !working) {
    // A detector of its own pass leaves the channel loop in any case; beside
    // an idle stage a group of detection channels runs inside the loop.
    chain_run<C, Shape, Metered, group, kLeadIdle>(x, io, p, nsig, ndet, k);
  } else if (ndet > 2 && ndet <= kGroupDetector && Sliced) {
    // Beside a working stage too, its targets two slices ahead.
    if constexpr (Sliced) chain_run<C, Shape, Metered, group, kLeadSliced>(x, io, p, nsig, ndet, k);
  } else if (ndet == 1) {
    chain_run<C, Shape, Metered, one, Beside>(x, io, p, nsig, ndet, k);
  } else if (ndet == 2) {
    if (working) chain_run<C, Shape, Metered, pair, Beside>(x, io, p, nsig, ndet, k);
    else chain_run<C, Shape, Metered, pair, kLeadIdle>(x, io, p, nsig, ndet, k);
  } else {
    // With no detection channel every level is 0.
    chain_run<C, Shape, Metered, stored, Ahead>(x, io, p, nsig, ndet, k);
  }
}

// The followers count a non-finite sample as 0, but a finite one near the
// largest double can still overflow a state that feeds back on itself (an
// envelope to an infinity, a gain to not-a-number). Once per vector they are
// checked and started afresh; ordinary input never gets here.
TAVIK_STEP void recover_smoother(gain_smoother& g, double start_gain) {
  if (!std::isfinite(g.gain) || !std::isfinite(g.last_target) || !std::isfinite(g.level)) {
    g.level = g.last_target = 0.0;
    g.gain = start_gain;
    g.ramp1_count = g.ramp2_count = 0;
  }
}

TAVIK_STEP void recover_envelopes(double* env, long n) {
  for (long c = 0; c < n; ++c)
    if (!std::isfinite(env[c])) env[c] = 0.0;
}

template <class C>
void chain_recover(typename C::record* x, const chain_params& p) {
  // First the stage: one whose gain stays finite on any level (a gate) resets
  // an overflowed level there, so that its gain is kept.
  C::stage::recover(x);
  recover_smoother(x->gs, p.start_gain);
  recover_envelopes(x->det.env, x->det.n);
  if constexpr (C::output::safety) recover_envelopes(x->safety.env, x->safety.n);
}

}  // namespace chain_detail

// One vector through the chain of composition C. Channels beyond what the last
// DSP start allocated are written as silence.
template <class C, chain_shape Shape>
void chain_vector(typename C::record* x, const chain_io& io, const chain_params& p) {
  using Output = typename C::output;
  long nsig = io.nsig;
  if constexpr (Output::line) nsig = std::min(nsig, x->line.nlines);
  if constexpr (Output::safety) nsig = std::min(nsig, x->safety.n);
  if constexpr (!Output::line && !Output::safety) nsig = std::min(nsig, C::allocated_channels(x));
  const long ndet = Shape != chain_shape::all ? std::min(io.ndet, 1L) : std::min(io.ndet, x->det.n);
  bool runs = true;  // a chain whose line could not be had stays silent
  if constexpr (Output::line) runs = x->line.length > 0;
  if (runs) {
    // The stage's coefficients, read once for the whole vector.
    const typename C::stage::coefs k = C::coefs(x);
    const chain_io picked{io.sig, nsig, io.det, ndet, io.out, io.n};
    if (C::meter_active(x)) chain_detail::chain_pick<C, Shape, true>(x, picked, p, k);
    else chain_detail::chain_pick<C, Shape, false>(x, picked, p, k);
    chain_detail::chain_recover<C>(x, p);
  }
  for (long c = std::max(nsig, 0L); c < io.nsig; ++c) std::fill(io.out[c], io.out[c] + io.n, 0.0);
}
