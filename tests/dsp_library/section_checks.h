// Checks on one biquad section shared by the designer tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "dsp_library/biquad.h"

inline void expect_section(const biquad_coeffs& got,
                           const biquad_coeffs& want) {
  EXPECT_EQ(got.b0, want.b0);
  EXPECT_EQ(got.b1, want.b1);
  EXPECT_EQ(got.b2, want.b2);
  EXPECT_EQ(got.a1, want.a1);
  EXPECT_EQ(got.a2, want.a2);
}

// |H(e^jw)| of a section at `freq` Hz, straight from its coefficients.
inline double magnitude(const biquad_coeffs& c, double freq, double sr) {
  const std::complex<double> z1 =
      std::polar(1.0, -2.0 * std::numbers::pi * freq / sr);
  const std::complex<double> z2 = z1 * z1;
  return std::abs((c.b0 + c.b1 * z1 + c.b2 * z2) /
                  (1.0 + c.a1 * z1 + c.a2 * z2));
}

inline double db(double x) { return 20.0 * std::log10(x); }
