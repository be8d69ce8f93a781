// The rest of the DSP support library beside BiqQ: a Butterworth designer,
// band edges, block copies, one-section biquad runners, vector arithmetic,
// linear scalers and crossfade and pan laws. No module calls them; they are
// offered to whoever builds on the library. All values are doubles and all
// counts signed ints.
//
// An "n+2 buffer" is an array of n + 2 doubles: values 0 and 1 are the two
// samples before the block (the older first), values 2 to n + 1 the block.
//
// A count of zero or less copies, runs and writes nothing (the one exception,
// BiqI and BiqI2 with n = 0, is noted there).
#pragma once

#include "dsp_library/biquad.h"

#include <cstdint>

// Butterworth section of `type` 0 (pass), 1 (low pass at `freq`), 2 (high
// pass at `freq`), 3 (band pass) or 4 (band stop) centred at `freq` with
// bandwidth `width`, all in Hz at sample rate `sr`. Any other type leaves
// `section` as it was. Types 1 and 2 do not read `width`.
void BWBiqQ(double sr, biquad_coeffs* section, std::int32_t type, double freq,
            double width);

// The -3 dB edges of a band of centre F and quality Q: their geometric mean
// is F and their distance F/Q.
void PassBtoF3dB(double* lower, double* upper, double F, double Q);

// The frequencies above and below F at reciprocal ratios, for a 6 dB
// crossover.
void FtoXF6dB(double* upper, double* lower, double F);

// Block copies: (source, destination, n).
void vCpyN(const double* src, double* dst, int n);
void vCpyNofN2(const double* src, double* dst, int n);  // n+2 to n+2
void vCpyNtoN2(const double* src, double* dst, int n);  // plain to n+2
void vCpyN2toN(const double* src, double* dst, int n);  // n+2 to plain

// One section run over n+2 buffers in direct form I. The underscore forms
// then move each buffer's last two values to its front; the others take the
// history from `hist` and put it back there: input 0, 1 and output 2, 3
// (BiqI), or input 0, 1, middle 2, 3 and output 4, 5 (BiqI2). The two-stage
// forms run the same section twice, input to `mid` to output.
//
// BiqI and BiqI2 with n = 0 still write the history into the fronts of
// their buffers and read it back.
void _BiqI(double* in, double* out, const biquad_coeffs* c, int n);
void BiqI(double* in, double* hist, double* out, const biquad_coeffs* c,
          int n);
void _BiqI2(double* in, double* out, const biquad_coeffs* c, int n,
            double* mid);
void BiqI2(double* in, double* hist, double* out, const biquad_coeffs* c,
           int n, double* mid);

// One section in transposed direct form II over n plain samples, with the
// two state values in `state`; _BiqII runs one sample.
void BiqII(const double* in, double* state, double* out,
           const biquad_coeffs* c, int n);
void _BiqII(const double* in, double* state, double* out,
            const biquad_coeffs* c);

// Vector arithmetic over n values. A `ky_Vec` name writes its result into
// its first array, a `kyVec` name into `out` (the PhaseRev pair is the other
// way round). The `tmp` arrays are the caller's scratch of n values; what
// they hold afterwards means nothing.
void kyVecAdd2D(const double* a, const double* b, double* out, int n);
void ky_VecAdd2D(double* a, const double* b, int n, double* tmp);
void kyVecAdd3D(const double* a, const double* b, const double* c,
                double* out, int n, double* tmp);
void ky_VecAdd3D(double* a, const double* b, const double* c, int n,
                 double* tmp);
void kyVecAdd4D(const double* a, const double* b, const double* c,
                const double* d, double* out, int n, double* tmp1,
                double* tmp2);
void kyVecSousD(const double* a, const double* b, double* out, int n);
void ky_VecSousD(double* a, const double* b, int n, double* tmp);
// a = c - (a + b)
void ky_VecAddSousD(double* a, const double* b, const double* c, int n,
                    double* tmp);
// a = d - (c - (a + b))
void ky_VecAddSousSousD(double* a, const double* b, const double* c,
                        const double* d, int n, double* tmp1, double* tmp2);
void kyVecPhaseRevD(double* a, int n);                               // a = -a
void ky_VecPhaseRevD(const double* a, double* out, const double* c,  // c - a
                     int n);
void kyVecScalmulD(const double* a, double* out, int n, double x);
// `unused` is not read or written.
void ky_VecScalmulD(double* a, const double* unused, int n, double x);

// The straight line through (in_lo, out_lo) and (in_hi, out_hi) at x; the
// clip form keeps the result between out_lo and out_hi, whichever is larger.
double scalelin(double x, double in_lo, double in_hi, double out_lo,
                double out_hi);
double scalelinclip(double x, double in_lo, double in_hi, double out_lo,
                    double out_hi);

// Gains of the two sides at position p in 0..1: (1, 0) at p = 0, (0, 1) at
// p = 1. mix and pan6dB are the raised-cosine law, -6 dB each at the centre
// (mix is the dynamics modules' dry/wet law, p the wet fraction); pan3dB
// keeps the power, -3 dB; pan4dB is -4.5 dB at the centre.
void mix(double* first, double* second, double p);
void pan6dB(double* first, double* second, double p);
void pan3dB(double* first, double* second, double p);
void pan4dB(double* first, double* second, double p);
