// The biquad designer shared by the filter bank, the drive and the envelope
// follower, and the records that carry biquads between them. Compiled into
// every module that filters, so it holds no state and calls no host.
#pragma once

#include <cstdint>
#include <type_traits>

// One second-order section, already divided by a0. The feedback terms keep
// the sign that the section subtracts:
//   y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
struct biquad_coeffs {
  double b0;
  double b1;
  double b2;
  double a1;
  double a2;
};

// One sample through the section in transposed direct form II, in this order
// of operations; s1 and s2 are its two state values.
inline double tdf2_step(const biquad_coeffs& c, double& s1, double& s2, double x) {
  const double y = c.b0 * x + s1;
  s1 = c.b1 * x - c.a1 * y + s2;
  s2 = c.b2 * x - c.a2 * y;
  return y;
}

// The same section in the six-value order that the Windows filter bank's
// vector library expects; a0 is always 1.0.
struct biquad_taps {
  double b0;
  double b1;
  double b2;
  double a0;
  double a1;
  double a2;
};

// The description of one filter. `type` holds a whole number in a double;
// `saved_type` is what comes back when `bypass` returns to 0.
struct biquad_params {
  double type;
  double freq;
  double q;
  double gain_db;
  double bypass;
  double saved_type;
};

// Cascades and parameter banks are plain arrays of doubles, 5, 6 or 6 per
// record, that the modules index as records and hand to vector libraries.
static_assert(std::is_standard_layout_v<biquad_coeffs> &&
              sizeof(biquad_coeffs) == 5 * sizeof(double));
static_assert(std::is_standard_layout_v<biquad_taps> &&
              sizeof(biquad_taps) == 6 * sizeof(double));
static_assert(std::is_standard_layout_v<biquad_params> &&
              sizeof(biquad_params) == 6 * sizeof(double));

// Filter types; the numbers are what the filter bank stores and reports.
inline constexpr std::int16_t biquad_bypass = 0;
inline constexpr std::int16_t biquad_lowpass = 1;
inline constexpr std::int16_t biquad_highpass = 2;
inline constexpr std::int16_t biquad_bandpass = 3;
inline constexpr std::int16_t biquad_notch = 4;
inline constexpr std::int16_t biquad_peak = 5;
inline constexpr std::int16_t biquad_lowshelf = 6;
inline constexpr std::int16_t biquad_highshelf = 7;
inline constexpr std::int16_t biquad_resonant = 8;
inline constexpr std::int16_t biquad_allpass = 9;
inline constexpr std::int16_t biquad_dcremove = 10;

// Designs one section for `type` at `freq` Hz, quality `q` and `gain_db`,
// at sample rate `sr`, and writes it over `section`. A type outside 0..10
// leaves the section as it was. `q` must be non-zero.
//
// A frequency at or above sr/2 has no stable design of its own; such a
// section becomes the gain that the type's response tends to as its
// frequency rises to sr/2 (pass for low pass, notch and allpass, silence for
// high pass, band pass and resonant, flat for peak and high shelf, the full
// gain for low shelf).
void BiqQ(double sr, biquad_coeffs* section, std::int16_t type, double freq,
          double q, double gain_db);

// The same design in the six-value layout. a0 is set to 1.0 on every call,
// also for a type outside 0..10, which writes nothing else.
void BiqQ(double sr, biquad_taps* section, std::int16_t type, double freq,
          double q, double gain_db);
