#include "gates/egate_family.h"

#include <cmath>

#include "dynamics/sections/stage_minima.h"
#include "gates/gate_chain.h"  // gate_sym_meter

namespace {

void egate_minima(egate_object* x, t_class* c, double attack_max) {
  raise_to_minima(x->sr, x->attack_min, x->es.rise_time, x->release_min, x->es.fall_time);
  dyn_attr_clip(c, "attack", x->attack_min, attack_max);
  dyn_attr_clip(c, "release", x->release_min, kGateReleaseMax);
}

}  // namespace

void egate_init(egate_object* x, t_class* c) {
  gate_head_new(x);
  exp_section& s = x->es;
  s.thresh = -20.0;
  s.ratio_inv = s.ratio = 1.0;
  s.att = -50.0;
  s.att_lin = std::pow(10.0, -2.5);
  // The ratio law runs before the times are known: its fall side divides by a
  // zero length here, which the fall law below overwrites before any perform.
  exp_seuil(&s, exp_env_of(x), -20.0);
  exp_ratio(&s, exp_env_of(x), 1.0);
  s.hs.hold = 10.0;
  s.user_attack = 5.0;
  s.user_release = 230.0;
  egate_minima(x, c, kEgateAttackMax);
  exp_attack(&s, exp_env_of(x), s.user_attack);
  exp_hold(&s, exp_env_of(x), s.hs.hold);
  exp_release(&s, exp_env_of(x), s.user_release);
  gate_sym_meter = gensym("meter");
}

void egate_rate(egate_object* x, t_class* c, double attack_max) {
  egate_minima(x, c, attack_max);
  exp_section_dsp(&x->es, exp_env_of(x));
}
