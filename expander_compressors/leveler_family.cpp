#include "expander_compressors/leveler_family.h"

#include <cmath>

namespace {

void leveler_clips(t_class* c, const leveler_object* x) {
  series_clips(c, x, {leveler_rows::loattack, leveler_rows::hiattack}, {leveler_rows::lorelease, leveler_rows::hirelease});
}

}  // namespace

void leveler_release(leveler_object* x) {
  // Each set goes with the count it was allocated with.
  lookahead_free(&x->raw);
  lookahead_free(&x->low);
  peak_detector_free(&x->hdet);
  peak_detector_free(&x->ldet);
  safety_free(&x->safety);
}

void leveler_init(leveler_object* x, t_class* c) {
  series_head_new(x);
  comp_mix(&x->os, 50.0);
  x->mid.wet = 1.0;
  x->mid.dry = 0.0;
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
  const exp_env env = exp_env_of(x);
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

bool leveler_blocks(leveler_object* x, long nch) {
  // Every block is asked for, even after one has failed. The lines hold a
  // chunk beyond the distance: the middle pass fills a chunk before the
  // output pass reads it.
  bool ok = lookahead_alloc(&x->raw, nch, sys_getblksize(), kLevelerReadDistance, kLineAhead);
  ok = lookahead_alloc(&x->low, nch, sys_getblksize(), kLevelerReadDistance, kLineAhead) && ok;
  ok = peak_detector_alloc(&x->hdet, nch) && ok;
  ok = peak_detector_alloc(&x->ldet, nch) && ok;
  ok = safety_alloc(&x->safety, nch) && ok;
  if (!ok) leveler_release(x);
  gain_smoother_reset(&x->lg, 0.0);
  gain_smoother_reset(&x->hg, 0.0);
  return ok;
}

void leveler_rate(leveler_object* x, t_class* c, double sr) {
  // The minima, the high stage's times raised to them and its attack (with
  // the compensation) and release laws.
  comp_section_dsp(&x->cs, sr);
  leveler_clips(c, x);
  exp_section_dsp(&x->es, exp_env_of(x));
}
