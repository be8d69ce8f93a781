// The compressor section with the limiters' fixed ratio of 100: the curve, the
// gain compensation and the knee operation come from the same laws.
#include <gtest/gtest.h>

#include <cmath>

#include "dynamics/sections/comp_section.h"
#include "dynamics/blocks/signal_blocks.h"

namespace {

double db(double g) { return 20.0 * std::log10(g); }
double lin(double dbfs) { return std::pow(10.0, dbfs / 20.0); }

comp_section limiter(double thresh) {
  comp_section s{};
  comp_section_new_fixed(&s, 48000.0, 0.01, 100.0, -0.495, -0.99);
  comp_seuil(&s, thresh);
  return s;
}

TEST(LimSection, StaticCurveAtTheLimitersRatio) {
  struct Case {
    double thresh, level_db, gain_db;
  } cases[] = {
      {0, 6, -5.94},  // T = 0: the knee is empty, only full scale and above is reduced
      {0, -0.1, 0},
      {-6, -3, -6.534},  // above the knee
      {-6, -10, -1.782},  // inside the knee
      {-6, -20, 0},
      {-20, -3, -20.394},
      {-20, -10, -13.464},
      {-20, -20, -4.257},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.thresh) + " dB, " + std::to_string(c.level_db) + " dBFS");
    const comp_section s = limiter(c.thresh);
    EXPECT_NEAR(db(comp_curve(&s, lin(c.level_db))), c.gain_db, 1e-9);
  }
}

TEST(LimSection, ThresholdMinus6) {
  const comp_section s = limiter(-6.0);
  EXPECT_DOUBLE_EQ(s.thresh_eff, -9.6);
  EXPECT_DOUBLE_EQ(s.knee, 4.0);
  EXPECT_DOUBLE_EQ(s.knee_lo_db, -13.6);
  EXPECT_NEAR(db(s.knee_hi), -5.6, 1e-12);
  EXPECT_NEAR(s.time_scale, 3.0836170234, 1e-12);
  EXPECT_EQ(s.ratio, 100.0);
  EXPECT_EQ(s.slope, -0.99);
}

// The third factor is always -8, so only the threshold and the attack move it.
TEST(LimSection, GainCompensation) {
  comp_section s = limiter(-6.0);
  const long on = 1;
  comp_autoswitch(&s, &on);
  EXPECT_NEAR(s.autogain, 2.9754318, 1e-7);  // the shortest attack, 2000/48000 ms
  EXPECT_NEAR(db(s.autogain), 9.471, 1e-3);
  comp_attack(&s, 48000.0, 10.0);
  EXPECT_NEAR(s.autogain, 1.2000518, 1e-7);
  EXPECT_NEAR(db(s.autogain), 1.584, 1e-3);
  EXPECT_EQ(s.autogain_target, s.autogain);
  comp_attack(&s, 48000.0, 500.0);
  EXPECT_NEAR(s.autogain, 1.2000518, 1e-7);
}

// The limiter's knee operation puts the lower edge at T − K, with no further
// 0.5 dB: the compressors' law with an edge of 0.
TEST(LimSection, KneeOperation) {
  comp_section s = limiter(-6.0);
  const double hi = s.knee_hi, ga = s.gain_above, gk = s.gain_knee;
  comp_alpha(&s, 2.0, 0.0);
  EXPECT_EQ(s.knee, 2.0);
  EXPECT_EQ(s.knee_lo_db, s.thresh_eff - 2.0);
  EXPECT_EQ(s.knee_lo, std::pow(10.0, (s.thresh_eff - 2.0) * 0.05));
  EXPECT_EQ(s.knee_hi, hi);
  EXPECT_EQ(s.gain_above, ga);
  EXPECT_EQ(s.gain_knee, gk);
  comp_alpha(&s, std::nan(""), 0.0);
  EXPECT_EQ(s.knee, 0.0);
  EXPECT_EQ(s.knee_lo_db, s.thresh_eff);
}

TEST(LimSection, DetectorClosesTwoThirdsOfTheGap) {
  const double v = 0.75;
  double env = 0.0;
  env = detector_step(env, v, rise_limiter);
  EXPECT_EQ(env, 2 * v / 3);
  env = detector_step(env, -v, rise_limiter);
  EXPECT_DOUBLE_EQ(env, 8 * v / 9);
  for (int k = 3; k <= 10; ++k) {
    env = detector_step(env, v, rise_limiter);
    EXPECT_NEAR(env, v * (1 - std::pow(1.0 / 3.0, k)), 1e-15) << k;
  }
  const double before = env;
  EXPECT_EQ(detector_step(env, 0.0, rise_limiter), (before * 3358) / 3360);
}

}  // namespace
