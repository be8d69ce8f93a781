// The compressor family's composition for the engine: its record, the
// compressor stage, the compressor output form and the colour meter.
#pragma once

#include "dynamics/engine/chain_engine.h"
#include "compressors/comp_chain.h"
#include "dynamics/sections/comp_stage.h"

struct comp_composition {
  using record = comp_object;
  using stage = comp_stage;
  using output = comp_output;
  static comp_stage::coefs coefs(comp_object* x) {
    return read_settled(x->changes, x->cs_settled, [x] { return comp_stage::load(x->cs); });
  }
  static double autogain_target(const comp_object* x) { return x->cs.autogain_target; }
  static bool meter_active(const comp_object* x) { return view_meter_active(&x->view); }
  static void meter_step(comp_object* x, double g) {
    view_meter_step(&x->view, x->dump.dump_outlet, comp_sym_meter, g);
  }
  static long meter_due(const comp_object* x) { return view_meter_due(&x->view); }
};

