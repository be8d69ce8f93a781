#include "dsp_library/helpers.h"

#include <cmath>

// As in BiqQ, every formula is evaluated left to right as it stands, so that
// results can be compared bit for bit.

namespace {

constexpr double pi = 3.141592653589793;
constexpr double half_pi = 1.5707963267948966;
constexpr double two_pi = 6.283185307179586;
constexpr double sqrt2 = 1.4142135623730951;

// The two vector primitives every arithmetic function is built from:
// D = A*s + C and D = A*s, element by element. The count is signed so that
// a negative one runs no iteration instead of becoming a huge length.
void vsma(const double* A, double s, const double* C, double* D, int n) {
  for (int i = 0; i < n; ++i) D[i] = A[i] * s + C[i];
}

void vsmul(const double* A, double s, double* D, int n) {
  for (int i = 0; i < n; ++i) D[i] = A[i] * s;
}

void copy(const double* src, double* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = src[i];
}

// The block run of the n+2 runners: out[2..n+1] from in[0..n+1] and the two
// values already at the front of out.
void deq22(const double* in, double* out, const biquad_coeffs& c, int n) {
  for (int k = 2; k < n + 2; ++k) {
    out[k] = c.b0 * in[k] + c.b1 * in[k - 1] + c.b2 * in[k - 2] -
             c.a1 * out[k - 1] - c.a2 * out[k - 2];
  }
}

// In this order, so that with n = 1 value 1 is read before it is replaced.
void tail_to_front(double* buf, int n) {
  buf[0] = buf[n];
  buf[1] = buf[n + 1];
}

void history_to_front(double* buf, const double* h) {
  buf[0] = h[0];
  buf[1] = h[1];
}

void tail_to_history(const double* buf, int n, double* h) {
  h[0] = buf[n];
  h[1] = buf[n + 1];
}

// Both sides of a pan law at p: law(1 - p) first, law(p) second.
template <class Law>
void sides(double* first, double* second, double p, Law law) {
  *first = law(1.0 - p);
  *second = law(p);
}

}  // namespace

void BWBiqQ(double sr, biquad_coeffs* section, std::int32_t type, double freq,
            double width) {
  biquad_coeffs& r = *section;
  switch (type) {
    case 0:
      r = {1.0, 0.0, 0.0, 0.0, 0.0};
      break;
    case 1: {
      const double C = 1.0 / std::tan(pi * freq / sr);
      const double g = 1.0 / (sqrt2 * C + 1.0 + C * C);
      r = {g, 2.0 * g, g, 2.0 * g * (1.0 - C * C),
           g * (1.0 - sqrt2 * C + C * C)};
      break;
    }
    case 2: {
      const double C = std::tan(pi * freq / sr);
      const double g = 1.0 / (sqrt2 * C + 1.0 + C * C);
      r = {g, -2.0 * g, g, -2.0 * g * (1.0 - C * C),
           g * (1.0 - sqrt2 * C + C * C)};
      break;
    }
    // The band is centred at `freq`: taking the width for the centre term
    // as well would put the band's middle at its width.
    case 3: {
      const double u = width / sr;
      const double C = 1.0 / std::tan(pi * u);
      const double D = 2.0 * std::cos(two_pi * (freq / sr));
      const double g = 1.0 / (C + 1.0);
      r = {g, 0.0, -g, -g * C * D, g * (C - 1.0)};
      break;
    }
    case 4: {
      const double u = width / sr;
      const double T = std::tan(pi * u);
      const double D = 2.0 * std::cos(two_pi * (freq / sr));
      const double g = 1.0 / (T + 1.0);
      r = {g, -g * D, g, -g * D, g * (1.0 - T)};
      break;
    }
    default:
      break;
  }
}

// The upper edge solves upper - F^2/upper = F/Q, which makes F the edges'
// geometric mean and F/Q their distance.
void PassBtoF3dB(double* lower, double* upper, double F, double Q) {
  *upper = (F / Q + std::sqrt(F * F / (Q * Q) + 4.0 * (F * F))) / 2.0;
  *lower = F * F / *upper;
}

void FtoXF6dB(double* upper, double* lower, double F) {
  *upper = 1.7484166109616164 * F;
  *lower = 0.5719460646453178 * F;
}

void vCpyN(const double* src, double* dst, int n) { copy(src, dst, n); }
void vCpyNofN2(const double* src, double* dst, int n) {
  copy(src + 2, dst + 2, n);
}
void vCpyNtoN2(const double* src, double* dst, int n) {
  copy(src, dst + 2, n);
}
void vCpyN2toN(const double* src, double* dst, int n) {
  copy(src + 2, dst, n);
}

// The n+2 runners do nothing for a negative count: their tail moves would
// read before the buffers. A count of 0 keeps its written meaning (no block,
// history in place), which touches only the two front values.

void _BiqI(double* in, double* out, const biquad_coeffs* c, int n) {
  if (n < 0) return;
  deq22(in, out, *c, n);
  tail_to_front(in, n);
  tail_to_front(out, n);
}

