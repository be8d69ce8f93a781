#include "compressors/comp_family.h"

void comp_family_clips(t_class* c, const comp_object* x, double attack_max, double release_max) {
  dyn_attr_clip(c, "attack", x->cs.attack_min, attack_max);
  dyn_attr_clip(c, "release", x->cs.release_min, release_max);
}

void comp_family_release(comp_object* x) {
  peak_detector_free(&x->det);
  lookahead_free(&x->line);
  safety_free(&x->safety);
}

bool comp_family_blocks(comp_object* x, long ndet, long nsig, long distance, double start_gain) {
  // Every block is asked for, in this order, even after one has failed.
  bool ok = peak_detector_alloc(&x->det, ndet);
  // A chunk beyond the distance: the engine puts a whole chunk into the line
  // before reading it.
  ok = lookahead_alloc(&x->line, nsig, sys_getblksize(), distance, kLineAhead) && ok;
  ok = safety_alloc(&x->safety, nsig) && ok;
  // A failed allocation leaves every array released.
  if (!ok) comp_family_release(x);
  gain_smoother_reset(&x->gs, start_gain);
  return ok;
}
