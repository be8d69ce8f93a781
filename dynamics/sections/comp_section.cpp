// The laws are written in the order of operations they must keep: every
// product and sum is evaluated as written, so the results agree to the last
// bit wherever a value is published.
#include "dynamics/sections/comp_section.h"
#include "dynamics/blocks/law_math.h"
#include "dynamics/sections/stage_minima.h"

#include <cmath>

namespace {

double ramp_samples(const comp_section* s, double ms, double sr) {
  return s->ms == ms_rule::over_thousand ? ms * sr / 1000.0 : ms * sr * 0.001;
}

void threshold_law(comp_section* s, double t) {
  s->thresh = t;
  const double T = t + law_clip(s->ratio * 0.5 - 0.5, 0.0, 1.0) * law_clip(0.6 * t, -3.6, 0.0);
  s->thresh_eff = T;
  const double K = law_clip(-0.4166666666666667 * T, 0.0, 5.0);
  s->knee = K;
  s->knee_hi = std::pow(10.0, (T + K) * 0.05);
  s->knee_lo_db = T - K;
  s->knee_lo = std::pow(10.0, s->knee_lo_db * 0.05);
  s->time_scale = -0.030851064 * T + 2.787446809;
  s->gain_above = std::pow(10.0, (1.0 - s->ratio_inv) * 0.05 * T);
  s->gain_knee = std::pow(10.0, (1.0 - s->ratio_inv) * 0.025 * s->knee_lo_db);
}

}  // namespace

void comp_autogain(comp_section* s) {
  const double T = s->thresh_eff;
  const double c1 = law_clip(-0.125 * T, 0.0, 1.0);
  const double c2 = law_clip(0.1 * s->attack, 0.0, 1.0);
  const double c3 = law_clip(-0.8888888888888888 * s->ratio + 0.8888888888888888, -8.0, 0.0);
  const double c = c1 * (c2 * c3);
  s->autogain = std::pow(10.0, (T - c) * (1.0 - s->ratio_inv) * -0.05);
  s->autogain_target = s->auto_on ? double(s->autogain) : 1.0;
}

void comp_autoswitch(comp_section* s, const long* v) {
  if (v) s->auto_on = static_cast<char>(*v);
  s->autogain_target = s->auto_on ? double(s->autogain) : 1.0;
}

void comp_seuil(comp_section* s, double t) {
  // A not-a-number would pass into the gain compensation, whose smoothed
  // value never forgets it.
  if (std::isnan(t)) return;
  threshold_law(s, t);
  comp_autogain(s);
}

void comp_ratio(comp_section* s, double r) {
  // The attribute's clip keeps numbers at 1 or more; a symbol reads as 0 and
  // a not-a-number passes the clip. Neither is a ratio.
  if (!(r > 0)) return;
  s->ratio = r;
  s->ratio_inv = 1.0 / r;
  s->slope = s->ratio_inv + -1.0;
  s->slope_knee = s->slope * 0.5;
  comp_seuil(s, s->thresh);
  comp_autogain(s);
}

void comp_attack(comp_section* s, double sr, double a) {
  if (std::isnan(a)) return;  // as the threshold: it enters the gain compensation
  s->attack = law_at_least(a, s->attack_min);
  if (s->mode == 0 || s->mode == 2) {
    // The one-pole time uses the value as given, not the raised one.
    const double n = law_at_least(a * sr / (s->time_scale * 1000.0), 2.0);
    s->attack_inv = 1.0 / n;
    s->attack_coef = (n - 2.0) / n;
  } else {
    const double N = ramp_samples(s, law_at_least(a, s->attack_min), sr);
    s->attack_coef = N;
    s->attack_inv = 1.0 / N;
  }
  comp_autogain(s);
}

void comp_release(comp_section* s, double sr, double r) {
  if (std::isnan(r)) return;
  s->release = law_at_least(r, s->release_min);
  if (s->mode == 2 || s->mode == 3) {
    const double n = law_at_least(sr * r / (s->time_scale * 1000.0), 2.0);
    s->release_inv = 1.0 / n;
    s->release_coef = (n - 2.0) / n;
  } else {
    // A release ramp is never shorter than 1 ms.
    const double N = s->ms == ms_rule::over_thousand ? law_at_least(r, 1.0) * sr / 1000.0
                                                     : sr * law_at_least(r, 1.0) * 0.001;
    s->release_coef = N;
    s->release_inv = 1.0 / N;
  }
}

void comp_mode(comp_section* s, double sr, long m) {
  s->mode = static_cast<char>(m < 0 ? 0 : m > 3 ? 3 : m);
  comp_attack(s, sr, s->attack);
  comp_release(s, sr, s->release);
}

void comp_alpha(comp_section* s, double k, double edge) {
  s->knee = k >= 0 ? k : 0.0;
  s->knee_lo_db = s->thresh_eff - edge - s->knee;
  s->knee_lo = std::pow(10.0, s->knee_lo_db * 0.05);
}

void comp_postgain(output_smoothing* o, double v) {
  if (std::isnan(v)) return;
  if (v < -40.0) {
    o->postgain = -40.0;
    o->postgain_lin = 0.01;
  } else if (v > 40.0) {
    o->postgain = 40.0;
    o->postgain_lin = 100.0;
  } else {
    o->postgain = v;
    o->postgain_lin = std::pow(10.0, 0.05 * v);
  }
}

void comp_mix(output_smoothing* o, double m) {
  // A not-a-number would stay in the smoothed gains for good.
  if (std::isnan(m)) return;
  o->mix = law_clip(m, 0.0, 100.0);
  const dry_wet g = dry_wet_law(o->mix);
  o->wet = g.wet;
  o->dry = g.dry;
}

void output_smoothing_dsp(output_smoothing* o, double sr) {
  const double n = sr * 10.0 * 0.001;
  o->smooth_coef = (n - 2.0) / n;
}

namespace {

void section_new_start(comp_section* s, double sr) {
  s->thresh = 0.0;
  threshold_law(s, 0.0);
  comp_autogain(s);
  s->attack = 0.0;
  comp_attack(s, sr, 0.0);
  raise_to_minima(sr, s->attack_min, s->attack, s->release_min, s->release);
  s->release = law_at_least(230.0, s->release_min);
  comp_release(s, sr, 230.0);
}

}  // namespace

void comp_section_new(comp_section* s, double sr) {
  section_new_start(s, sr);
  s->ratio_inv = s->ratio = 1.0;
  s->slope_knee = s->slope = 0.0;
  comp_seuil(s, s->thresh);
  s->auto_on = 0;
  s->autogain_target = 1.0;
}

void comp_section_new_fixed(comp_section* s, double sr, double ratio_inv, double ratio, double slope_knee,
                            double slope) {
  section_new_start(s, sr);
  s->ratio_inv = ratio_inv;
  s->ratio = ratio;
  s->slope_knee = slope_knee;
  s->slope = slope;
  comp_seuil(s, s->thresh);
  s->auto_on = 0;
  s->autogain_target = 1.0;
}

void comp_section_dsp(comp_section* s, double sr) {
  raise_to_minima(sr, s->attack_min, s->attack, s->release_min, s->release);
  comp_attack(s, sr, s->attack);
  comp_release(s, sr, s->release);
}