void BiqI(double* in, double* hist, double* out, const biquad_coeffs* c,
          int n) {
  if (n < 0) return;
  history_to_front(in, hist);
  history_to_front(out, hist + 2);
  deq22(in, out, *c, n);
  tail_to_history(in, n, hist);
  tail_to_history(out, n, hist + 2);
}

void _BiqI2(double* in, double* out, const biquad_coeffs* c, int n,
            double* mid) {
  if (n < 0) return;
  deq22(in, mid, *c, n);
  deq22(mid, out, *c, n);
  tail_to_front(in, n);
  tail_to_front(mid, n);
  tail_to_front(out, n);
}

void BiqI2(double* in, double* hist, double* out, const biquad_coeffs* c,
           int n, double* mid) {
  if (n < 0) return;
  history_to_front(in, hist);
  history_to_front(mid, hist + 2);
  history_to_front(out, hist + 4);
  deq22(in, mid, *c, n);
  deq22(mid, out, *c, n);
  tail_to_history(in, n, hist);
  tail_to_history(mid, n, hist + 2);
  tail_to_history(out, n, hist + 4);
}

void BiqII(const double* in, double* state, double* out,
           const biquad_coeffs* c, int n) {
  for (int i = 0; i < n; ++i) out[i] = tdf2_step(*c, state[0], state[1], in[i]);
}

void _BiqII(const double* in, double* state, double* out,
            const biquad_coeffs* c) {
  *out = tdf2_step(*c, state[0], state[1], *in);
}

// Sums take s = 1 and differences s = -1 with the subtracted array as A.

void kyVecAdd2D(const double* a, const double* b, double* out, int n) {
  vsma(a, 1.0, b, out, n);
}

void ky_VecAdd2D(double* a, const double* b, int n, double* tmp) {
  vsma(a, 1.0, b, tmp, n);
  copy(tmp, a, n);
}

void kyVecAdd3D(const double* a, const double* b, const double* c,
                double* out, int n, double* tmp) {
  vsma(a, 1.0, b, tmp, n);
  vsma(tmp, 1.0, c, out, n);
}

void ky_VecAdd3D(double* a, const double* b, const double* c, int n,
                 double* tmp) {
  vsma(a, 1.0, b, tmp, n);
  vsma(tmp, 1.0, c, a, n);
}

void kyVecAdd4D(const double* a, const double* b, const double* c,
                const double* d, double* out, int n, double* tmp1,
                double* tmp2) {
  vsma(a, 1.0, b, tmp1, n);
  vsma(tmp1, 1.0, c, tmp2, n);
  vsma(tmp2, 1.0, d, out, n);
}

void kyVecSousD(const double* a, const double* b, double* out, int n) {
  vsma(b, -1.0, a, out, n);
}

void ky_VecSousD(double* a, const double* b, int n, double* tmp) {
  vsma(b, -1.0, a, tmp, n);
  copy(tmp, a, n);
}

void ky_VecAddSousD(double* a, const double* b, const double* c, int n,
                    double* tmp) {
  vsma(a, 1.0, b, tmp, n);
  vsma(tmp, -1.0, c, a, n);
}

void ky_VecAddSousSousD(double* a, const double* b, const double* c,
                        const double* d, int n, double* tmp1, double* tmp2) {
  vsma(a, 1.0, b, tmp1, n);
  vsma(tmp1, -1.0, c, tmp2, n);
  vsma(tmp2, -1.0, d, a, n);
}

void kyVecPhaseRevD(double* a, int n) {
  for (int i = 0; i < n; ++i) a[i] = -a[i];
}

void ky_VecPhaseRevD(const double* a, double* out, const double* c, int n) {
  vsma(a, -1.0, c, out, n);
}

void kyVecScalmulD(const double* a, double* out, int n, double x) {
  vsmul(a, x, out, n);
}

void ky_VecScalmulD(double* a, const double*, int n, double x) {
  vsmul(a, x, a, n);
}

double scalelin(double x, double in_lo, double in_hi, double out_lo,
                double out_hi) {
  return x * ((out_hi - out_lo) / (in_hi - in_lo)) + out_lo -
         (out_hi - out_lo) * in_lo / (in_hi - in_lo);
}

double scalelinclip(double x, double in_lo, double in_hi, double out_lo,
                    double out_hi) {
  const double v = scalelin(x, in_lo, in_hi, out_lo, out_hi);
  const double lo = out_lo < out_hi ? out_lo : out_hi;
  const double hi = out_lo < out_hi ? out_hi : out_lo;
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

void mix(double* first, double* second, double p) {
  sides(first, second, p,
        [](double q) { return 0.5 - 0.5 * std::cos(pi * q); });
}

void pan6dB(double* first, double* second, double p) {
  mix(first, second, p);
}

void pan3dB(double* first, double* second, double p) {
  sides(first, second, p, [](double q) { return std::sin(q * half_pi); });
}

void pan4dB(double* first, double* second, double p) {
  sides(first, second, p,
        [](double q) { return std::pow(std::sin(q * half_pi), 1.49487); });
}
