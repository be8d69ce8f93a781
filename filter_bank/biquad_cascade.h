// The filter bank's cascade engine: N biquad sections in series, section 1
// first, each in direct form I,
//   y = b0·x + b1·x1 + b2·x2 − a1·y1 − a2·y2   (evaluated in that order),
// over one channel's memory of 2N + 2 doubles:
//   mem[0], mem[1]              x[n-1], x[n-2] of the bank's input
//   mem[2k+2], mem[2k+3]        y[n-1], y[n-2] of section k, which are also
//                               the input history of section k + 1.
// All zeros is a section at rest. The memory belongs to the channel, not to
// the coefficients: it runs on when they change.
#pragma once

#include <algorithm>
#include <cmath>

#include "dsp_library/biquad.h"

inline constexpr long kBankMaxSections = 48;

// The doubles of one channel's memory for n sections.
constexpr long cascade_memory_size(long n) { return 2 * n + 2; }

// Runs `frames` samples of `in` through the n sections into `out`. `in` and
// `out` may be the same array. The sample runs through every section before
// the next one enters, so the sections' recursions overlap in the pipeline.
inline void cascade_run(const biquad_coeffs* s, long n, double* mem, const double* in, double* out, long frames) {
  for (long i = 0; i < frames; ++i) {
    double x = in[i];
    double x1 = mem[0];
    double x2 = mem[1];
    mem[1] = x1;
    mem[0] = x;
    for (long k = 0; k < n; ++k) {
      const biquad_coeffs& c = s[k];
      double* ym = mem + 2 * k + 2;
      const double y1 = ym[0];
      const double y2 = ym[1];
      const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
      ym[1] = y1;
      ym[0] = y;
      x2 = y2;
      x1 = y1;
      x = y;
    }
    out[i] = x;
  }
}

// After a vector: a memory holding an infinity or a NaN (a non-finite input,
// an unstable raw section) would keep the channel silent or poisoned through
// every later coefficient change. It restarts from rest, and the vector that
// carried the fault becomes silence. False when that happened.
inline bool cascade_settle(double* mem, long n, double* out, long frames) {
  const long m = cascade_memory_size(n);
  for (long j = 0; j < m; ++j)
    if (!std::isfinite(mem[j])) {
      std::fill(mem, mem + m, 0.0);
      std::fill(out, out + frames, 0.0);
      return false;
    }
  return true;
}
