// A stage's target gain as a term: level^y · g, or g alone. The one-sample
// form computes the term's power on the spot; a run of targets whose powers do
// not depend on each other takes every power in one call of pow_batch, which
// the lanes make several times cheaper per power. Both forms compute level^y,
// then the product, so their bits are the same.
#pragma once

#include <cmath>

#include "dynamics/blocks/lanes.h"
#include "dynamics/blocks/pow_lanes.h"
#include "dynamics/blocks/signal_blocks.h"

struct gain_term {
  double g;             // the target, or its factor after the power
  bool power = false;   // the target is level^y · g
  double y = 1.0;
};

TAVIK_STEP double gain_of(const gain_term& t, double level) { return t.power ? std::pow(level, t.y) * t.g : t.g; }

// The powers of up to kTermRun targets, taken in one call.
inline constexpr long kTermRun = kLineAhead;

struct gain_terms {
  double x[kTermRun], y[kTermRun], g[kTermRun];

  // Target j's term. A term without a power takes 1^1 · g, which is g to the
  // last bit: then every target is the same product, with neither a branch
  // per sample nor a gather, and 1^1 stays on the lanes' common path.
  TAVIK_STEP void add(long j, const gain_term& t, double level) {
    x[j] = t.power ? level : 1.0;
    y[j] = t.power ? t.y : 1.0;
    g[j] = t.g;
  }
  // The powers of targets 0..m-1, then each product into its target.
  TAVIK_STEP void finish(double* target, long m) {
    pow_batch(x, y, x, static_cast<std::size_t>(m));
    for (long j = 0; j < m; ++j) target[j] = x[j] * g[j];
  }
};
