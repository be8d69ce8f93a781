// The gate section's laws against the numbers they must give at 48 kHz and
// 44.1 kHz, and the values that must change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gates/gate_section.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

gate_section created(double sr = 48000.0) {
  gate_section s{};
  gate_section_new(&s, sr);
  return s;
}

TEST(GateSection, CreationAt48kHz) {
  const gate_section s = created();
  EXPECT_EQ(s.thresh, -60.0);
  EXPECT_EQ(s.thresh_lin, 0.0008413951416451947);  // −61.5 dBFS
  EXPECT_EQ(s.att_lin, 0.001);
  EXPECT_EQ(s.time_scale, 4.638510649);  // the literal, not the law's value for −60
  // Opening: a one-pole of n = 5·48000/(4.638510649·1000) ≈ 51.74.
  EXPECT_NEAR(1.0 / s.attack_inv, 51.74, 0.005);
  EXPECT_EQ(s.attack_coef, 0.9613457445916667);
  EXPECT_EQ(s.attack_inv, 0.019327127704166665);
  // Closing: a ramp of 230 ms.
  EXPECT_EQ(s.release_coef, 11040.0);
  EXPECT_EQ(s.release_inv, 1.0 / 11040.0);
  EXPECT_EQ(s.hs.hold, 10.0);
  EXPECT_EQ(s.hs.hold_samples, 480.0);
  EXPECT_EQ(s.hs.hold_len, 480);
  EXPECT_EQ(s.hs.hold_count, 0);
  EXPECT_EQ(s.attack_min, 2000.0 / 48000.0);
  EXPECT_EQ(s.release_min, 2000.0 / 48000.0);
  EXPECT_EQ(s.lp_freq, 400.0);
  EXPECT_EQ(s.lp_coef, 0.9476640437570562);
  EXPECT_EQ(s.mode, 0);
}

// The time scale comes from the value handed to the law, before the clamp.
TEST(GateSection, ThresholdLaw) {
  struct Case {
    double t, thresh, scale;
  } cases[] = {
      {-99.5, -99.0, 5.857127677}, {10.0, 0.0, 2.478936169},   {-99.0, -99.0, 5.841702145},
      {0.0, 0.0, 2.787446809},     {kNaN, -99.0, 5.841702145}, {-60.0, -60.0, 4.638510649},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    gate_section s = created();
    gate_seuil(&s, c.t);
    EXPECT_EQ(s.thresh, c.thresh);
    EXPECT_NEAR(s.time_scale, c.scale, 1e-12);
    EXPECT_EQ(s.thresh_lin, std::pow(10.0, (c.thresh - 1.5) * 0.05));
    // The coefficients keep the old scale until a time or mode law runs.
    EXPECT_EQ(s.attack_coef, 0.9613457445916667);
  }
  gate_section s = created();
  gate_seuil(&s, -99.0);
  const double at_floor = s.time_scale;
  gate_seuil(&s, kNaN);
  EXPECT_EQ(s.time_scale, at_floor);
  gate_attack(&s, 48000.0, 5.0);
  EXPECT_EQ(s.attack_inv, 1.0 / (5.0 * 48000.0 / (at_floor * 1000.0)));
}

TEST(GateSection, AttenuationLaw) {
  gate_section s = created();
  gate_attenuation(&s, -150.0);
  EXPECT_EQ(s.att, -99.0);
  EXPECT_DOUBLE_EQ(s.att_lin, 1.1220184543019634e-05);  // 10^(−4.95)
  gate_attenuation(&s, 3.0);
  EXPECT_EQ(s.att, 0.0);
  EXPECT_EQ(s.att_lin, 1.0);
}

