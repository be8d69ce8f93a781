// The record of the expander-gates (mcs.ky.egate~, ky.egate~): the blocks of
// the shared chain under the names it reads, the expander section with its
// two minima, the dump tables, the channel counts and the view. ky.egate~
// leaves `hoa`, `det` and `counts` unused: its envelope is gs.level.
#pragma once

#include "dynamics/sections/comp_section.h"  // output_smoothing
#include "dynamics/glue/dump_tables.h"
#include "dynamics/sections/exp_section.h"
#include "dynamics/glue/host_methods.h"
#include "dynamics/sections/exp_stage.h"
#include "dynamics/blocks/signal_blocks.h"
#include "dynamics/glue/view_meter.h"
#include "host/ext.h"

struct egate_object {
  t_pxobject ob;
  dump_tables dump;
  double sr;
  relaxed<char> hoa;     // the first channel alone drives the detector (next DSP start)
  relaxed<char> key;     // the detector follows the key inlet
  relaxed<char> bypass;
  gain_smoother gs;
  exp_section es;
  double attack_min, release_min;  // ms, 2000/sr
  output_smoothing os;             // no gain compensation
  peak_detector det;
  long nsig;  // signal channels the last DSP start provided for; 0 after a failed allocation
  channel_counts counts;
  view_meter_state view;
  change_count changes;  // the attribute setters' changes
  exp_stage::coefs settled;  // the perform's copy of the stage
};

// The expander-gates' threshold and ratio ranges are the expander-compressor's,
// and they send the curve lists too.
inline constexpr const exp_traits& exp_traits_egate = exp_traits_ecomp;

// What the expander laws read of the record.
inline exp_env egate_env(const egate_object* x) {
  return {x->sr, x->attack_min, x->release_min, x->dump.dump_outlet, &exp_traits_egate};
}

// DSP start, with the perform stopped: the copy the first vector falls back on.
inline void settle_coefs(egate_object* x) {
  settle_now(x->settled, [x] { return exp_stage::load(x->es); });
}
