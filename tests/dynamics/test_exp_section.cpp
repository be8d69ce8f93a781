// The expander section: its laws' numbers, the target with hold, and the
// smoother on its sides, as an expander-compressor at 48 kHz sets them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dynamics/sections/exp_section.h"
#include "dynamics/engine/series_engine.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Section {
  exp_section s{};
  exp_env e{48000.0, 2000.0 / 48000.0, 2000.0 / 48000.0, nullptr, &exp_values_ecomp};
  Section() { exp_section_new(&s, e); }
  void set(double thresh, double ratio, double att) {
    exp_attenuation(&s, e, att);
    exp_ratio(&s, e, ratio);
    exp_seuil(&s, e, thresh);
  }
};

TEST(ExpSection, CurvesOfTheWorkedSettings) {
  struct Case {
    const char* name;
    double thresh, ratio, att;
    double knee, knee_lo_db, floor_db, floor_gain;
  };
  const Case cases[] = {
      // Every gain 1: the curve is flat.
      {"defaults", -60, 1, -50, 3, -63, -110, 1.0},
      {"downward 0.5", -30, 0.5, -50, 2.4, -32.4, -55, std::pow(10.0, -1.25)},
      {"upward 2", -40, 2, -50, 3, -43, -140, std::pow(10.0, 2.5)},
      // The knee shrinks so that it never reaches above 0 dBFS.
      {"knee at 0 dBFS", -1, 1, -50, 1, -2, -51, 1.0},
      // No floor distance: no knee, every target 1.
      {"att 0", -30, 0.5, 0, 0, -30, -30, 1.0},
      {"hard knee at ratio 0.1", -30, 0.1, -50, 0, -30, -35, std::pow(10.0, -2.25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Section x;
    x.set(c.thresh, c.ratio, c.att);
    EXPECT_EQ(x.s.thresh, c.thresh);
    EXPECT_DOUBLE_EQ(x.s.knee, c.knee);
    EXPECT_DOUBLE_EQ(x.s.knee_lo_db, c.knee_lo_db);
    EXPECT_DOUBLE_EQ(x.s.floor_db, c.floor_db);
    EXPECT_DOUBLE_EQ(x.s.floor_gain, c.floor_gain);
    EXPECT_EQ(x.s.knee_hi, std::pow(10.0, (x.s.knee + x.s.thresh) * 0.05));
  }
}

TEST(ExpSection, WrittenOrderInTheLastBit) {
  Section x;
  // 10^(0·…) is 1 exactly: the defaults pass every level untouched.
  EXPECT_EQ(x.s.gain_knee, 1.0);
  EXPECT_EQ(x.s.gain_below, 1.0);
  EXPECT_EQ(x.s.floor_gain, 1.0);
  // knee 1 at threshold −1: the upper edge is exactly 0 dBFS.
  x.set(-1, 1, -50);
  EXPECT_EQ(x.s.knee_hi, 1.0);
  // The knee at ratio 0.5 is 6·0.5 − 0.6000000000000001.
  x.set(-30, 0.5, -50);
  EXPECT_EQ(x.s.knee, 3.0 - 0.6000000000000001);
  EXPECT_EQ(x.s.gain_knee, std::pow(10.0, (-30.0 + x.s.knee) * (0.025 * -1.0)));
  EXPECT_EQ(x.s.gain_below, std::pow(10.0, -30.0 * (0.05 * -1.0)));
  EXPECT_EQ(x.s.floor_gain, std::pow(10.0, (0.05 * -1.0) * 25.0));
}

TEST(ExpSection, NonNumbers) {
  Section x;
  x.set(-30, 0.5, -40);
  // The threshold and the ratio have a rule of their own: the lower bound.
  exp_seuil(&x.s, x.e, kNaN);
  EXPECT_EQ(x.s.thresh, -60.0);
  exp_ratio(&x.s, x.e, kNaN);
  EXPECT_EQ(x.s.ratio, 0.01);
  EXPECT_EQ(x.s.ratio_inv, 100.0);
  // The others change nothing.
  // The bytes themselves: a copy of the record need not copy its padding.
  unsigned char before[sizeof x.s];
  std::memcpy(before, &x.s, sizeof before);
  exp_attenuation(&x.s, x.e, kNaN);
  exp_hold(&x.s, x.e, kNaN);
  exp_attack(&x.s, x.e, kNaN);
  exp_release(&x.s, x.e, kNaN);
  exp_user_attack(&x.s, x.e, kNaN);
  exp_user_release(&x.s, x.e, kNaN);
  EXPECT_EQ(std::memcmp(before, &x.s, sizeof before), 0);
  middle_smoothing m{0.25, 0.5, 0.75, 0.5};
  relaxed<double> emix = 30.0;
  exp_mix(&emix, &m, kNaN);
  EXPECT_EQ(double(emix), 30.0);
  EXPECT_EQ(m.dry, 0.25);
  EXPECT_EQ(m.wet, 0.75);
}

TEST(ExpSection, TimesAndTheirSides) {
  Section x;
  exp_user_attack(&x.s, x.e, 10);
  // Mode 0, ratio ≤ 1: the attack is the rise one-pole, n = 480, no time scale.
  EXPECT_EQ(x.s.attack_coef, 0.9958333333333333);
  EXPECT_EQ(x.s.attack_inv, 1.0 / 480.0);
  // The release is a fall ramp of 230 ms: 11040 samples.
  EXPECT_EQ(x.s.release_coef, 11040.0);
  EXPECT_EQ(x.s.fall_time, 230.0);
  // Above ratio 1 the roles swap: the attack drives the fall, the release the rise.
  exp_ratio(&x.s, x.e, 2);
  EXPECT_EQ(x.s.release_coef, 480.0);
  EXPECT_EQ(x.s.rise_time, 230.0);
  const double n = 230.0 * 48000.0 / 1000.0;
  EXPECT_EQ(x.s.attack_coef, (n - 2.0) / n);
  exp_user_release(&x.s, x.e, 100);
  EXPECT_EQ(x.s.rise_time, 100.0);
  EXPECT_EQ(x.s.user_release, 100.0);
  EXPECT_EQ(x.s.release_coef, 480.0);
  // Smooth: both sides ramp; the rise ramp is never shorter than attack_min.
  exp_mode(&x.s, x.e, 1);
  EXPECT_EQ(x.s.attack_coef, 100.0 * 48000.0 / 1000.0);
  EXPECT_EQ(x.s.release_coef, 10.0 * 48000.0 / 1000.0);
  exp_ratio(&x.s, x.e, 0.5);
  exp_user_attack(&x.s, x.e, 0.001);
  EXPECT_EQ(x.s.attack_coef, (2000.0 / 48000.0) * 48000.0 / 1000.0);
  // The fall ramp has no minimum of its own, and uses t, not fall_time.
  exp_user_release(&x.s, x.e, 0.001);
  EXPECT_EQ(x.s.release_coef, 0.001 * 48000.0 / 1000.0);
  EXPECT_EQ(x.s.fall_time, 2000.0 / 48000.0);
}

TEST(ExpSection, TimeScaleGoesStaleInSmoothHard) {
  Section x;
  EXPECT_EQ(x.s.time_scale, 4.6385106490000005);
  exp_mode(&x.s, x.e, 3);
  exp_seuil(&x.s, x.e, -20);
  EXPECT_EQ(x.s.time_scale, 4.6385106490000005);
  exp_user_release(&x.s, x.e, 100);
  const double n = 100.0 * 48000.0 / (4.6385106490000005 * 1000.0);
  EXPECT_EQ(x.s.release_coef, (n - 2.0) / n);
  // Back in mode 0 the threshold refreshes it.
  exp_mode(&x.s, x.e, 0);
  EXPECT_EQ(x.s.time_scale, -0.030851064 * -20.0 + 2.787446809);
}

TEST(ExpSection, ModesOutsideZeroToThree) {
  Section x;
  exp_user_attack(&x.s, x.e, 10);
  const double rise_coef = x.s.attack_coef, rise_inv = x.s.attack_inv;
  const double n = 230.0 * 48000.0 / (x.s.time_scale * 1000.0);
  // 7 and the signed bytes of 200 (−56) and −1: the rise side stays, the fall
  // side becomes the one-pole that the smoother runs for them.
  for (long m : {7L, 200L, -1L}) {
    SCOPED_TRACE(m);
    exp_mode(&x.s, x.e, 0);
    exp_mode(&x.s, x.e, m);
    EXPECT_EQ(x.s.mode, static_cast<signed char>(m));
    EXPECT_EQ(x.s.attack_coef, rise_coef);
    EXPECT_EQ(x.s.attack_inv, rise_inv);
    EXPECT_EQ(x.s.release_coef, (n - 2.0) / n);
    EXPECT_LT(x.s.release_coef, 1.0);
  }
}

// Runs the target over levels; returns the targets.
std::vector<double> targets(exp_section& s, const std::vector<double>& levels) {
  std::vector<double> t;
  long count = exp_hold_count_load(s);
  for (double L : levels) t.push_back(exp_target(exp_curve_of(s), count, L));
  exp_hold_count_store(s, count);
  return t;
}

TEST(ExpSection, TargetAndHold) {
  Section x;
  x.set(-30, 0.5, -50);
  exp_hold(&x.s, x.e, 10);
  EXPECT_EQ(x.s.hs.hold_len, 480);
  const exp_curve k = exp_curve_of(x.s);
  // Strict comparisons: at knee_hi inside the knee, at floor_lin the floor.
  long idle = 0;
  EXPECT_EQ(exp_target(k, idle, k.knee_hi), std::pow(k.knee_hi, k.slope_knee) * k.gain_knee);
  EXPECT_EQ(exp_target(k, idle, k.knee_lo), std::pow(k.knee_lo, k.slope) * k.gain_below);
  EXPECT_EQ(exp_target(k, idle, k.floor_lin), k.floor_gain);
  EXPECT_EQ(exp_target(k, idle, kNaN), k.floor_gain);
  EXPECT_EQ(idle, 0);

  // One loud sample: that sample and the next 480 hold at 1, the 481st after follows the curve.
  std::vector<double> levels(600, 0.01);
  levels[0] = 0.5;
  const std::vector<double> t = targets(x.s, levels);
  for (int i = 0; i <= 480; ++i) ASSERT_EQ(t[i], 1.0) << i;
  EXPECT_EQ(t[481], std::pow(0.01, k.slope) * k.gain_below);

  // A shorter hold cuts a running one to at most its length, also in a copy
  // of the count taken before the cut.
  levels.assign(10, 0.001);
  levels[0] = 0.5;
  targets(x.s, levels);
  long stale = exp_hold_count_load(x.s);
  EXPECT_EQ(stale, 471);
  exp_hold(&x.s, x.e, 1);
  EXPECT_EQ(exp_hold_count_load(x.s), 48);
  const exp_curve cut = exp_curve_of(x.s);
  int held = 0;
  while (exp_target(cut, stale, 0.001) == 1.0) ++held;
  EXPECT_EQ(held, 48);
}

// The smoother of an expander stage: the attack side is the gain rising.
void smooth(gain_smoother& g, const exp_section& s, double gt) {
  smoother_step<attack_side::gain_rising>(g, {s.mode, s.attack_coef, s.attack_inv, s.release_coef, s.release_inv},
                                          gt);
}

TEST(ExpSection, StoredNegativeModeKeepsTheGainFinite) {
  // Once, the fall side took a ramp length as a one-pole coefficient: from 1
  // toward 0.5 the gain reached Inf within 80 samples.
  for (long m : {200L, -1L}) {
    SCOPED_TRACE(m);
    Section x;
    x.set(-30, 0.5, -50);
    exp_mode(&x.s, x.e, m);
    gain_smoother g{};
    g.gain = 1.0;
    for (int i = 0; i < 2000; ++i) {
      smooth(g, x.s, 0.5);
      ASSERT_TRUE(g.gain >= 0.5 && g.gain <= 1.0) << i << " " << g.gain;
    }
  }
}

TEST(ExpSection, ARampOfTheOtherSideStartsAfresh) {
  // Mode 1, equal ramp lengths: the rise ramps in slot 2. Switched to mode 3
  // the rise ramps in slot 1, where a fall ramp toward the same target left
  // its step: the rise starts afresh from the current gain instead of
  // continuing a fall step.
  Section x;
  exp_mode(&x.s, x.e, 1);
  exp_user_attack(&x.s, x.e, 2);
  exp_user_release(&x.s, x.e, 2);
  ASSERT_EQ(x.s.attack_coef, x.s.release_coef);
  gain_smoother g{};
  g.gain = 1.0;
  for (int i = 0; i < 40; ++i) smooth(g, x.s, 0.25);  // slot 1: a fall ramp toward 0.25
  g.gain = 0.2;                                       // below the target: the rise side
  smooth(g, x.s, 0.25);                               // slot 2, last_target stays 0.25
  exp_mode(&x.s, x.e, 3);
  const double from = g.gain;
  for (int i = 0; i < 96; ++i) {
    smooth(g, x.s, 0.25);
    ASSERT_TRUE(g.gain >= from && g.gain <= 0.25) << i << " " << g.gain;
  }
  EXPECT_EQ(g.gain, 0.25);
}

TEST(ExpSection, DspStartRaisesTheTimesAndKeepsAHold) {
  Section x;
  x.set(-30, 0.5, -50);
  exp_user_attack(&x.s, x.e, 0.05);
  exp_hold_count_store(x.s, 100);
  exp_env e96 = x.e;
  e96.sr = 96000.0;
  e96.attack_min = e96.release_min = 2000.0 / 96000.0;
  exp_section_dsp(&x.s, e96);
  EXPECT_EQ(x.s.rise_time, 0.05);  // already above the new minimum
  EXPECT_EQ(x.s.hs.hold_len, 960);
  EXPECT_EQ(exp_hold_count_load(x.s), 100);
  EXPECT_EQ(x.s.release_coef, 230.0 * 96000.0 / 1000.0);
}

}  // namespace
