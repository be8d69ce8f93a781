// The laws keep the written order of operations: a·b·c is (a·b)·c, t·sr/1000
// multiplies first, and 10^x is pow(10, x).
#include "dynamics/sections/exp_section.h"
#include "dynamics/blocks/law_math.h"


namespace {

// A comparison clip, with the owner's rule for a value that is not a number.
double clip_or(double x, double lo, double hi) {
  if (std::isnan(x)) return lo;
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

void send_list(t_outlet* out, const char* name, double v) {
  t_atom a[2];
  atom_setsym(&a[0], gensym(name));
  atom_setfloat(&a[1], v);
  outlet_anything(out, gensym("list"), 2, a);
}

// The rise side's coefficients for time t in the stored mode; the mode byte
// read unsigned tells 0/2 (one-pole) from 1/3 (ramp), and any other value
// leaves them.
void rise_coefs(exp_section* s, const exp_env& e, double t) {
  const unsigned char m = static_cast<unsigned char>(s->mode);
  if ((m & ~2u) == 0) {
    s->time_scale = -0.030851064 * s->thresh + 2.787446809;
    const double n = law_at_least(t * e.sr / 1000.0, 2.0);
    s->attack_inv = 1.0 / n;
    s->attack_coef = (n - 2.0) / n;
  } else if ((m | 2u) == 3) {
    s->attack_coef = law_at_least(t, e.attack_min) * e.sr / 1000.0;
    s->attack_inv = 1.0 / s->attack_coef;
  }
}

}  // namespace

void exp_seuil(exp_section* s, const exp_env& e, double t) {
  const double a = -s->ratio * s->att;
  s->thresh = clip_or(t, e.values->thresh_lo, e.values->thresh_hi);
  double k = law_clip(6.0 * s->ratio - 0.6000000000000001, 0.0, 3.0);
  if (k + s->thresh >= 0) k = -s->thresh;  // the knee stays below 0 dBFS
  if (k >= a) k = a * 0.5;                  // and above the floor
  s->knee = k;
  s->knee_hi = std::pow(10.0, (k + s->thresh) * 0.05);
  s->knee_lo_db = s->thresh - k;
  s->knee_lo = std::pow(10.0, s->knee_lo_db * 0.05);
  s->floor_db = s->thresh - a;
  s->floor_lin = std::pow(10.0, s->floor_db * 0.05);
  const double b = 1.0 - s->ratio_inv;
  s->gain_knee = std::pow(10.0, (s->thresh + s->knee) * (0.025 * b));
  s->gain_below = std::pow(10.0, s->thresh * (0.05 * b));
  s->floor_gain = std::pow(10.0, (0.05 * b) * a);
  if (e.values->lists && e.out) {
    send_list(e.out, "inFloor", s->thresh - a);
    send_list(e.out, "outFloor", s->thresh + s->att);
    send_list(e.out, "Att/Gain", b * a);
  }
  // The time scale follows the threshold in modes 0 and 2; the fall side
  // keeps what it computed until its own law runs.
  rise_coefs(s, e, s->rise_time);
}

void exp_ratio(exp_section* s, const exp_env& e, double r) {
  s->ratio = clip_or(r, e.values->ratio_lo, e.values->ratio_hi);
  if (s->ratio <= 1) {
    s->rise_time = s->user_attack;
    exp_release(s, e, s->user_release);
  } else {
    // Upward: the gain falls when the signal rises, so the attack time
    // drives the falling side.
    exp_release(s, e, s->user_attack);
    s->rise_time = s->user_release;
  }
  s->ratio_inv = 1.0 / s->ratio;
  s->slope = s->ratio_inv - 1.0;
  s->slope_knee = s->slope * 0.5;
  exp_seuil(s, e, s->thresh);
}

void exp_attenuation(exp_section* s, const exp_env& e, double v) {
  // A comparison clip would pass a not-a-number into the floor and the lists.
  if (std::isnan(v)) return;
  s->att = law_clip(v, -60.0, 0.0);
  s->att_lin = std::pow(10.0, s->att * 0.05);
  exp_seuil(s, e, s->thresh);
}

void hold_law(hold_state* h, double sr, double v) {
  if (std::isnan(v)) return;
  h->hold = law_clip(v, 0.0, 5000.0);
  h->hold_samples = v * sr / 1000.0;
  const long len = static_cast<long>(h->hold_samples);
  h->hold_len = len;
  if (hold_count_load(*h) > len) hold_count_store(*h, len);
}

void exp_hold(exp_section* s, const exp_env& e, double v) { hold_law(&s->hs, e.sr, v); }

void exp_attack(exp_section* s, const exp_env& e, double t) {
  if (std::isnan(t)) return;
  s->rise_time = t;
  rise_coefs(s, e, t);
}

void exp_release(exp_section* s, const exp_env& e, double t) {
  if (std::isnan(t)) return;
  s->fall_time = law_at_least(t, e.release_min);
  // The smoother runs a one-pole on the fall side in every mode but 0 and 1
  // (it takes any other value for 3): a ramp length there would be a
  // coefficient far above 1.
  if (s->mode != 0 && s->mode != 1) {
    const double n = law_at_least(t * e.sr / (s->time_scale * 1000.0), 2.0);
    s->release_coef = (n - 2.0) / n;
    s->release_inv = 1.0 / n;
  } else {
    s->release_coef = t * e.sr / 1000.0;
    s->release_inv = 1.0 / s->release_coef;
  }
}

void exp_mode(exp_section* s, const exp_env& e, long m) {
  s->mode = static_cast<signed char>(m);
  if (s->ratio <= 1) {
    exp_attack(s, e, s->user_attack);
    exp_release(s, e, s->user_release);
  } else {
    exp_attack(s, e, s->user_release);
    exp_release(s, e, s->user_attack);
  }
}

void exp_user_attack(exp_section* s, const exp_env& e, double v) {
  if (std::isnan(v)) return;
  s->user_attack = v;
  if (s->ratio <= 1) exp_attack(s, e, v);
  else exp_release(s, e, v);
}

void exp_user_release(exp_section* s, const exp_env& e, double v) {
  if (std::isnan(v)) return;
  s->user_release = v;
  if (s->ratio > 1) exp_attack(s, e, v);
  else exp_release(s, e, v);
}

void exp_section_new(exp_section* s, const exp_env& e) {
  s->rise_time = law_at_least(s->rise_time, e.attack_min);
  s->fall_time = law_at_least(s->fall_time, e.release_min);
  s->thresh = -60.0;
  s->ratio_inv = s->ratio = 1.0;
  s->hs.hold = 10.0;
  s->user_attack = e.attack_min;
  s->user_release = 230.0;
  s->att = -50.0;
  s->att_lin = std::pow(10.0, -2.5);
  exp_seuil(s, e, -60.0);
  exp_ratio(s, e, 1.0);
  exp_attack(s, e, s->user_attack);
  exp_hold(s, e, s->hs.hold);
  exp_release(s, e, s->user_release);
}

void exp_section_dsp(exp_section* s, const exp_env& e) {
  s->rise_time = law_at_least(s->rise_time, e.attack_min);
  s->fall_time = law_at_least(s->fall_time, e.release_min);
  exp_hold(s, e, s->hs.hold);
  exp_attack(s, e, s->rise_time);
  exp_release(s, e, s->fall_time);
}

void exp_mix(relaxed<double>* emix, middle_smoothing* m, double v) {
  if (std::isnan(v)) return;  // the smoothed value would never forget it
  const double pi = 3.141592653589793;
  *emix = v;
  m->wet = 0.5 - 0.5 * std::cos(pi * v / 100.0);
  m->dry = 0.5 - 0.5 * std::cos(pi * (1.0 - v / 100.0));
}
