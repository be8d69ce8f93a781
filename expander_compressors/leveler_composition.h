// The leveler's series composition:
//
//   first stage    the low stage: the expander curve above ratio 1 with floor
//                  and hold, attack side rising
//   middle form    y = x·gain into the low lines and the high detector
//   second stage   the high stage: the compressor curve, attack side falling
//   output form    the compressor's on the low lines' delayed y, with the dry
//                  path and the bypass from the raw lines at the same position
//   meters         none
#pragma once

#include "dynamics/sections/comp_stage.h"
#include "dynamics/sections/exp_stage.h"
#include "expander_compressors/leveler_chain.h"
#include "dynamics/engine/series_engine.h"

struct leveler_gain {
  template <class V>
  TAVIK_STEP static V out(V x, const middle_gains& k) {
    return x * k.gain;
  }
};

struct leveler_output {
  static constexpr bool line = true, safety = true, autogain = true, raw_line = true;
  template <class V>
  TAVIK_STEP static V out(V x, V raw, const sample_gains& k, V& safety_env, V& safety_gain) {
    const V w = x * k.gain * k.autogain;
    const V g = safety_step(safety_env, safety_gain, w);
    return (w * g * k.wet + raw * k.dry) * k.postgain;
  }
};

struct leveler_composition {
  using record = leveler_object;
  using first = exp_stage;
  using second = comp_stage;
  using middle = leveler_gain;
  using output = leveler_output;

  static series_blocks<exp_stage, comp_stage> blocks(leveler_object* x) {
    const auto k = read_settled(x->changes, x->settled, [x] { return leveler_coefs_load(x); });
    return {.g1 = &x->lg,
            .det1 = &x->ldet,
            .coefs1 = k.first,
            .rise1 = rise_limiter,
            .g2 = &x->hg,
            .det2 = &x->hdet,
            .coefs2 = k.second,
            .rise2 = rise_limiter,
            .mid = &x->mid,
            .mid_bypass = false,
            .os = &x->os,
            .autogain_target = x->cs.autogain_target,
            .out_bypass = x->bypass != 0,
            .line = &x->low,
            .lookahead = x->lookahead != 0,
            .safety = &x->safety,
            .raw_line = &x->raw};
  }
  static bool meter_active(const leveler_object*) { return false; }
  static bool meter_first(leveler_object*, double) { return false; }
  static void meter_second(leveler_object*, double, bool) {}
};
