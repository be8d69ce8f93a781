// The record of the leveler (mcs.ky.leveler~): a low stage (an expander
// section at ratio 4.5, lifting quiet passages) feeding a high stage (a
// compressor section at ratio 100 with gain compensation, a limiter on the
// low stage's output); each has one detector for every channel and one gain
// for all. Two line sets share one read position: the raw input (dry path
// and bypass) and the low stage's output (wet path).
#pragma once

#include "dynamics/sections/comp_section.h"
#include "dynamics/sections/comp_stage.h"
#include "dynamics/glue/dump_tables.h"
#include "dynamics/sections/exp_section.h"
#include "dynamics/sections/exp_stage.h"
#include "dynamics/glue/host_methods.h"
#include "dynamics/engine/series_engine.h"
#include "dynamics/blocks/signal_blocks.h"
#include "host/ext.h"

struct leveler_object {
  t_pxobject ob;
  dump_tables dump;
  double sr;
  long blksize;
  relaxed<char> hoa;  // the first channel alone drives both detectors (next DSP start)
  t_object* box;
  t_jrgba box_color;
  output_smoothing os;   // post gain, the fixed 50 % mix, gain compensation
  middle_smoothing mid;  // the engine's middle pair; the leveler's middle form reads neither
  gain_smoother lg;      // the low stage's gain
  exp_section es;        // the low stage
  gain_smoother hg;      // the high stage's gain
  comp_section cs;       // the high stage; also holds attack_min and release_min for both
  relaxed<char> bypass;
  peak_detector hdet, ldet;
  safety_limiter safety;
  channel_counts counts;
  lookahead_delay raw, low;  // one read position: the engine's, from `low`
  relaxed<char> lookahead;
  change_count changes;                              // the attribute setters' changes
  series_coefs<exp_stage, comp_stage> settled;       // the perform's copy of both stages
};

// What the low stage's laws read of the record.
inline exp_env leveler_env(const leveler_object* x) {
  return {x->sr, x->cs.attack_min, x->cs.release_min, x->dump.dump_outlet, &exp_traits_leveler};
}

inline series_coefs<exp_stage, comp_stage> leveler_coefs_load(const leveler_object* x) {
  return {exp_stage::load(x->es), comp_stage::load(x->cs)};
}

// DSP start, with the perform stopped: the copy the first vector falls back on.
inline void settle_coefs(leveler_object* x) {
  settle_now(x->settled, [x] { return leveler_coefs_load(x); });
}