// Each mode's sides: one-pole n = max(2, v·sr/(S·1000)), ramp max(v, 1)·sr/1000.
TEST(GateSection, ModesAndTimes) {
  struct Case {
    const char* name;
    double sr;
    long mode;
    double attack, release;
    char stored;
    bool attack_ramp, release_ramp;
    double attack_coef, release_coef;  // a ramp's length, or 0 to check a one-pole by its n
  } cases[] = {
      {"basic", 48000, 0, 5, 230, 0, false, true, 0, 11040},
      {"smooth: the 1 ms floor", 48000, 1, 0.5, 0.2, 1, true, true, 48, 48},
      {"hard", 48000, 2, 20, 300, 2, false, false, 0, 0},
      {"smooth hard", 48000, 3, 5, 230, 3, true, false, 240, 0},
      {"mode 7 stores 3", 48000, 7, 5, 230, 3, true, false, 240, 0},
      {"mode -1 stores 0", 48000, -1, 5, 230, 0, false, true, 0, 11040},
      {"a fractional ramp", 44100, 1, 5, 230, 1, true, true, 220.5, 10143},
      {"one-pole at its floor of n 2", 48000, 2, 0.01, 0.01, 2, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gate_section s = created();
    gate_section_dsp(&s, c.sr);
    gate_attack(&s, c.sr, c.attack);
    gate_release(&s, c.sr, c.release);
    gate_mode(&s, c.sr, c.mode);
    EXPECT_EQ(s.mode, c.stored);
    EXPECT_EQ(s.attack, c.attack);  // stored as given, not raised to the minimum
    EXPECT_EQ(s.release, c.release);
    const double S = s.time_scale;
    auto n_of = [&](double v) { return std::max(2.0, v * c.sr / (S * 1000.0)); };
    if (c.attack_ramp) {
      EXPECT_EQ(s.attack_coef, c.attack_coef);
      EXPECT_EQ(s.attack_inv, 1.0 / c.attack_coef);
    } else {
      const double n = n_of(c.attack);
      EXPECT_EQ(s.attack_coef, (n - 2.0) / n);
      EXPECT_EQ(s.attack_inv, 1.0 / n);
    }
    if (c.release_ramp) {
      EXPECT_EQ(s.release_coef, c.release_coef);
      EXPECT_EQ(s.release_inv, 1.0 / c.release_coef);
    } else {
      const double n = n_of(c.release);
      EXPECT_EQ(s.release_coef, (n - 2.0) / n);
      EXPECT_EQ(s.release_inv, 1.0 / n);
    }
  }
}

// Not a number: nothing changes (the threshold aside, above).
TEST(GateSection, NotANumberChangesNothing) {
  gate_section s = created();
  gate_hold(&s, 48000.0, 100.0);
  s.hs.hold_count = 1000;  // a long hold running
  gate_hold(&s, 48000.0, 100.0);
  const gate_section before = s;
  gate_attenuation(&s, kNaN);
  gate_attack(&s, 48000.0, kNaN);
  gate_release(&s, 48000.0, kNaN);
  gate_hold(&s, 48000.0, kNaN);
  EXPECT_EQ(s.att, before.att);
  EXPECT_EQ(s.att_lin, before.att_lin);
  EXPECT_EQ(s.attack, before.attack);
  EXPECT_EQ(s.attack_coef, before.attack_coef);
  EXPECT_EQ(s.attack_inv, before.attack_inv);
  EXPECT_EQ(s.release, before.release);
  EXPECT_EQ(s.release_coef, before.release_coef);
  EXPECT_EQ(s.release_inv, before.release_inv);
  EXPECT_EQ(s.hs.hold, before.hs.hold);
  EXPECT_EQ(s.hs.hold_len, before.hs.hold_len);
  EXPECT_EQ(s.hs.hold_count, before.hs.hold_count);
}

// The hold law: a shorter hold cuts a running one; DSP start keeps a hold
// that fits the new length.
TEST(GateSection, HoldAcrossLawsAndDspStart) {
  gate_section s = created();
  gate_hold(&s, 48000.0, 100.0);
  EXPECT_EQ(s.hs.hold_len, 4800);
  s.hs.hold_count = 3000;
  gate_section_dsp(&s, 48000.0);
  EXPECT_EQ(s.hs.hold_count, 3000);
  gate_section_dsp(&s, 22050.0);
  EXPECT_EQ(s.hs.hold_len, 2205);
  EXPECT_EQ(s.hs.hold_count, 2205);
  gate_hold(&s, 22050.0, 0.0);
  EXPECT_EQ(s.hs.hold_len, 0);
  EXPECT_EQ(s.hs.hold_count, 0);
  gate_hold(&s, 48000.0, 6000.0);
  EXPECT_EQ(s.hs.hold, 5000.0);
  EXPECT_EQ(s.hs.hold_len, 288000);  // the samples come from the value as given
}

// DSP start: the minima, times raised to them, the low-pass for the rate.
TEST(GateSection, DspStartAt96kHz) {
  gate_section s = created();
  s.attack = 0.01;
  gate_section_dsp(&s, 96000.0);
  EXPECT_EQ(s.attack_min, 2000.0 / 96000.0);
  EXPECT_EQ(s.attack, 2000.0 / 96000.0);
  EXPECT_EQ(s.release, 230.0);
  EXPECT_EQ(s.release_coef, 230.0 * 96000.0 / 1000.0);
  EXPECT_EQ(s.lp_coef, 1.0 + std::sin(-3.141592653589793 / (0.5 * 96000.0) * 400.0));
  EXPECT_EQ(s.hs.hold_len, 960);
}

}  // namespace
