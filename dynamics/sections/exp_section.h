// The expander section: the gain law of every expander stage (the
// expander-compressors' first stage, the leveler's low stage, the
// expander-gates) and the hold that the gates share.
//
// Below the threshold the gain moves by (1/r − 1) dB per dB of level under
// it (downward for r < 1, upward for r > 1), down to a floor `att` dB under
// the threshold's output level; above the knee the target is 1, and a level
// over the knee holds it at 1 for `hold` ms. The rise of the gain is the
// stage's attack side; above ratio 1 the attack time drives the fall side and
// the release time the rise side.
//
// These are not the compressor's laws: the rise one-pole has no time scale,
// the fall one-pole divides by a time scale that only the rise side refreshes,
// and the fall ramp has no minimum. Every formula keeps its written order of
// operations, so the coefficients agree to the last bit.
//
// Times in ms, levels and gains linear unless the name ends in _db.
#pragma once

#include <atomic>
#include <cmath>

#include "dynamics/blocks/gain_terms.h"
#include "dynamics/blocks/handover.h"
#include "dynamics/blocks/lanes.h"
#include "dynamics/blocks/signal_blocks.h"
#include "host/ext.h"

// The hold: counted down by the perform routine, cut by the hold law. The
// count and the length are read and written on two threads, through
// exp_hold_len() and exp_hold_count_*.
struct hold_state {
  relaxed<double> hold;          // ms, 0 .. 5000
  relaxed<double> hold_samples;  // the value given × sr / 1000
  relaxed<long> hold_len;        // hold_samples truncated
  relaxed<long> hold_count;      // samples of hold left
};

// The fields of an expander stage. Its ramp slots live in the stage's
// gain_smoother, which the owner keeps just before the section.
struct exp_section {
  relaxed<double> thresh;        // dB, clipped to the owner's range
  relaxed<double> knee_hi;       // 10^((thresh + knee)·0.05)
  relaxed<double> knee_lo_db;    // thresh − knee
  relaxed<double> knee_lo;
  relaxed<double> knee;          // dB, knee half-width
  relaxed<double> floor_db;      // thresh − a, a = −ratio·att
  relaxed<double> floor_lin;
  relaxed<double> rise_time;     // ms, the gain-rising side
  relaxed<double> fall_time;     // ms, the gain-falling side, never below release_min
  relaxed<double> attack_coef;   // rise side: one-pole (modes 0, 2) or ramp length (1, 3)
  relaxed<double> release_coef;  // fall side: ramp length (modes 0, 1) or one-pole (others)
  relaxed<double> user_attack;   // ms, the attack attribute as given
  relaxed<double> user_release;  // ms, the release attribute as given
  relaxed<double> attack_inv;
  relaxed<double> release_inv;
  relaxed<double> ratio_inv;
  relaxed<double> ratio;
  relaxed<double> slope;         // 1/r − 1, below the knee
  relaxed<double> slope_knee;    // slope·0.5, inside the knee
  relaxed<double> gain_knee;
  relaxed<double> gain_below;
  relaxed<double> floor_gain;    // the gain at and below the floor
  relaxed<double> time_scale;    // S of the fall one-pole, as the rise side last refreshed it
  relaxed<double> att;           // dB, floor attenuation, −60 .. 0
  relaxed<double> att_lin;
  hold_state hs;
  relaxed<signed char> mode;     // 0 basic, 1 smooth, 2 hard, 3 smooth hard; stored as given
};

// The values that vary with the owner of a section.
struct exp_values {
  double thresh_lo, thresh_hi;  // a threshold that is not a number takes thresh_lo
  double ratio_lo, ratio_hi;    // a ratio that is not a number takes ratio_lo
  bool lists;                   // the threshold law sends "inFloor", "outFloor", "Att/Gain"
};
// The expander-compressors' (and the expander-gates').
inline constexpr exp_values exp_values_ecomp = {
    .thresh_lo = -60.0, .thresh_hi = 0.0, .ratio_lo = 0.01, .ratio_hi = 3.0, .lists = true};
