// What a perform routine hands a dynamics chain for one vector.
#pragma once

#include "dynamics/blocks/signal_blocks.h"

// The channels of one perform call, as the external picked them.
struct chain_io {
  double* const* sig;  // signal channels: delayed, processed, written out
  long nsig;
  double* const* det;  // detection channels (the first alone in the first-channel loop)
  long ndet;
  double* const* out;  // one output per signal channel
  long n;              // samples
  // A series chain's key: the one channel its second detector follows on the
  // samples where the composition says so (series_keyed), else unread.
  const double* key = nullptr;
};

// The numbers of a class that the chain reads.
struct chain_params {
  detector_rise rise;
  double start_gain;  // the gain a poisoned gain state starts afresh from
};

// Where the detector reads, chosen when DSP starts.
enum class chain_shape {
  all,    // every detection channel, one envelope each; the level is the largest
  first,  // the first detection channel alone, with the gain smoother's level as its envelope
  one,    // as first, with one signal channel (the one-signal classes)
};
