#include "gates/gate_family.h"

void gate_free(gate_object* x) {
  view_meter_free(&x->view, &x->ob.z_ob);
  z_dsp_free(&x->ob);
  dump_tables_free(&x->dump);
  peak_detector_free(&x->det);
}

void gate_clips(t_class* c, const gate_object* x, double attack_max) {
  dyn_attr_clip(c, "attack", x->gate.attack_min, attack_max);
  dyn_attr_clip(c, "release", x->gate.release_min, kGateReleaseMax);
}

void gate_init(gate_object* x, t_class* c) {
  view_meter_new(&x->view, &x->ob.z_ob);
  x->sr = 48000.0;
  x->os.wet = 1.0;
  x->os.mix = 100.0;
  x->os.dry = 0.0;
  gate_section_new(&x->gate, x->sr);
  gate_clips(c, x, kGateAttackMaxNew);
  x->key = x->bypass = x->hoa = 0;
  gain_smoother_reset(&x->gs, 0.0);
  x->os.postgain = 0.0;
  x->os.postgain_lin = 1.0;
  x->env_lp = 0.0;
  gate_sym_meter = gensym("meter");
}

void gate_rate(gate_object* x, t_class* c, double sr, double attack_max, bool meter_over_thousand) {
  // Each DSP start opens the gate from silence through the attack side.
  gain_smoother_reset(&x->gs, 0.0);
  x->sr = sr;
  gate_section_dsp(&x->gate, sr);
  gate_clips(c, x, attack_max);
  view_meter_period(&x->view, sr, meter_over_thousand);
  const double n = 10.0 * sr * 0.001;
  x->os.smooth_coef = (n - 2.0) / n;
}
