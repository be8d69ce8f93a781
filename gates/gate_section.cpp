// The laws keep the written order of operations: a·b·c is (a·b)·c, v·sr/1000
// multiplies first, and 10^x is pow(10, x).
#include "gates/gate_section.h"
#include "dynamics/blocks/law_math.h"
#include "dynamics/sections/stage_minima.h"

#include <cmath>

namespace {

// A one-pole side: n = max(2, v·sr/(S·1000)).
void onepole(double v, double sr, double S, relaxed<double>* coef, relaxed<double>* inv) {
  // Worked: 5 ms at 48 kHz with S = 4.638510649 gives n ≈ 51.74, coef ≈ 0.961 and inv ≈ 0.0193;
  // any n under 2 becomes 2, which makes coef 0.
  const double n = law_at_least(v * sr / (S * 1000.0), 2.0);
  *coef = (n - 2.0) / n;
  *inv = 1.0 / n;
}

// A ramp side: never shorter than 1 ms.
void ramp(double v, double sr, relaxed<double>* coef, relaxed<double>* inv) {
  // Times under 1 ms count as 1 ms: 230 ms at 48 kHz gives N = 11040 samples, and 0.2 ms gives 48.
  const double N = law_at_least(v, 1.0) * sr / 1000.0;
  *coef = N;
  *inv = 1.0 / N;
}

void attack_coefs(gate_section* s, double sr) {
  if (s->mode == 0 || s->mode == 2) onepole(s->attack, sr, s->time_scale, &s->attack_coef, &s->attack_inv);
  else ramp(s->attack, sr, &s->attack_coef, &s->attack_inv);
}

void release_coefs(gate_section* s, double sr) {
  if (s->mode == 2 || s->mode == 3) onepole(s->release, sr, s->time_scale, &s->release_coef, &s->release_inv);
  else ramp(s->release, sr, &s->release_coef, &s->release_inv);
}

}  // namespace

void gate_seuil(gate_section* s, double t) {
  // The scale would carry a not-a-number into the next coefficients.
  if (std::isnan(t)) t = -99.0;
  // The scale falls linearly as t rises: −60 gives 4.6385, −99 gives 5.8417 and 0 gives 2.7874.
  s->time_scale = -0.030851064 * t + 2.787446809;
  s->thresh = law_clip(t, -99.0, 0.0);
  // At −60 dB this is 10^−3.075 ≈ 0.00084, the same value creation writes as a literal.
  s->thresh_lin = std::pow(10.0, (s->thresh - 1.5) * 0.05);
}

void gate_attenuation(gate_section* s, double v) {
  if (std::isnan(v)) return;
  s->att = law_clip(v, -99.0, 0.0);
  s->att_lin = std::pow(10.0, s->att * 0.05);
}

void gate_attack(gate_section* s, double sr, double v) {
  if (std::isnan(v)) return;
  s->attack = v;
  attack_coefs(s, sr);
}

void gate_release(gate_section* s, double sr, double v) {
  if (std::isnan(v)) return;
  s->release = v;
  release_coefs(s, sr);
}

void gate_mode(gate_section* s, double sr, long m) {
  // The clamp turns −1 into 0 and 7 into 3. Both sides are recomputed because the mode decides
  // whether each one is a one-pole or a ramp.
  s->mode = static_cast<char>(m < 0 ? 0 : m > 3 ? 3 : m);
  attack_coefs(s, sr);
  release_coefs(s, sr);
}

void gate_lpfilter(gate_section* s, double sr, double f) {
  const double pi = 3.141592653589793;
  s->lp_freq = f;
  // Equals 1 − sin(2πf/sr): 400 Hz at 48 kHz gives about 0.948, so each sample env_lp keeps about
  // 95% of its distance from the level.
  s->lp_coef = 1.0 + std::sin(-pi / (0.5 * sr) * f);
}

void gate_hold(gate_section* s, double sr, double v) { hold_law(&s->hs, sr, v); }

void gate_section_new(gate_section* s, double sr) {
  s->mode = 0;
  s->att_lin = 0.001;
  s->time_scale = 4.638510649;
  s->att = -60.0;
  s->thresh = -60.0;
  s->thresh_lin = std::pow(10.0, -3.075);
  s->attack = 5.0;
  s->release = 230.0;
  // Mode 0 was set just above, so the attack comes out one-pole and the release a ramp, both using
  // the literal scale.
  gate_attack(s, sr, 5.0);
  gate_hold(s, sr, 10.0);
  gate_release(s, sr, 230.0);
  raise_to_minima(sr, s->attack_min, s->attack, s->release_min, s->release);
  // A zero count means no hold is running, so the first target compares the level.
  hold_count_store(s->hs, 0);
  gate_lpfilter(s, sr, 400.0);
}

void gate_section_dsp(gate_section* s, double sr) {
  // The minima come first, so the laws below compute coefficients from the raised times at the new
  // rate.
  raise_to_minima(sr, s->attack_min, s->attack, s->release_min, s->release);
  gate_lpfilter(s, sr, s->lp_freq);
  gate_attack(s, sr, s->attack);
  gate_hold(s, sr, s->hs.hold);
  gate_release(s, sr, s->release);
}
