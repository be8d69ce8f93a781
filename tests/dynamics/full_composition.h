// A composition of the engine alone with the compressor's output form
// (lookahead line, safety stage, gain compensation): the form whose chains
// take the AVX-512 build, for tests that run the engine on every build of the
// lanes without a class around it.
#pragma once

#include "dynamics/engine/chain_engine.h"
#include "dynamics/sections/comp_stage.h"

// Gives back, as a test that forces the lane builds ends, the build the
// binary loaded with (TAVIK_LANES may have lowered it for the whole run).
struct lanes_forced {
  lane_build loaded = lanes_widest;
  ~lanes_forced() { lanes_widest = loaded; }
};

struct full_obj {
  gain_smoother gs{};
  peak_detector det{};
  comp_stage::coefs coefs{};
  output_smoothing os{};
  char bypass = 0;
  char lookahead = 1;
  lookahead_delay line{};
  safety_limiter safety{};
  double autogain = 1.7;  // the gain compensation's target
};

struct full_composition {
  using record = full_obj;
  using stage = comp_stage;
  using output = comp_output;
  static comp_stage::coefs coefs(const full_obj* x) { return x->coefs; }
  static double autogain_target(const full_obj* x) { return x->autogain; }
  static bool meter_active(const full_obj*) { return false; }
  static void meter_step(full_obj*, double) {}
};

// One vector of the composition over every channel (chain_shape::all) or
// with the first channel as the key (chain_shape::first). Built once, in
// full_composition.cpp, for every test that runs it: the engine's forms in
// three lane builds are most of a test's compile time.
void full_chain(full_obj* x, const chain_io& io, const chain_params& p, chain_shape shape);
