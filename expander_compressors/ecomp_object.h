// The record of the multichannel expander-compressor (mcs.ky.ecomp~): an
// expander stage with its own dry/wet, then a compressor stage on the
// expander's output, the lookahead line of that output, the safety stage and
// the final dry/wet and post gain; two colour meters. Each stage has one
// detector for every channel and a bypass; "bypass" bypasses both. The
// one-signal ky.ecomp~ holds the same record with one channel and a key.
#pragma once

#include "dynamics/sections/comp_section.h"
#include "dynamics/sections/comp_stage.h"
#include "dynamics/glue/dump_tables.h"
#include "dynamics/sections/exp_section.h"
#include "dynamics/sections/exp_stage.h"
#include "dynamics/glue/host_methods.h"
#include "dynamics/engine/series_engine.h"
#include "dynamics/blocks/signal_blocks.h"
#include "dynamics/glue/view_meter.h"
#include "host/ext.h"

struct ecomp_object {
  t_pxobject ob;
  dump_tables dump;
  double sr;
  long blksize;
  relaxed<char> hoa;               // the first channel alone drives both detectors (next DSP start)
  view_meter_state view;  // "emeter" and "cmeter" share its count
  output_smoothing os;    // final post gain, dry/wet and gain compensation
  relaxed<char> ebypass_eff;       // the expander bypass the perform routine reads
  gain_smoother eg;       // the expander stage's gain
  exp_section es;
  relaxed<double> emix;            // percent
  middle_smoothing emid;  // the expander's dry/wet
  relaxed<char> cbypass_eff;       // the compressor bypass the perform routine reads
  gain_smoother cg;       // the compressor stage's gain
  comp_section cs;        // also holds attack_min and release_min for both stages
  relaxed<char> bypass, ebypass, cbypass;  // the attributes: bypass all and the two requests
  peak_detector cdet, edet;
  safety_limiter safety;
  channel_counts counts;
  lookahead_delay line;  // the expander stage's output, per channel
  relaxed<char> lookahead;
  // ky.ecomp~ only: the stages that listen to the key input (the expander's
  // source is chosen per vector, the compressor's per sample)
  relaxed<char> ekey, ckey;
  change_count changes;                              // the attribute setters' changes
  series_coefs<exp_stage, comp_stage> settled;       // the perform's copy of both stages
};

// What the expander laws read of the record.
inline exp_env ecomp_env(const ecomp_object* x) {
  return {x->sr, x->cs.attack_min, x->cs.release_min, x->dump.dump_outlet, &exp_traits_ecomp};
}

inline series_coefs<exp_stage, comp_stage> ecomp_coefs_load(const ecomp_object* x) {
  return {exp_stage::load(x->es), comp_stage::load(x->cs)};
}

// DSP start, with the perform stopped: the copy the first vector falls back on.
inline void settle_coefs(ecomp_object* x) {
  settle_now(x->settled, [x] { return ecomp_coefs_load(x); });
}
