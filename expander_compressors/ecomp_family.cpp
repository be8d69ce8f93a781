#include "expander_compressors/ecomp_family.h"

void ecomp_free(ecomp_object* x) {
  view_meter_free(&x->view, &x->ob.z_ob);
  z_dsp_free(&x->ob);
  dump_tables_free(&x->dump);
  lookahead_free(&x->line);
  peak_detector_free(&x->cdet);
  peak_detector_free(&x->edet);
  safety_free(&x->safety);
}

void ecomp_clips(t_class* c, const ecomp_object* x) {
  dyn_attr_clip(c, "eattack", x->cs.attack_min, 1000.0);
  dyn_attr_clip(c, "cattack", x->cs.attack_min, 900.0);
  dyn_attr_clip(c, "erelease", x->cs.release_min, 2000.0);
  dyn_attr_clip(c, "crelease", x->cs.release_min, 2000.0);
}

void ecomp_init(ecomp_object* x, t_class* c) {
  view_meter_new(&x->view, &x->ob.z_ob);
  x->sr = 48000.0;
  x->blksize = sys_getblksize();
  x->lookahead = 0;
  x->os.wet = 1.0;
  x->os.mix = 100.0;
  x->os.dry = 0.0;
  x->os.postgain_lin = 1.0;
  x->bypass = 0;
  // One pair of minima serves both stages; the expander's laws read it.
  x->cs.attack_min = x->cs.release_min = 2000.0 / x->sr;

  x->ebypass = x->ebypass_eff = x->ekey = 0;
  x->emix = 100.0;
  x->emid.wet = 1.0;
  x->emid.dry = 0.0;
  exp_section_new(&x->es, ecomp_env(x));
  gain_smoother_reset(&x->eg, 0.0);

  x->cs.ms = ms_rule::over_thousand;
  comp_section_new(&x->cs, x->sr);
  x->cbypass = x->cbypass_eff = x->ckey = 0;
  gain_smoother_reset(&x->cg, 0.0);
  ecomp_clips(c, x);

  ecomp_sym_emeter = gensym("emeter");
  ecomp_sym_cmeter = gensym("cmeter");
}

bool ecomp_dsp_blocks(ecomp_object* x, long nch) {
  // Every block is asked for, even after one has failed. The lines hold a
  // chunk beyond the distance: the middle pass fills a chunk before the
  // output pass reads it.
  bool ok = lookahead_alloc(&x->line, nch, x->blksize, kEcompReadDistance, kLineAhead);
  ok = peak_detector_alloc(&x->cdet, nch) && ok;
  ok = peak_detector_alloc(&x->edet, nch) && ok;
  ok = safety_alloc(&x->safety, nch) && ok;
  if (!ok) {
    lookahead_free(&x->line);
    peak_detector_free(&x->cdet);
    peak_detector_free(&x->edet);
    safety_free(&x->safety);
  }
  gain_smoother_reset(&x->eg, 0.0);
  gain_smoother_reset(&x->cg, 0.0);
  return ok;
}

void ecomp_rate(ecomp_object* x, t_class* c, double sr) {
  comp_section_dsp(&x->cs, sr);  // the minima, then the compressor's time laws
  ecomp_clips(c, x);
  view_meter_period(&x->view, sr);
  const double n = sr * 10.0 * 0.001;
  x->os.smooth_coef = (n - 2.0) / n;
  exp_section_dsp(&x->es, ecomp_env(x));
}
