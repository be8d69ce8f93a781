#include "gates/egate_family.h"

#include <cmath>

#include "dynamics/blocks/law_math.h"

void egate_free(egate_object* x) {
  view_meter_free(&x->view, &x->ob.z_ob);
  z_dsp_free(&x->ob);
  dump_tables_free(&x->dump);
  peak_detector_free(&x->det);
}

namespace {

void egate_minima(egate_object* x, t_class* c, double attack_max) {
  x->attack_min = 2000.0 / x->sr;
  x->es.rise_time = law_at_least(x->es.rise_time, x->attack_min);
  dyn_attr_clip(c, "attack", x->attack_min, attack_max);
  x->release_min = 2000.0 / x->sr;
  x->es.fall_time = law_at_least(x->es.fall_time, x->release_min);
  dyn_attr_clip(c, "release", x->release_min, kGateReleaseMax);
}

}  // namespace

void egate_init(egate_object* x, t_class* c) {
  view_meter_new(&x->view, &x->ob.z_ob);
  x->sr = 48000.0;
  x->os.wet = 1.0;
  x->os.mix = 100.0;
  x->os.dry = 0.0;
  x->key = x->bypass = x->hoa = 0;
  exp_section& s = x->es;
  s.thresh = -20.0;
  s.ratio_inv = s.ratio = 1.0;
  s.att = -50.0;
  s.att_lin = std::pow(10.0, -2.5);
  // The ratio law runs before the times are known: its fall side divides by a
  // zero length here, which the fall law below overwrites before any perform.
  exp_seuil(&s, egate_env(x), -20.0);
  exp_ratio(&s, egate_env(x), 1.0);
  s.hs.hold = 10.0;
  s.user_attack = 5.0;
  s.user_release = 230.0;
  egate_minima(x, c, kEgateAttackMax);
  x->view.meter_count = 0;
  exp_attack(&s, egate_env(x), s.user_attack);
  exp_hold(&s, egate_env(x), s.hs.hold);
  exp_release(&s, egate_env(x), s.user_release);
  gain_smoother_reset(&x->gs, 0.0);
  x->os.postgain_lin = 1.0;
  gate_sym_meter = gensym("meter");
}

void egate_rate(egate_object* x, t_class* c, double sr, double attack_max, bool meter_over_thousand) {
  gain_smoother_reset(&x->gs, 0.0);
  x->sr = sr;
  egate_minima(x, c, attack_max);
  view_meter_period(&x->view, sr, meter_over_thousand);
  const double n = 10.0 * sr * 0.001;
  x->os.smooth_coef = (n - 2.0) / n;
  exp_section_dsp(&x->es, egate_env(x));
}
