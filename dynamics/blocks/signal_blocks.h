// The per-sample building blocks of the dynamics perform loops and the DSP-start
// step that allocates and resets their state. The blocks know nothing of the
// host: each step works on values the loop keeps in locals for the vector.
#pragma once

#include <type_traits>

#include <cmath>
#include <cstdint>

#include "dynamics/blocks/lanes.h"

// Follows the peak of each detection channel; the level is the largest envelope.
struct peak_detector {
  double* env;  // one envelope per detection channel
  long n;       // entries of env
};

// Moves the gain toward the target of the static curve, by one-pole steps or
// linear ramps, in the behaviour of the stage's mode.
struct gain_smoother {
  double level;        // detected level of the sample (first-channel loops: the envelope)
  double last_target;  // target of the ramp in progress, or the gain of the last one-pole step
  double gain;         // current gain
  int32_t ramp1_count, ramp2_count;  // samples done in each ramp slot
  double ramp1_step, ramp2_step;     // gain step of each slot
  // The length each slot's ramp was started with. A length that changes while
  // a ramp runs (new attack, release or mode) restarts the ramp from the
  // current gain, so that it never leaves the stretch between start and target.
  double ramp1_len, ramp2_len;
  // The side (1: attack) that started each slot's ramp. A mode change can hand
  // a slot to the other side (mode 1 to 3 moves the attack from slot 2 to
  // slot 1); a ramp of the other side is never continued, even toward the
  // same target and with the same length.
  char ramp1_side, ramp2_side;
};

// A per-channel stage that holds the wet signal below −0.5 dBFS.
struct safety_limiter {
  double* env;   // output follower per channel
  double* gain;  // safety gain per channel
  long n;
};

// Per-channel delay lines read a fixed distance behind the write position.
// A line is one host vector long, so that with vectors of that length the
// first `distance` outputs of a vector come from the tail of the previous one.
// The write position runs on across vectors: vectors of another length, or a
// vector size below the distance, keep the delay and stay inside the lines.
struct lookahead_delay {
  double** lines;   // nlines lines of `length` samples
  long nlines;
  long length;
  long read_start;  // read offset behind the write position, as a position in the line
  long write_idx;   // where the next sample goes; the read position follows from it
};

// The rise of the detector: env = v + (d·num)/den on a rising input.
struct detector_rise {
  double num, den;
};
inline constexpr detector_rise rise_compressor{3.0, 5.0};  // closes 2/5 of the gap per sample
inline constexpr detector_rise rise_limiter{1.0, 3.0};     // closes 2/3: v + d/3 (d·1 is d)

inline constexpr double kSafetyCeiling = 0.9440608762859234;  // −0.5 dBFS
inline constexpr double kSafetyRecover = 0.992395437262357;

// The length of a lookahead line for a host vector size and read distance.
// `ahead`: how many samples a chain writes into the line before it reads the
// first of them (the engines fill a chunk at a time), which the line must
// hold on top of the distance.
long lookahead_length(long blksize, long distance, long ahead = 0);

// The longest chunk the dynamics engines put into a line before reading it.
inline constexpr long kLineAhead = 64;

// DSP start, one step per block. Each releases what the block held and
// allocates it anew, zeroed; on a failed allocation it holds nothing (count
// 0) and returns false. A composition that cannot have all its blocks
// releases them all: its perform loop then writes silence.
bool peak_detector_alloc(peak_detector* det, long n);
bool lookahead_alloc(lookahead_delay* line, long nlines, long blksize, long distance, long ahead = 0);
bool safety_alloc(safety_limiter* safety, long n);
// The gain state at DSP start (and creation): no ramp, no level, the gain at
// start_gain. The ramp steps are kept.
void gain_smoother_reset(gain_smoother* gs, double start_gain);

void peak_detector_free(peak_detector* det);
void lookahead_free(lookahead_delay* line);
void safety_free(safety_limiter* safety);

// ---------------------------------------------------------------- steps

// One output-smoothing pair.
TAVIK_STEP double smooth_step(double smoothed, double target, double coef) { return (smoothed - target) * coef + target; }

// The magnitude that a follower takes of a sample: a non-finite sample counts
// as 0. An infinity or a not-a-number would otherwise stay in the envelope
// until the once-per-vector recovery, and a level that is not a number reads
// as silence to every curve, which raises the gain. One compare and blend;
// every finite sample keeps its bits.
template <class V>
TAVIK_STEP V finite_magnitude(V x) {
  const V v = magnitude(x);
  if constexpr (std::is_same_v<V, double>) return v < HUGE_VAL ? v : 0.0;
  else return v < HUGE_VAL ? v : splat<V>(0.0);
}

