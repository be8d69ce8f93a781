// The compressor section: the parameters of one soft-knee downward compressor
// stage and the laws that turn them into what the perform loop reads per sample.
// Every compressor-type stage of the package (compressors, limiters, the
// compression stages of the expander-compressors and the leveler) holds one.
//
// The laws run where a parameter changes (constructor, DSP start, setters);
// the perform loop only reads their results. Times are in ms, levels and gains
// linear (1.0 = 0 dBFS) unless the name ends in _db.
#pragma once

#include <cstdint>

#include "dynamics/blocks/handover.h"

// How a time in ms becomes a ramp length in samples: ms·sr·0.001 in most
// externals, ms·sr/1000 in mcs.ky.komp~. The two differ in the last bit for
// some lengths, which can move the last step of a ramp.
enum class ms_rule : char { times_milli = 0, over_thousand = 1 };

struct comp_section {
  relaxed<double> thresh;        // dB, as the user set it
  relaxed<double> thresh_eff;    // dB, effective threshold T
  relaxed<double> knee_hi;       // 10^((T + K)/20)
  relaxed<double> knee_lo_db;    // T − K
  relaxed<double> knee_lo;       // 10^((T − K)/20)
  relaxed<double> attack;        // ms, never below attack_min
  relaxed<double> release;       // ms, never below release_min
  relaxed<double> attack_min;    // ms, 2000/sr: two samples
  relaxed<double> release_min;   // ms, 2000/sr
  relaxed<double> attack_coef;   // one-pole coefficient (modes 0, 2) or ramp length in samples (1, 3)
  relaxed<double> release_coef;  // one-pole coefficient (modes 2, 3) or ramp length in samples (0, 1)
  relaxed<double> attack_inv;    // 1/n or 1/N of attack_coef
  relaxed<double> release_inv;   // 1/n or 1/N of release_coef
  relaxed<double> ratio_inv;     // 1/R
  relaxed<double> ratio;         // R
  relaxed<double> slope_knee;    // (1/R − 1)/2, exponent inside the knee
  relaxed<double> slope;         // 1/R − 1, exponent above the knee
  relaxed<double> gain_above;    // 10^((1 − 1/R)·T/20)
  relaxed<double> gain_knee;     // 10^((1 − 1/R)·(T − K)/40)
  relaxed<char> auto_on;         // the "auto" switch (gain compensation)
  relaxed<double> autogain;      // gain compensation
  relaxed<double> autogain_target;  // autogain while the switch is on, else 1.0
  relaxed<double> knee;          // dB, knee half-width K
  relaxed<double> time_scale;    // S, divisor of the one-pole times
  relaxed<char> mode;            // 0 basic, 1 smooth, 2 hard, 3 smooth hard
  ms_rule ms;           // ramp-length rule of the owner
};

// Post gain, dry/wet mix and the smoothed values the perform loop follows.
struct output_smoothing {
  relaxed<double> postgain_lin;  // target, linear
  double postgain_s;    // smoothed
  relaxed<double> postgain;      // dB, the "postgain" attribute
  double autogain_s;    // smoothed gain compensation (target: comp_section::autogain_target)
  relaxed<double> mix;           // percent, the "mix" attribute
  relaxed<double> dry;           // target
  double dry_s;
  relaxed<double> wet;           // target
  double wet_s;
  double smooth_coef;   // (n − 2)/n for n = 10 ms in samples, set at DSP start
};

// The threshold, attack and release laws change nothing for a value that is
// not a number.
// Threshold law, then the gain-compensation law.
void comp_seuil(comp_section* s, double t);
// Ratio law: R and its exponents, the threshold law on the stored threshold,
// then the gain-compensation law. A ratio that is not above 0 changes nothing.
void comp_ratio(comp_section* s, double r);
// Attack law at sample rate sr, then the gain-compensation law.
void comp_attack(comp_section* s, double sr, double a);
// Release law at sample rate sr.
void comp_release(comp_section* s, double sr, double r);
// Mode law: clamps to 0..3, then the attack and release laws on the stored times.
void comp_mode(comp_section* s, double sr, long m);
// Gain-compensation law alone.
void comp_autogain(comp_section* s);
// The "auto" switch: stores *v when a value came (low 8 bits), then, with or
// without one, sets autogain_target from the switch without recomputing autogain.
void comp_autoswitch(comp_section* s, const long* v);
// Knee half-width k dB (0 when negative or not a number); the lower edge
// moves to T − edge − K, the upper edge and the curve gains stay. The
// compressors' edge is 0.5 dB, the limiters' 0.
void comp_alpha(comp_section* s, double k, double edge = 0.5);

// Post-gain law: clamps to −40..40 dB; a value that is not a number changes nothing.
void comp_postgain(output_smoothing* o, double v);
// Dry/wet law: raised-cosine crossfade for a mix of m percent, clamped to
// 0..100; a value that is not a number changes nothing.
void comp_mix(output_smoothing* o, double m);
// DSP start: the smoothing coefficient for 10 ms at sample rate sr.
void output_smoothing_dsp(output_smoothing* o, double sr);

// Creation of the section at sample rate sr, in the constructors' order:
// threshold 0, attack 0, the minima, release 230 ms, ratio 1 (or, with
// fixed_ratio, the stored exponents of a fixed-ratio owner), and the switch off.
// The owner declares its attack and release clip ranges from the minima.
void comp_section_new(comp_section* s, double sr);
// The same for an owner whose ratio is fixed (limiters: R = 100), whose
// constructor stores R and its exponents instead of running the ratio law.
void comp_section_new_fixed(comp_section* s, double sr, double ratio_inv, double ratio, double slope_knee,
                            double slope);
// DSP start: the minima for the new rate, the times raised to them, then the
// attack and release laws again. The owner re-declares its clip ranges.
void comp_section_dsp(comp_section* s, double sr);

// The static curve: the target gain for a detected level p ≥ 0.
inline double comp_curve(const comp_section* s, double p);

// ----------------------------------------------------------------------------

#include <cmath>

inline double comp_curve(const comp_section* s, double p) {
  if (p < s->knee_lo) return 1.0;
  if (p < s->knee_hi) return std::pow(p, s->slope_knee) * s->gain_knee;
  return std::pow(p, s->slope) * s->gain_above;
}
