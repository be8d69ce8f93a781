// The record of the compressor-family externals (mcs.ky.comp~, ky.comp~,
// mcs.ky.komp~, mcs.ky.lim~, ky.lim~): the blocks of the shared chain under the
// names comp_chain reads, the dump tables, the channel counts and the view.
// The limiters hold the very same fields; the members without a key inlet
// leave `key` at 0, the one-signal members leave `hoa` and `counts` unused and
// keep one line, one safety stage and the detector's envelope in gs.level.
#pragma once

#include "dynamics/sections/comp_section.h"
#include "dynamics/sections/comp_stage.h"
#include "dynamics/glue/dump_tables.h"
#include "dynamics/glue/host_methods.h"
#include "dynamics/blocks/signal_blocks.h"
#include "dynamics/glue/view_meter.h"
#include "host/ext.h"

struct comp_object {
  t_pxobject ob;
  dump_tables dump;
  double sr;
  relaxed<char> hoa;     // the first channel alone drives the detector
  relaxed<char> key;     // the detector follows the key inlet
  relaxed<char> bypass;
  gain_smoother gs;
  comp_section cs;
  output_smoothing os;
  relaxed<char> lookahead;
  lookahead_delay line;
  peak_detector det;
  safety_limiter safety;
  channel_counts counts;
  view_meter_state view;
  change_count changes;            // the attribute setters' changes
  comp_stage::coefs cs_settled;     // the perform's copy of the stage
};

// DSP start, with the perform stopped: the copy the first vector falls back on.
inline void settle_coefs(comp_object* x) {
  settle_now(x->cs_settled, [x] { return comp_stage::load(x->cs); });
}
