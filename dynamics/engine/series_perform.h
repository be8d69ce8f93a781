// The perform routine of a multichannel series class (mcs.ky.ecomp~, the
// leveler), over its two chain entries.
#pragma once

#include <algorithm>

#include "dynamics/engine/chain_io.h"
#include "host/ext.h"

// The channels of one perform call: as many as both the inputs and the
// outputs have; the chain stays inside what DSP start allocated, and the
// outputs that nothing feeds carry silence.
template <class X, void (*All)(X*, const chain_io&), void (*First)(X*, const chain_io&), chain_shape Shape>
void series_perform64(X* x, t_object*, double** ins, long numins, double** outs, long numouts, long n, long, void*) {
  if (x->ob.z_disabled || n < 1) return;
  const long c = std::max(0L, std::min(numins, numouts));
  // The first-channel routine has nothing to follow without a channel.
  if (Shape == chain_shape::all || c > 0) {
    const chain_io io{ins, c, ins, c, outs, n};
    if constexpr (Shape == chain_shape::all) All(x, io);
    else First(x, io);
  }
  for (long k = c; k < numouts; ++k) std::fill(outs[k], outs[k] + n, 0.0);
}
