// The dynamics signal blocks, one step at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dynamics/blocks/signal_blocks.h"

namespace {

TEST(CompBlocks, DetectorRisesAndFalls) {
  double env = 0.0;
  const double v = 0.5;
  for (int k = 1; k <= 20; ++k) {
    env = detector_step(env, k % 2 ? v : -v, rise_compressor);
    EXPECT_NEAR(env, v * (1.0 - std::pow(0.6, k)), 1e-15) << k;
  }
  double lim = 0.0;
  for (int k = 1; k <= 3; ++k) lim = detector_step(lim, v, rise_limiter);
  EXPECT_NEAR(lim, v * (1.0 - 1.0 / 27.0), 1e-15);
  const double before = env;
  env = detector_step(env, 0.0, rise_compressor);
  EXPECT_EQ(env, (before * 3358.0) / 3360.0);
}

smoother_coefs coefs(char mode, double attack, double release) {
  return {mode, attack, 1.0 / attack, release, 1.0 / release};
}

TEST(CompBlocks, SmoothRampOf220AndAHalfSamplesLandsOnSample221) {
  gain_smoother g{};
  g.gain = 1.0;
  const auto c = coefs(1, 220.5, 1000.0);
  const double gt = 0.25;
  for (int i = 1; i <= 220; ++i) {
    smoother_step<attack_side::gain_falling>(g, c, gt);
    ASSERT_GT(g.gain, gt) << i;
  }
  smoother_step<attack_side::gain_falling>(g, c, gt);
  EXPECT_EQ(g.gain, gt);
  smoother_step<attack_side::gain_falling>(g, c, gt);
  EXPECT_EQ(g.gain, gt);
}

TEST(CompBlocks, BasicModeFallsByOnePoleAndRisesByRamp) {
  gain_smoother g{};
  g.gain = 1.0;
  const auto c = coefs(0, 0.9, 100.0);
  smoother_step<attack_side::gain_falling>(g, c, 0.5);
  EXPECT_EQ(g.gain, 0.5 + 0.9 * 0.5);
  EXPECT_EQ(g.last_target, g.gain);
  const double start = g.gain;
  for (int i = 1; i < 100; ++i) {
    smoother_step<attack_side::gain_falling>(g, c, 1.0);
    EXPECT_NEAR(g.gain, start + (1.0 - start) * i / 100.0, 1e-15) << i;
  }
  smoother_step<attack_side::gain_falling>(g, c, 1.0);
  EXPECT_EQ(g.gain, 1.0);
}

TEST(CompBlocks, HardModeAndAMovingTargetActAsOnePoles) {
  gain_smoother g{};
  g.gain = 1.0;
  smoother_step<attack_side::gain_falling>(g, coefs(2, 0.0, 0.99), 0.3);
  EXPECT_EQ(g.gain, 0.3);  // the shortest attack lands at once

  // A ramp whose target moves every sample restarts every sample.
  gain_smoother r{};
  r.gain = 0.2;
  const auto c = coefs(0, 0.0, 50.0);
  double target = 1.0;
  for (int i = 0; i < 10; ++i, target -= 1e-3) {
    const double expect = (r.gain - target) * (1.0 / 50.0) * 49.0 + target;
    smoother_step<attack_side::gain_falling>(r, c, target);
    EXPECT_NEAR(r.gain, expect, 1e-15);
  }
}

TEST(CompBlocks, ARampStaysBetweenStartAndTargetWhenItsLengthChanges) {
  struct Case {
    char mode;
    double before, after;  // the ramp length, then the new one mid-ramp
  };
  for (Case cs : {Case{1, 480.0, 43200.0}, Case{1, 4800.0, 96.0}, Case{3, 480.0, 43200.0}}) {
    gain_smoother g{};
    g.gain = 1.0;
    const double gt = 0.1;
    for (int i = 0; i < 100; ++i) smoother_step<attack_side::gain_falling>(g, coefs(cs.mode, cs.before, 0.99), gt);
    double prev = g.gain;
    for (int i = 0; i < 50000 && g.gain != gt; ++i) {
      smoother_step<attack_side::gain_falling>(g, coefs(cs.mode, cs.after, 0.99), gt);
      ASSERT_LE(g.gain, prev) << int(cs.mode) << " " << i;
      ASSERT_GE(g.gain, gt);
      prev = g.gain;
    }
    EXPECT_EQ(g.gain, gt);
  }
}

TEST(CompBlocks, SafetyStage) {
  // From a DSP start the gain fades in as 1 − r^k.
  double env = 0.0, gain = 0.0;
  for (int k = 1; k <= 300; ++k) {
    safety_step(env, gain, 0.01);
    EXPECT_NEAR(gain, 1.0 - std::pow(kSafetyRecover, k), 1e-13) << k;
  }
  // A full-scale jump is held at −0.5 dBFS on the same sample.
  env = 0.1;
  gain = 1.0;
  const double y = 1.0;
  EXPECT_EQ(y * safety_step(env, gain, y), kSafetyCeiling);
  EXPECT_EQ(kSafetyCeiling, std::pow(10.0, -0.5 / 20.0));
}

TEST(CompBlocks, LookaheadLineLength) {
  EXPECT_EQ(lookahead_length(64, 17), 64);
  EXPECT_EQ(lookahead_length(17, 17), 18);  // the delay holds at a block of the distance
  EXPECT_EQ(lookahead_length(18, 17), 18);
  EXPECT_EQ(lookahead_length(10, 10), 11);
  EXPECT_EQ(lookahead_length(8, 17), 18);
  EXPECT_EQ(lookahead_length(8, 10), 11);
  // A chain that fills a chunk of 64 before it reads holds the chunk beyond the distance.
  EXPECT_EQ(lookahead_length(64, 17, 64), 81);
  EXPECT_EQ(lookahead_length(4096, 17, 64), 4096);
}

}  // namespace
