#include "expander_compressors/ecomp_family.h"

namespace {

void ecomp_clips(t_class* c, const ecomp_object* x) {
  series_clips(c, x, {ecomp_rows::eattack, ecomp_rows::cattack}, {ecomp_rows::erelease, ecomp_rows::crelease});
}

}  // namespace

void ecomp_release(ecomp_object* x) {
  lookahead_free(&x->line);
  peak_detector_free(&x->cdet);
  peak_detector_free(&x->edet);
  safety_free(&x->safety);
}

void ecomp_init(ecomp_object* x, t_class* c) {
  series_head_new(x);
  x->os.wet = 1.0;
  x->os.mix = 100.0;
  x->os.dry = 0.0;

  x->ebypass = x->ebypass_eff = x->ekey = 0;
  x->emix = 100.0;
  x->emid.wet = 1.0;
  x->emid.dry = 0.0;
  exp_section_new(&x->es, exp_env_of(x));
  gain_smoother_reset(&x->eg, 0.0);

  x->cs.ms = ms_rule::over_thousand;
  comp_section_new(&x->cs, x->sr);
  x->cbypass = x->cbypass_eff = x->ckey = 0;
  gain_smoother_reset(&x->cg, 0.0);
  ecomp_clips(c, x);

  ecomp_sym_emeter = gensym("emeter");
  ecomp_sym_cmeter = gensym("cmeter");
}

bool ecomp_blocks(ecomp_object* x, long nch) {
  // Every block is asked for, even after one has failed. The lines hold a
  // chunk beyond the distance: the middle pass fills a chunk before the
  // output pass reads it.
  bool ok = lookahead_alloc(&x->line, nch, sys_getblksize(), kEcompReadDistance, kLineAhead);
  ok = peak_detector_alloc(&x->cdet, nch) && ok;
  ok = peak_detector_alloc(&x->edet, nch) && ok;
  ok = safety_alloc(&x->safety, nch) && ok;
  if (!ok) ecomp_release(x);
  gain_smoother_reset(&x->eg, 0.0);
  gain_smoother_reset(&x->cg, 0.0);
  return ok;
}

void ecomp_rate(ecomp_object* x, t_class* c, double sr) {
  comp_section_dsp(&x->cs, sr);  // the minima, then the compressor's time laws
  ecomp_clips(c, x);
  exp_section_dsp(&x->es, exp_env_of(x));
}
