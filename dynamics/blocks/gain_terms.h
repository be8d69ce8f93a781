// A stage's target gain as a term: level^y · g, or g alone. The one-sample
// form computes the term's power on the spot; a run of targets whose powers do
// not depend on each other takes every power in one call of pow_batch, which
// the lanes make several times cheaper per power. Both forms compute level^y,
// then the product, so their bits are the same.
#pragma once

#include <algorithm>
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

// Powers go out in slices of kTermSlice: the levels of a slice (a detector's
// chain through a division, one sample after the other) run while the slice
// before takes its powers, whose lanes do not wait on them.
inline constexpr long kTermSlice = 16;

struct gain_terms {
  double x[kTermRun], y[kTermRun], g[kTermRun];
  long powers = 0;  // terms with a power since the last finish

  // Target j's term. A term without a power takes 1^1 · g, which is g to the
  // last bit: then every target is the same product, with neither a branch
  // per sample nor a gather, and 1^1 stays on the lanes' common path.
  TAVIK_STEP void add(long j, const gain_term& t, double level) {
    x[j] = t.power ? level : 1.0;
    y[j] = t.power ? t.y : 1.0;
    g[j] = t.g;
    powers += t.power ? 1 : 0;
  }
  // The powers of targets from..to-1, the terms added since the last
  // finish, then their products into target. A slice without a power (a
  // held expander, a compressor below its knee) skips the call: each x is 1.
  TAVIK_STEP void finish(double* target, long from, long to) {
    if (powers != 0) pow_batch(x + from, y + from, x + from, static_cast<std::size_t>(to - from));
    powers = 0;
    for (long j = from; j < to; ++j) target[j] = x[j] * g[j];
  }
  // Target j's term from its level. The last target of a slice, or of the
  // run (m targets), finishes the slice.
  template <class Term>
  TAVIK_STEP void put(double* target, long j, long m, double level, Term&& term_of) {
    add(j, term_of(level), level);
    if (j + 1 == m || (j + 1) % kTermSlice == 0) finish(target, j - j % kTermSlice, j + 1);
  }

  // The targets of samples 0..m-1 (m ≤ kTermRun) into target: level_of(j)
  // gives sample j's level, in order, and term_of(level) its term, in order
  // (a stage's hold counts on). A slice's powers go out as soon as its last
  // level is known, and run beside the next slice's levels.
  template <class Levels, class Terms>
  TAVIK_STEP void run(double* target, long m, Levels&& level_of, Terms&& term_of) {
    for (long s = 0; s < m; s += kTermSlice) {
      const long e = std::min(s + kTermSlice, m);
      for (long j = s; j < e; ++j) {
        const double level = level_of(j);
        add(j, term_of(level), level);
      }
      finish(target, s, e);
    }
  }
};