// One detector channel (or pair) on the input sample x; returns the new envelope.
template <class V>
TAVIK_STEP V detector_step(V env, V x, detector_rise rise) {
  const V v = finite_magnitude(x);
  const V d = env - v;
  const auto rising = d <= 0.0;
  if constexpr (std::is_same_v<V, double>) {
    // One channel: the envelope's chain through the division is the loop's
    // critical path. Both quotients start at once and the pick comes after,
    // off that path; a second division is cheap beside the latency.
    const double up = (d * rise.num) / rise.den, down = (d * 3358.0) / 3360.0;
    return v + (rising ? up : down);
  } else {
    // Lanes: divisions are the scarce unit. Rise or fall flips with the
    // waveform: pick the factor, not a branch.
    const V num = rising ? splat<V>(rise.num) : splat<V>(3358.0);
    const V den = rising ? splat<V>(rise.den) : splat<V>(3360.0);
    return v + (d * num) / den;
  }
}

// The gains of one sample, shared by every channel, as the output forms read them.
struct sample_gains {
  double gain, autogain, wet, dry, postgain;
  bool bypass;
};

// Which direction of the gain is the attack side of a stage.
enum class attack_side { gain_falling, gain_rising };

// The coefficients of the gain smoother, read once per vector from the section.
struct smoother_coefs {
  char mode;
  double attack_coef, attack_inv, release_coef, release_inv;
};

TAVIK_STEP void ramp_step(gain_smoother& g, int32_t& count, double& step, double& len, char& side, char s,
                          double N, double f, double d, double gt) {
  if (g.last_target != gt || len != N || side != s) {
    step = f * d;
    count = 0;
    len = N;
    side = s;
  }
  g.last_target = gt;
  const double k = N - 1.0 - count;
  g.gain = k > 0 ? k * step + gt : gt;
  if (N > count) ++count;
}

TAVIK_STEP void onepole_step(gain_smoother& g, double a, double d, double gt) {
  g.gain = gt + a * d;
  g.last_target = g.gain;
}

// One sample of the gain smoother toward the target gt.
template <attack_side Side>
TAVIK_STEP void smoother_step(gain_smoother& g, const smoother_coefs& c, double gt) {
  const double d = g.gain - gt;
  if (d == 0) return;
  const bool attack = Side == attack_side::gain_falling ? d > 0 : d < 0;
  switch (c.mode) {
    case 0:
      if (attack) onepole_step(g, c.attack_coef, d, gt);
      else ramp_step(g, g.ramp1_count, g.ramp1_step, g.ramp1_len, g.ramp1_side, 0, c.release_coef, c.release_inv, d, gt);
      break;
    case 1:
      if (attack) ramp_step(g, g.ramp2_count, g.ramp2_step, g.ramp2_len, g.ramp2_side, 1, c.attack_coef, c.attack_inv, d, gt);
      else ramp_step(g, g.ramp1_count, g.ramp1_step, g.ramp1_len, g.ramp1_side, 0, c.release_coef, c.release_inv, d, gt);
      break;
    case 2:
      onepole_step(g, attack ? c.attack_coef : c.release_coef, d, gt);
      break;
    default:
      if (attack) ramp_step(g, g.ramp1_count, g.ramp1_step, g.ramp1_len, g.ramp1_side, 1, c.attack_coef, c.attack_inv, d, gt);
      else onepole_step(g, c.release_coef, d, gt);
      break;
  }
}

// The ceiling gain of the safety stage for its follower's value.
TAVIK_STEP double ceiling_gain(double env) { return env > kSafetyCeiling ? kSafetyCeiling / env : 1.0; }

template <class V>
TAVIK_STEP V ceiling_gain(V env) {
  const auto above = env > kSafetyCeiling;
  // Above the ceiling is rare and lasts: one test for all lanes, which
  // predicts, and the division only then.
  if (!any_lane(above)) return splat<V>(1.0);
  return above ? kSafetyCeiling / env : splat<V>(1.0);
}

// One safety stage (channel or pair) on the wet sample y; returns the safety
// gain to apply. A non-finite y counts as 0: its follower would read as below
// the ceiling and leave the wet path unguarded until the vector ends.
//
// Only a follower above the ceiling reaches the output, and one at or below
// it never needs its own bits: a rising input replaces it whole, and a decay
// from there stays there. So while every lane is at or below the ceiling the
// follower takes the magnitude and skips its division, off the loop's chain;
// whenever it is above, it holds the same bits as the full follower.
template <class V>
TAVIK_STEP V safety_step(V& env, V& gain, V y) {
  const V e = finite_magnitude(y);
  bool above;
  if constexpr (std::is_same_v<V, double>) above = env > kSafetyCeiling;
  else above = any_lane(env > kSafetyCeiling);
  if (above) {
    const V d = env - e;
    env = d < 0.0 ? e : e + (d * 3358.0) / 3360.0;
  } else {
    env = e;
  }
  const V lt = ceiling_gain(env);
  gain = gain > lt ? lt : lt + kSafetyRecover * (gain - lt);
  return gain;
}
