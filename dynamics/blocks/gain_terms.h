// A stage's target gain as a term: a plain value, or a power level^y times a
// gain. The one-sample form computes the term's power on the spot; a run of
// targets whose powers do not depend on each other collects them and takes
// every power in one call of pow_batch, which the lanes make several times
// cheaper per power. Both forms compute level^y, then the product, so their
// bits are the same.
#pragma once

#include <cmath>

#include "dynamics/blocks/lanes.h"
#include "dynamics/blocks/pow_lanes.h"
#include "dynamics/blocks/signal_blocks.h"

struct gain_term {
  double value;         // the target, when there is no power
  bool power = false;   // the target is level^y · g
  double y = 0.0, g = 0.0;
};

TAVIK_STEP double gain_of(const gain_term& t, double level) {
  return t.power ? std::pow(level, t.y) * t.g : t.value;
}

// The powers of up to kTermRun targets, gathered for one call.
inline constexpr long kTermRun = kLineAhead;

struct gain_terms {
  double x[kTermRun], y[kTermRun], g[kTermRun];
  long at[kTermRun];
  long n = 0;

  // The target of sample j: its value now, its power later. Written without
  // a branch on t.power: which levels call a power changes from sample to
  // sample, and a mispredicted branch per sample costs more than the stores.
  TAVIK_STEP void add(double* target, long j, const gain_term& t, double level) {
    target[j] = t.value;
    x[n] = level;
    y[n] = t.y;
    g[n] = t.g;
    at[n] = j;
    n += t.power ? 1 : 0;
  }
  // The powers, then each product into its target.
  TAVIK_STEP void finish(double* target) {
    pow_batch(x, y, x, static_cast<std::size_t>(n));
    for (long q = 0; q < n; ++q) target[at[q]] = x[q] * g[q];
  }
};
