// The expander-compressors' series composition: what each piece of the
// series engine is for them.
//
//   first stage    the expander: curve with floor and hold, attack side rising
//   middle form    the expander's dry/wet: y = (gain·wet + dry)·x, into the line
//                  and the compressor's detector; bypassed, y = x and the
//                  compressor follows the expander's level
//   second stage   the compressor: static curve, attack side falling
//   output form    the compressor's, on the line's delayed y
//   meters         "emeter" (expander law) then "cmeter" (compressor law,
//                  black when bypassed) in the same sample, one count
#pragma once

#include "dynamics/sections/comp_stage.h"
#include "expander_compressors/ecomp_chain.h"
#include "dynamics/sections/exp_stage.h"
#include "dynamics/engine/series_engine.h"

struct ecomp_drywet {
  template <class V>
  TAVIK_STEP static V out(V x, const middle_gains& k) {
    return (k.gain * k.wet + k.dry) * x;
  }
};

struct ecomp_composition {
  using record = ecomp_object;
  using first = exp_stage;
  using second = comp_stage;
  using middle = ecomp_drywet;
  using output = comp_output;

  static series_blocks<exp_stage, comp_stage> blocks(ecomp_object* x) {
    const auto k = read_settled(x->changes, x->settled, [x] { return ecomp_coefs_load(x); });
    return {.g1 = &x->eg,
            .det1 = &x->edet,
            .coefs1 = k.first,
            .rise1 = rise_compressor,
            .g2 = &x->cg,
            .det2 = &x->cdet,
            .coefs2 = k.second,
            .rise2 = rise_compressor,
            .mid = &x->emid,
            .mid_bypass = x->ebypass_eff != 0,
            .os = &x->os,
            .autogain_target = x->cs.autogain_target,
            .out_bypass = x->cbypass_eff != 0,
            .line = &x->line,
            .lookahead = x->lookahead != 0,
            .safety = &x->safety};
  }
  static bool first_bypassed(const ecomp_object* x) { return x->ebypass_eff != 0; }
  static bool second_bypassed(const ecomp_object* x) { return x->cbypass_eff != 0; }
  static bool meter_active(const ecomp_object* x) { return view_meter_active(&x->view); }
  static long meter_due(const ecomp_object* x) { return view_meter_due(&x->view); }

  // The count is shared: the expander's step counts, and resets it in the
  // same firing for the compressor's (see series_engine.h).
  static bool meter_first(ecomp_object* x, double g) {
    if (!view_meter_tick(&x->view)) return false;
    view_meter_show(&x->view, x->dump.dump_outlet, ecomp_sym_emeter, colour_law::expander,
                    x->ebypass_eff ? 0.0 : g);
    x->view.meter_count = 0;
    return true;
  }
  static void meter_second(ecomp_object* x, double g, bool fired) {
    if (!fired) return;
    const bool bypassed = x->cbypass_eff != 0;
    colour_compressor(&x->view.meter_color, bypassed ? 0.0 : g, bypassed);
    view_meter_send(&x->view, x->dump.dump_outlet, ecomp_sym_cmeter, colour_law::compressor);
  }
};

// ky.ecomp~: one channel, and the compressor follows the key while "ckey" is on.
struct ky_ecomp_composition : ecomp_composition {
  static bool second_keyed(const ecomp_object* x) { return x->ckey != 0; }
};
