#include "compressors/comp_family.h"

void comp_family_free(comp_object* x) {
  view_meter_free(&x->view, &x->ob.z_ob);
  z_dsp_free(&x->ob);
  dump_tables_free(&x->dump);
  peak_detector_free(&x->det);
  lookahead_free(&x->line);
  safety_free(&x->safety);
}

void comp_family_clips(t_class* c, const comp_object* x, double attack_max, double release_max) {
  dyn_attr_clip(c, "attack", x->cs.attack_min, attack_max);
  dyn_attr_clip(c, "release", x->cs.release_min, release_max);
}

void comp_family_rate(comp_object* x, double sr, ms_rule meter_rule) {
  x->sr = sr;
  comp_section_dsp(&x->cs, sr);
  view_meter_period(&x->view, sr, meter_rule == ms_rule::over_thousand);
  const double n = sr * 10.0 * 0.001;
  x->os.smooth_coef = (n - 2.0) / n;
}

bool comp_family_blocks(comp_object* x, long ndet, long nsig, long distance, double start_gain) {
  // Every block is asked for, in this order, even after one has failed.
  bool ok = peak_detector_alloc(&x->det, ndet);
  // A chunk beyond the distance: the engine puts a whole chunk into the line
  // before reading it.
  ok = lookahead_alloc(&x->line, nsig, x->blksize, distance, kLineAhead) && ok;
  ok = safety_alloc(&x->safety, nsig) && ok;
  if (!ok) {
    // A failed allocation leaves every array released.
    peak_detector_free(&x->det);
    lookahead_free(&x->line);
    safety_free(&x->safety);
  }
  gain_smoother_reset(&x->gs, start_gain);
  return ok;
}
