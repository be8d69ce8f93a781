/*
 * Creation and clip steps shared by both gate classes: creation builds the head, then the section
 * at the current rate, then declares the attack and release clip ranges from the section's minima.
 */
#include "gates/gate_family.h"

void gate_clips(t_class* c, const gate_object* x, double attack_max) {
  dyn_attr_clip(c, "attack", x->gate.attack_min, attack_max);
  dyn_attr_clip(c, "release", x->gate.release_min, kGateReleaseMax);
}

void gate_init(gate_object* x, t_class* c) {
  gate_head_new(x);
  gate_section_new(&x->gate, x->sr);
  gate_clips(c, x, kGateAttackMaxNew);
  x->env_lp = 0.0;
  gate_sym_meter = gensym("meter");
}
