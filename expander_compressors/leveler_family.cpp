#include "expander_compressors/leveler_family.h"

#include <cmath>

void leveler_free(leveler_object* x) {
  z_dsp_free(&x->ob);
  dump_tables_free(&x->dump);
  // Each set goes with the count it was allocated with.
  lookahead_free(&x->raw);
  lookahead_free(&x->low);
  peak_detector_free(&x->hdet);
  peak_detector_free(&x->ldet);
  safety_free(&x->safety);
}

void leveler_clips(t_class* c, const leveler_object* x) {
  dyn_attr_clip(c, "loattack", x->cs.attack_min, 1000.0);
  dyn_attr_clip(c, "hiattack", x->cs.attack_min, 10.0);
  dyn_attr_clip(c, "lorelease", x->cs.release_min, 2000.0);
  dyn_attr_clip(c, "hirelease", x->cs.release_min, 2000.0);
}

void leveler_init(leveler_object* x, t_class* c) {
  box_colour_new(&x->ob.z_ob, &x->box, &x->box_color);
  x->sr = 48000.0;
  x->blksize = sys_getblksize();
  x->lookahead = 0;
  comp_mix(&x->os, 50.0);
  x->os.postgain_lin = 1.0;
  x->bypass = 0;
  x->mid.wet = 1.0;
  x->mid.dry = 0.0;
  // One pair of minima serves both stages; the low stage's laws read it.
  x->cs.attack_min = x->cs.release_min = 2000.0 / x->sr;
  leveler_clips(c, x);

  // The low stage: above ratio 1 "loattack" drives the fall side and
  // "lorelease" the rise side, from the ratio law on.
  exp_section& es = x->es;
  es.thresh = -110.0;
  es.ratio = 4.5;
  es.hs.hold = 20.0;
  es.user_attack = 1.0;
  es.user_release = 10.0;
  es.att = -14.0;
  es.att_lin = std::pow(10.0, -14.0 * 0.05);
  const exp_env env = leveler_env(x);
  exp_seuil(&es, env, -110.0);
  exp_ratio(&es, env, 4.5);
  exp_hold(&es, env, 20.0);
  gain_smoother_reset(&x->lg, 0.0);

  // The high stage: a fixed ratio 100 with gain compensation on.
  x->cs.ms = ms_rule::times_milli;
  comp_section_new_fixed(&x->cs, x->sr, 0.01, 100.0, -0.495, -0.99);
  gain_smoother_reset(&x->hg, 0.0);
  x->cs.auto_on = 1;
  x->cs.autogain_target = 1.0;  // the compensation at threshold 0 dB
}

bool leveler_dsp_blocks(leveler_object* x, long nch) {
  // Every block is asked for, even after one has failed. The lines hold a
  // chunk beyond the distance: the middle pass fills a chunk before the
  // output pass reads it.
  bool ok = lookahead_alloc(&x->raw, nch, x->blksize, kLevelerReadDistance, kLineAhead);
  ok = lookahead_alloc(&x->low, nch, x->blksize, kLevelerReadDistance, kLineAhead) && ok;
  ok = peak_detector_alloc(&x->hdet, nch) && ok;
  ok = peak_detector_alloc(&x->ldet, nch) && ok;
  ok = safety_alloc(&x->safety, nch) && ok;
  if (!ok) {
    lookahead_free(&x->raw);
    lookahead_free(&x->low);
    peak_detector_free(&x->hdet);
    peak_detector_free(&x->ldet);
    safety_free(&x->safety);
  }
  gain_smoother_reset(&x->lg, 0.0);
  gain_smoother_reset(&x->hg, 0.0);
  return ok;
}

void leveler_rate(leveler_object* x, t_class* c, double sr) {
  // The minima, the high stage's times raised to them and its attack (with
  // the compensation) and release laws.
  comp_section_dsp(&x->cs, sr);
  leveler_clips(c, x);
  const double n = sr * 10.0 * 0.001;
  x->os.smooth_coef = (n - 2.0) / n;
  exp_section_dsp(&x->es, leveler_env(x));
}
