// The compressor section's laws against the numbers they must produce.
#include <gtest/gtest.h>

#include <cmath>

#include "dynamics/sections/comp_section.h"

namespace {

// Converts between linear gain and dBFS, each the inverse of the other: lin(-20) = 0.1 and db(0.1)
// = -20.
double db(double g) { return 20.0 * std::log10(g); }
double lin(double dbfs) { return std::pow(10.0, dbfs / 20.0); }

// The 48 kHz default matters: the creation values below are checked as 48 kHz numbers, such as an
// attack of 2000/48000.
comp_section fresh(double sr = 48000.0) {
  comp_section s{};
  comp_section_new(&s, sr);
  return s;
}

TEST(CompSection, CreationValues) {
  comp_section s = fresh();
  EXPECT_EQ(s.thresh_eff, 0.0);
  EXPECT_EQ(s.knee, 0.0);
  EXPECT_EQ(s.knee_hi, 1.0);
  EXPECT_EQ(s.knee_lo, 1.0);
  EXPECT_EQ(s.attack, 2000.0 / 48000.0);
  EXPECT_EQ(s.attack_coef, 0.0);  // mode 0 at the shortest attack: n = 2
  EXPECT_EQ(s.attack_inv, 0.5);
  EXPECT_EQ(s.release, 230.0);
  // The release of 230 ms becomes a ramp length in samples: 48000 · 230 · 0.001 = 11040.
  EXPECT_EQ(s.release_coef, 48000.0 * 230.0 * 0.001);
  EXPECT_EQ(s.release_inv, 1.0 / (48000.0 * 230.0 * 0.001));
  EXPECT_EQ(s.ratio, 1.0);
  EXPECT_EQ(s.time_scale, 2.787446809);
  EXPECT_EQ(s.autogain, 1.0);
  EXPECT_EQ(s.autogain_target, 1.0);
}

TEST(CompSection, RatioOneLeavesEveryLevelAlone) {
  comp_section s = fresh();
  comp_seuil(&s, -10.0);
  EXPECT_DOUBLE_EQ(s.knee, 4.166666666666667);
  EXPECT_EQ(s.autogain, 1.0);
  for (double p : {0.0, 0.01, 0.3, 1.0, 4.0}) EXPECT_EQ(comp_curve(&s, p), 1.0) << p;
}

TEST(CompSection, ThresholdMinus20Ratio4) {
  comp_section s = fresh();
  comp_ratio(&s, 4.0);
  comp_seuil(&s, -20.0);
  // Going by these numbers, the effective threshold sits 3.6 dB below the setting, and the lower
  // knee edge sits one knee below that: -23.6 - 5 = -28.6.
  EXPECT_DOUBLE_EQ(s.thresh_eff, -23.6);
  EXPECT_EQ(s.knee, 5.0);
  EXPECT_DOUBLE_EQ(s.knee_lo_db, -28.6);
  EXPECT_NEAR(s.time_scale, 3.5155319, 1e-7);
  // Levels above, inside and below the knee.
  EXPECT_NEAR(db(comp_curve(&s, lin(-10.0))), -10.2, 1e-12);
  EXPECT_NEAR(db(comp_curve(&s, lin(-25.0))), -1.35, 1e-12);
  // -28.7 dBFS is just under the lower knee edge at -28.6, so the level passes untouched.
  EXPECT_EQ(comp_curve(&s, lin(-28.7)), 1.0);
  // The pieces meet at both edges.
  EXPECT_NEAR(comp_curve(&s, s.knee_hi), comp_curve(&s, std::nextafter(s.knee_hi, 0.0)), 1e-12);
  EXPECT_NEAR(comp_curve(&s, s.knee_lo), 1.0, 1e-12);
}

TEST(CompSection, GainCompensationFollowsTheAttack) {
  comp_section s = fresh();
  comp_ratio(&s, 4.0);
  comp_seuil(&s, -20.0);
  long on = 1;
  // The switch is read through a pointer to long, and 1 turns compensation on.
  comp_autoswitch(&s, &on);
  EXPECT_NEAR(s.autogain, 7.66625, 1e-5);  // shortest attack: c2 = 0
  EXPECT_EQ(s.autogain_target, s.autogain);
  comp_attack(&s, 48000.0, 10.0);
  EXPECT_NEAR(s.autogain, 6.09536, 1e-5);
  EXPECT_EQ(s.autogain_target, s.autogain);
  // The switch alone does not recompute the gain.
  long off = 0;
  comp_autoswitch(&s, &off);
  EXPECT_EQ(s.autogain_target, 1.0);
  EXPECT_NEAR(s.autogain, 6.09536, 1e-5);
}

TEST(CompSection, LowestThreshold) {
  comp_section s = fresh();
  comp_ratio(&s, 10.0);
  comp_seuil(&s, -48.0);
  EXPECT_DOUBLE_EQ(s.thresh_eff, -51.6);
  EXPECT_EQ(s.knee, 5.0);
  EXPECT_NEAR(s.time_scale, 4.3793617, 1e-7);
}

TEST(CompSection, ZeroThresholdReducesOnlyAboveFullScale) {
  comp_section s = fresh();
  comp_ratio(&s, 6.0);
  comp_seuil(&s, 0.0);
  EXPECT_EQ(s.knee_lo, 1.0);
  EXPECT_EQ(s.knee_hi, 1.0);
  EXPECT_EQ(comp_curve(&s, 0.999), 1.0);
  EXPECT_LT(comp_curve(&s, 1.5), 1.0);
}

TEST(CompSection, AttackTimesPerMode) {
  comp_section s = fresh();
  comp_ratio(&s, 4.0);
  comp_seuil(&s, -20.0);
  comp_attack(&s, 48000.0, 10.0);
  // The ramp length comes out as 480 samples (10 ms at 48 kHz) divided by the time scale of about
  // 3.5155, which gives about 136.54.
  EXPECT_NEAR(1.0 / s.attack_inv, 136.54, 0.01);
  EXPECT_NEAR(s.attack_coef, 0.98535, 1e-5);
  comp_mode(&s, 48000.0, 1);
  EXPECT_EQ(s.attack_coef, 480.0);
  // A new threshold reaches the one-pole times only at the next attack law.
  comp_mode(&s, 48000.0, 0);
  const double before = s.attack_coef;
  comp_seuil(&s, -40.0);
  EXPECT_EQ(s.attack_coef, before);
  // Passing the stored attack back in re-runs the attack law, and only that picks up the time
  // scale from the new threshold.
  comp_attack(&s, 48000.0, s.attack);
  EXPECT_NE(s.attack_coef, before);
}

TEST(CompSection, ReleaseRampIsNeverShorterThanOneMs) {
  comp_section s = fresh();
  comp_release(&s, 48000.0, 0.2);
  EXPECT_EQ(s.release, 0.2);
  // A 0.2 ms release is stored as given, but the ramp uses 1 ms, which is 48 samples at 48 kHz.
  EXPECT_EQ(s.release_coef, 48000.0 * 1.0 * 0.001);
}

TEST(CompSection, ModeClampsAndRampRuleOfTheReducedCompressor) {
  comp_section s = fresh();
  comp_mode(&s, 48000.0, 5);
  EXPECT_EQ(s.mode, 3);
  comp_mode(&s, 48000.0, -1);
  EXPECT_EQ(s.mode, 0);

  // 4.5 ms at 44.1 kHz: the two rules differ in the last bit.
  comp_section a = fresh(44100.0), b{};
  // The rule is set on b before creation. The two ways of computing 44100 · 4.5 ms then differ in
  // the last bit: dividing by 1000 gives exactly 198.45.
  b.ms = ms_rule::over_thousand;
  comp_section_new(&b, 44100.0);
  comp_mode(&a, 44100.0, 1);
  comp_mode(&b, 44100.0, 1);
  comp_attack(&a, 44100.0, 4.5);
  comp_attack(&b, 44100.0, 4.5);
  EXPECT_EQ(a.attack_coef, 198.45000000000002);
  EXPECT_EQ(b.attack_coef, 198.45);
}

TEST(CompSection, PostGainAndMix) {
  struct Case {
    double in, stored, linear;
  };
  // Post-gain is clamped to ±40 dB and turned linear as 10^(dB/20), so 55 dB is stored as 40 dB
  // and becomes 100.
  for (Case c : {Case{55.0, 40.0, 100.0}, Case{-60.0, -40.0, 0.01}, Case{0.0, 0.0, 1.0}}) {
    output_smoothing o{};
    comp_postgain(&o, c.in);
    EXPECT_EQ(o.postgain, c.stored);
    EXPECT_EQ(o.postgain_lin, c.linear);
  }
  output_smoothing o{};
  comp_postgain(&o, 6.0);
  // A NaN post-gain leaves both the stored and the linear value as they were.
  comp_postgain(&o, std::nan(""));
  EXPECT_EQ(o.postgain, 6.0);
  EXPECT_EQ(o.postgain_lin, std::pow(10.0, 0.05 * 6.0));

  comp_mix(&o, 50.0);
  // A 50 % mix gives 0.49999999999999994 on both sides, not exactly 0.5.
  EXPECT_EQ(o.dry, 0.49999999999999994);
  EXPECT_EQ(o.wet, 0.49999999999999994);
  comp_mix(&o, 100.0);
  EXPECT_EQ(o.wet, 1.0);
  EXPECT_EQ(o.dry, 0.0);
  comp_mix(&o, -5.0);
  EXPECT_EQ(o.mix, 0.0);
  EXPECT_EQ(o.dry, 1.0);
  comp_mix(&o, std::nan(""));  // would poison the smoothed gains for good
  EXPECT_EQ(o.mix, 0.0);
  EXPECT_EQ(o.dry, 1.0);
}

TEST(CompSection, ARatioThatIsNotAboveZeroIsRefused) {
  comp_section s = fresh();
  comp_ratio(&s, 4.0);
  for (double bad : {0.0, -2.0, std::nan("")}) {
    // Zero, negative and NaN ratios each leave the ratio and its inverse at the last good values,
    // 4 and 0.25.
    comp_ratio(&s, bad);
    EXPECT_EQ(s.ratio, 4.0);
    EXPECT_EQ(s.ratio_inv, 0.25);
  }
}

TEST(CompSection, AlphaMovesOnlyTheLowerEdge) {
  comp_section s = fresh();
  comp_ratio(&s, 4.0);
  comp_seuil(&s, -20.0);
  const double hi = s.knee_hi, ga = s.gain_above;
  comp_alpha(&s, 2.0);
  EXPECT_EQ(s.knee, 2.0);
  // A knee of 2 puts the lower edge at -23.6 - 0.5 - 2 = -26.1 dB. The upper edge and the gain
  // above it stay as they were.
  EXPECT_DOUBLE_EQ(s.knee_lo_db, -23.6 - 0.5 - 2.0);
  EXPECT_EQ(s.knee_hi, hi);
  EXPECT_EQ(s.gain_above, ga);
  comp_alpha(&s, -3.0);
  EXPECT_EQ(s.knee, 0.0);
}

TEST(CompSection, DspStartRaisesTheTimesToTheNewMinimum) {
  comp_section s = fresh();
  comp_section_dsp(&s, 96000.0);
  // The new minimum is 2000/96000. At 22050 Hz the minimum rises above the stored attack, so the
  // attack is raised, and the release is recomputed at the new rate as 22050 · 0.23 samples.
  EXPECT_EQ(s.attack_min, 2000.0 / 96000.0);
  EXPECT_EQ(s.attack, 2000.0 / 48000.0);  // already above the new minimum
  comp_section_dsp(&s, 22050.0);
  EXPECT_EQ(s.attack, 2000.0 / 22050.0);
  EXPECT_EQ(s.release_coef, 22050.0 * 230.0 * 0.001);
}

}  // namespace
