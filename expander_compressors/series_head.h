// What the records of the two series classes share (the expander-compressors
// and the leveler: an expander stage feeding a compressor stage): the fields
// they begin with, what the expander laws read of them, and the perform's copy
// of both stages.
#pragma once

#include "dynamics/blocks/signal_blocks.h"
#include "dynamics/engine/series_engine.h"
#include "dynamics/glue/dump_tables.h"
#include "dynamics/glue/host_methods.h"
#include "dynamics/glue/record_rows.h"
#include "dynamics/sections/comp_section.h"
#include "dynamics/sections/comp_stage.h"
#include "dynamics/sections/exp_section.h"
#include "dynamics/sections/exp_stage.h"
#include "host/ext.h"

// A list of fields rather than a struct the records derive from: the chain
// reads these fields by name on the record, and the attribute rows take their
// offsets in it, which a base struct would leave to the compiler's goodwill.
#define SERIES_RECORD_HEAD                                                                 \
  t_pxobject ob;                                                                           \
  dump_tables dump;                                                                        \
  double sr;                                                                               \
  relaxed<char> hoa; /* the first channel alone drives both detectors (next DSP start) */ \
  relaxed<char> bypass;    /* "bypass all" */                                              \
  relaxed<char> lookahead;                                                                 \
  output_smoothing os;     /* final post gain, dry/wet and gain compensation */            \
  exp_section es;          /* the first stage */                                           \
  comp_section cs;         /* the second stage; also holds attack_min and release_min for both */ \
  safety_limiter safety;                                                                   \
  channel_counts counts;                                                                   \
  change_count changes;    /* the attribute setters' changes */                            \
  series_coefs<exp_stage, comp_stage> settled /* the perform's copy of both stages */

// What the expander laws read of a series record whose expander has the
// values v: one pair of minima serves both stages.
template <class X>
exp_env series_exp_env(const X* x, const exp_values& v) {
  return {.sr = x->sr,
          .attack_min = x->cs.attack_min,
          .release_min = x->cs.release_min,
          .out = x->dump.dump_outlet,
          .values = &v};
}

template <class X>
series_coefs<exp_stage, comp_stage> series_coefs_load(const X* x) {
  return {.first = exp_stage::load(x->es), .second = comp_stage::load(x->cs)};
}

// DSP start, with the perform stopped: the copy the first vector falls back on.
template <class X>
void series_settle_coefs(X* x) {
  settle_now(x->settled, [x] { return series_coefs_load(x); });
}

// Creation, after the view or box and the rate: no lookahead, unity post
// gain, "bypass all" off, and the one pair of minima that serves both stages
// (the expander's laws read it).
template <class X>
void series_head_new(X* x) {
  x->lookahead = 0;
  x->os.postgain_lin = 1.0;
  x->bypass = 0;
  x->cs.attack_min = x->cs.release_min = 2000.0 / x->sr;
}

// Re-declares the class clip ranges of both stages' times from the one pair
// of minima: the attack rows, then the release rows, each up to its bound.
template <class X>
void series_clips(t_class* c, const X* x, std::initializer_list<dyn_attr> attacks,
                  std::initializer_list<dyn_attr> releases) {
  clip_from(c, x->cs.attack_min, attacks);
  clip_from(c, x->cs.release_min, releases);
}

// The rows both series classes declare alike: the post gain without a clamp
// of its own (the attribute's range holds it), and the compressor stage's,
// by name.
template <class X>
struct series_rows : dyn_rows<X> {
  static constexpr dyn_attr postgain = float_row("postgain", calcoffset(X, os.postgain), -40.0, 40.0, "post gain",
                                                 out_laws::postgain_unclamped<X>);
  static constexpr dyn_attr comp_thresh(const char* name) {
    return float_row(name, calcoffset(X, cs.thresh), -48.0, 0.0, "compression threshold", comp_laws::thresh<X>);
  }
  static constexpr dyn_attr comp_attack(const char* name, double max) {
    return float_row(name, calcoffset(X, cs.attack), 0.0, max, "compression attack time", comp_laws::attack<X>);
  }
  static constexpr dyn_attr comp_release(const char* name) {
    return float_row(name, calcoffset(X, cs.release), 0.0, 2000.0, "compression release time",
                     comp_laws::release<X>);
  }
  // No clip range: the law clamps the full value before narrowing it.
  static constexpr dyn_attr comp_mode(const char* name) {
    return behaviour(name, calcoffset(X, cs.mode), "compression behaviour", comp_laws::mode<X>);
  }
};