inline constexpr exp_values exp_values_leveler = {
    .thresh_lo = -110.0, .thresh_hi = 0.0, .ratio_lo = 1.0, .ratio_hi = 10.0, .lists = false};

// What the laws read of the owner.
struct exp_env {
  double sr;
  double attack_min, release_min;  // ms, 2000/sr
  t_outlet* out;                   // where the curve lists go (values.lists)
  const exp_values* values;
};

// The laws. The threshold and ratio laws take a not-a-number as their lower
// bound; the others change nothing for it.
void exp_seuil(exp_section* s, const exp_env& e, double t);
void exp_ratio(exp_section* s, const exp_env& e, double r);
void exp_attenuation(exp_section* s, const exp_env& e, double v);
void exp_hold(exp_section* s, const exp_env& e, double v);
void exp_attack(exp_section* s, const exp_env& e, double t);   // the rise side
void exp_release(exp_section* s, const exp_env& e, double t);  // the fall side
void exp_mode(exp_section* s, const exp_env& e, long m);
// The attack and release attributes: store the value, then drive the side the
// ratio binds it to.
void exp_user_attack(exp_section* s, const exp_env& e, double v);
void exp_user_release(exp_section* s, const exp_env& e, double v);

// Creation, after the owner has set attack_min and release_min: the creation
// values, then the threshold, ratio, rise, hold and fall laws (the lists go
// out twice).
void exp_section_new(exp_section* s, const exp_env& e);
// DSP start, after the owner has set the new minima: the times raised to
// them, then the hold, rise and fall laws. The curve and a running hold stay.
void exp_section_dsp(exp_section* s, const exp_env& e);

// The middle form's smoothed pair, beside the output smoothing.
struct middle_smoothing {
  relaxed<double> dry;  // target
  double dry_s;         // smoothed value
  relaxed<double> wet;
  double wet_s;
};

// The expander dry/wet of an owner: emix percent, raised-cosine targets.
void exp_mix(relaxed<double>* emix, middle_smoothing* m, double v);

// ---------------------------------------------------------------- hold

// The hold law of every owner of a hold (the expander section, the gates):
// the time clipped to 0..5000 ms, the samples from the value as given, and a
// running hold cut to the new length. A value that is not a number changes
// nothing: its conversion to a count would be undefined.
void hold_law(hold_state* h, double sr, double v);

inline long hold_len_load(const hold_state& h) { return h.hold_len; }
inline long hold_count_load(const hold_state& h) { return h.hold_count; }
inline void hold_count_store(hold_state& h, long v) { h.hold_count = v; }

inline long exp_hold_len(const exp_section& s) { return hold_len_load(s.hs); }
inline long exp_hold_count_load(const exp_section& s) { return hold_count_load(s.hs); }
inline void exp_hold_count_store(exp_section& s, long v) { hold_count_store(s.hs, v); }

// ---------------------------------------------------------------- per sample

// The static curve and the hold length, read once per vector.
struct exp_curve {
  double knee_hi, knee_lo, floor_lin, slope, slope_knee, gain_knee, gain_below, floor_gain;
  long hold_len;
};

inline exp_curve exp_curve_of(const exp_section& s) {
  return {s.knee_hi, s.knee_lo, s.floor_lin, s.slope, s.slope_knee, s.gain_knee, s.gain_below, s.floor_gain,
          exp_hold_len(s)};
}

// The target gain for the level L, with the hold counted in `count`, as a
// term. The count is a copy that may predate a cut of the hold: it is clamped
// to the length first, so that a shorter hold always ends the running one.
TAVIK_STEP gain_term exp_term(const exp_curve& k, long& count, double L) {
  if (count > k.hold_len) count = k.hold_len;
  if (count != 0) {
    --count;
    return {1.0};
  }
  if (L > k.knee_hi) {
    count = k.hold_len;
    return {1.0};
  }
  if (L > k.knee_lo) return {k.gain_knee, true, k.slope_knee};
  if (L > k.floor_lin) return {k.gain_below, true, k.slope};
  return {k.floor_gain};  // also a level that is not a number
}

TAVIK_STEP double exp_target(const exp_curve& k, long& count, double L) { return gain_of(exp_term(k, count, L), L); }
