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

// Runs `frames` samples of `in` through the n sections (n >= 1) into `out`.
// `in` and `out` may be the same array. One section at a time over the whole
// vector, its history in registers: the only chain from sample to sample is
// the section's own feedback.
inline void cascade_run(const biquad_coeffs* s, long n, double* mem, const double* in, double* out, long frames) {
  const double* src = in;
  double x1 = mem[0];
  double x2 = mem[1];
  for (long k = 0; k < n; ++k) {
    const biquad_coeffs c = s[k];
    double* ym = mem + 2 * k + 2;
    double y1 = ym[0];
    double y2 = ym[1];
    // The next section's input history, before this one overwrites it.
    const double next_x1 = y1;
    const double next_x2 = y2;
    for (long i = 0; i < frames; ++i) {
      const double x = src[i];
      const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      out[i] = y;
    }
    // For k > 0 these are the values section k - 1 has just stored.
    mem[2 * k] = x1;
    mem[2 * k + 1] = x2;
    ym[0] = y1;
    ym[1] = y2;
    x1 = next_x1;
    x2 = next_x2;
    src = out;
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
