#include "dsp_library/biquad.h"

#include <cmath>

// Every formula below is evaluated left to right exactly as it stands, with
// the C library's pow, sin, cos and sqrt: the coefficients the modules run
// are compared bit for bit, so no term may be regrouped or fused.

namespace {

constexpr double two_pi = 6.283185307179586;

// The section that the design tends to as freq rises to sr/2: there sin w0
// and alpha vanish, cos w0 reaches -1, and numerator and denominator share
// a double zero at z = -1, leaving a plain gain. Past sr/2 the formulas
// would put the poles outside the unit circle, so the limit stands in for
// every frequency from sr/2 up.
biquad_coeffs band_edge_section(std::int16_t type, double gain_db) {
  double gain = 0.0;
  switch (type) {
    case biquad_lowpass:
    case biquad_notch:
    case biquad_allpass:
    case biquad_lowshelf:
      gain = std::pow(10.0, 0.05 * gain_db);
      break;
    case biquad_peak:
    case biquad_highshelf:
      gain = 1.0;
      break;
    default:  // high pass, band pass, resonant: the numerator vanishes
      break;
  }
  return {gain, 0.0, 0.0, 0.0, 0.0};
}

// Types 1-4, 8 and 9: the cookbook sections with G on the numerator.
biquad_coeffs gain_scaled_section(std::int16_t type, double G, double s,
                                  double c, double alpha) {
  const double a0 = 1.0 + alpha;
  const double a1 = -2.0 * c / a0;
  const double a2 = (1.0 - alpha) / a0;
  biquad_coeffs r{};
  switch (type) {
    case biquad_lowpass:
      r.b0 = G * (1.0 - c) / 2.0 / a0;
      r.b1 = G * (1.0 - c) / a0;
      r.b2 = G * (1.0 - c) / 2.0 / a0;
      r.a1 = a1;
      r.a2 = a2;
      break;
    case biquad_highpass:
      r.b0 = G * (1.0 + c) / 2.0 / a0;
      r.b1 = -G * (1.0 + c) / a0;
      r.b2 = G * (1.0 + c) / 2.0 / a0;
      r.a1 = a1;
      r.a2 = a2;
      break;
    case biquad_bandpass:
      r.b0 = G * alpha / a0;
      r.b1 = 0.0;
      r.b2 = -G * alpha / a0;
      r.a1 = a1;
      r.a2 = a2;
      break;
    case biquad_notch:
      r.b0 = G / a0;
      r.b1 = -2.0 * G * c / a0;
      r.b2 = G / a0;
      // a1 is the stored b1 with G taken out again, not -2c/a0 afresh; the
      // two can differ in the last bit and the stored b1 is what is meant.
      r.a1 = r.b1 / G;
      r.a2 = a2;
      break;
    case biquad_resonant:
      r.b0 = G * s / 2.0 / a0;
      r.b1 = 0.0;
      r.b2 = -G * s / 2.0 / a0;
      r.a1 = a1;
      r.a2 = a2;
      break;
    case biquad_allpass:
      r.b0 = G * (1.0 - alpha) / a0;
      r.b1 = -2.0 * G * c / a0;
      r.b2 = G * (1.0 + alpha) / a0;
      r.a1 = r.b1 / G;
      r.a2 = r.b0 / G;
      break;
    default:
      break;
  }
  return r;
}

biquad_coeffs peak_section(double A, double c, double alpha) {
  const double a0 = 1.0 + alpha / A;
  return {(1.0 + alpha * A) / a0, -2.0 * c / a0, (1.0 - alpha * A) / a0,
          -2.0 * c / a0, (1.0 - alpha / A) / a0};
}

// Q sets the shelf's steepness through the cookbook's slope S.
double shelf_beta(double A, double s, double q) {
  const double S = 1.0 / ((1.0 / (q * q) - 2.0) / (A + 1.0 / A) + 1.0);
  return s * std::sqrt((A * A + 1.0) * (1.0 / S - 1.0) + 2.0 * A);
}

biquad_coeffs lowshelf_section(double A, double c, double beta) {
  const double a0 = (A + 1.0) + (A - 1.0) * c + beta;
  return {A * ((A + 1.0) - (A - 1.0) * c + beta) / a0,
          2.0 * A * ((A - 1.0) - (A + 1.0) * c) / a0,
          A * ((A + 1.0) - (A - 1.0) * c - beta) / a0,
          -2.0 * ((A - 1.0) + (A + 1.0) * c) / a0,
          ((A + 1.0) + (A - 1.0) * c - beta) / a0};
}

biquad_coeffs highshelf_section(double A, double c, double beta) {
  const double a0 = (A + 1.0) - (A - 1.0) * c + beta;
  return {A * ((A + 1.0) + (A - 1.0) * c + beta) / a0,
          -2.0 * A * ((A - 1.0) + (A + 1.0) * c) / a0,
          A * ((A + 1.0) + (A - 1.0) * c - beta) / a0,
          2.0 * ((A - 1.0) - (A + 1.0) * c) / a0,
          ((A + 1.0) - (A - 1.0) * c - beta) / a0};
}

// False for a type outside 0..10, leaving `out` alone.
bool design(double sr, std::int16_t type, double freq, double q,
            double gain_db, biquad_coeffs& out) {
  if (type < biquad_bypass || type > biquad_dcremove) return false;
  if (type == biquad_bypass) {
    out = {1.0, 0.0, 0.0, 0.0, 0.0};
    return true;
  }
  if (type == biquad_dcremove) {
    out = {1.0, -1.0, 0.0, -0.9997, 0.0};
    return true;
  }
  if (freq >= 0.5 * sr) {
    out = band_edge_section(type, gain_db);
    return true;
  }

  const double w0 = freq * two_pi / sr;
  const double s = std::sin(w0);
  const double c = std::cos(w0);
  const double alpha = s / (q + q);

  switch (type) {
    case biquad_peak:
      out = peak_section(std::pow(10.0, 0.025 * gain_db), c, alpha);
      break;
    case biquad_lowshelf: {
      const double A = std::pow(10.0, 0.025 * gain_db);
      out = lowshelf_section(A, c, shelf_beta(A, s, q));
      break;
    }
    case biquad_highshelf: {
      const double A = std::pow(10.0, 0.025 * gain_db);
      out = highshelf_section(A, c, shelf_beta(A, s, q));
      break;
    }
    default:
      out = gain_scaled_section(type, std::pow(10.0, 0.05 * gain_db), s, c,
                                alpha);
      break;
  }
  return true;
}

}  // namespace

void BiqQ(double sr, biquad_coeffs* section, std::int16_t type, double freq,
          double q, double gain_db) {
  biquad_coeffs r;
  if (design(sr, type, freq, q, gain_db, r)) *section = r;
}

void BiqQ(double sr, biquad_taps* section, std::int16_t type, double freq,
          double q, double gain_db) {
  section->a0 = 1.0;
  biquad_coeffs r;
  if (!design(sr, type, freq, q, gain_db, r)) return;
  section->b0 = r.b0;
  section->b1 = r.b1;
  section->b2 = r.b2;
  section->a1 = r.a1;
  section->a2 = r.a2;
}
