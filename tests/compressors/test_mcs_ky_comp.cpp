// mcs.ky.comp~ as a patcher uses it: creation, DSP, the signal path bit for bit
// against a literal sample-by-sample model, and the faults it must survive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dynamics/family/checks.h"

namespace {

using namespace family;

TEST(McsKyComp, SignalPathMatchesTheModelBitForBit) { expect_model(kMcsKyComp, family_cases(kMcsKyComp)); }

TEST(McsKyComp, EveryChannelGetsTheKeysGain) {
  auto obj = make("mcs.ky.comp~ @thresh -30 @ratio 10 @key 1");
  obj->dsp_start(48000, 64, {4, 2});
  const size_t frames = 64 * 200;
  Chans sig(4, std::vector<double>(frames, 0.01));
  const Chans key = signal(2, frames, 0.9);
  const Chans out = obj->process({sig, key}, frames);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 1; c < 4; ++c) ASSERT_EQ(out[c][i], out[0][i]);
  EXPECT_LT(out[0][frames - 1], 0.01 * 0.5);  // the quiet signal is pressed down by the loud key
}

TEST(McsKyComp, LookaheadCarriesTheTailOfThePreviousVector) {
  auto obj = make("mcs.ky.comp~ @bypass 1 @lookahead 1");
  obj->dsp_start(48000, 64, {1});
  std::vector<double> ramp(64 * 3);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i + 1);
  const Chans out = obj->process({{ramp}}, ramp.size());
  for (size_t i = 0; i < ramp.size(); ++i) EXPECT_EQ(out[0][i], i < 17 ? 0.0 : ramp[i - 17]) << i;
}

TEST(McsKyComp, DisabledLeavesTheOutputsAlone) {
  auto obj = make("mcs.ky.comp~");
  obj->dsp_start(48000, 64, {2});
  obj->set_disabled(true);
  obj->run();
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 64; ++i) EXPECT_EQ(obj->out(0, c)[i], tavik::kUntouched);
}

TEST(McsKyComp, SampleRateChangeRaisesTheMinimaAndTheirClip) {
  auto obj = make("mcs.ky.comp~");
  obj->dsp_start(96000, 64, {1});
  EXPECT_EQ(obj->get_float("attack"), 2000.0 / 48000.0);  // above the new minimum, kept
  obj->dsp_start(22050, 64, {1});
  EXPECT_EQ(obj->get_float("attack"), 2000.0 / 22050.0);
  t_atom tiny;
  atom_setfloat(&tiny, 0.001);
  obj->set("release", {tiny});
  EXPECT_EQ(obj->get_float("release"), 2000.0 / 22050.0);
}

// ---------------------------------------------------------------- faults

TEST(McsKyComp, AWiderKeyInletIsFollowedWholly) {
  auto obj = make("mcs.ky.comp~ @thresh -30 @ratio 10 @key 1");
  obj->dsp_start(48000, 64, {2, 6});
  const size_t frames = 64 * 200;
  Chans sig(2, std::vector<double>(frames, 0.01));
  Chans key(6, std::vector<double>(frames, 0.0));
  key[5] = signal(1, frames, 0.9)[0];  // only the last key channel is loud
  const Chans out = obj->process({sig, key}, frames);
  EXPECT_LT(out[0][frames - 1], 0.01 * 0.5);
}

TEST(McsKyComp, LookaheadHoldsItsDelayForAnyVectorLength) {
  expect_lookahead_delay("mcs.ky.comp~", 17, {{18, 18}, {17, 17}, {8, 8}, {64, 32}, {64, 256}, {16, 100}});
  for (const long nsig : {1L, 3L, 9L})
    expect_lookahead_switch("mcs.ky.comp~", 17, nsig, {{64, 64}, {17, 17}, {8, 8}, {64, 32}, {64, 256}, {16, 100}});
}

TEST(McsKyComp, AttackChangedMidRampNeverBoosts) {
  expect_no_boost_on_longer_ramp("mcs.ky.comp~ @thresh -40 @ratio 10 @mode 1 @attack 100 @release 2000", "attack 900");
}

TEST(McsKyComp, RecoversFromNonFiniteInput) {
  expect_recovery_from_nonfinite(
      {"mcs.ky.comp~", "mcs.ky.comp~ @thresh -20 @ratio 4 @hoa 1", "mcs.ky.comp~ @lookahead 1"});
}

// A three-channel file through tavik-host: one second of loud tones, then one
// of quiet ones. At −24 dB and ratio 4 the curve takes about 19 dB off the
// loud tones (−2 dBFS); the quiet ones (−40 dBFS), once the release has run,
// come out as they went in, on every channel.
TEST(McsKyComp, RunnerCompressesAFile) {
  const std::string in = temp_file("mcs-comp-in.wav"), out = temp_file("mcs-comp-out.wav");
  Chans sig(3, std::vector<double>(96000));
  for (size_t c = 0; c < 3; ++c)
    for (size_t i = 0; i < sig[c].size(); ++i) {
      const double t = static_cast<double>(i) / 48000.0;
      sig[c][i] = (i < 48000 ? 0.8 : 0.01) * std::sin(2 * M_PI * (440.0 + 110.0 * static_cast<double>(c)) * t);
    }
  write_wav(in, sig);
  const std::string text = run_host("--in " + in + " --send maxdump --out " + out +
                                    " 'mcs.ky.comp~ drums @thresh -24 @ratio 4 @attack 5 @release 120'");
  EXPECT_NE(text.find("dump ; drums thresh -24. ; drums ratio 4."), std::string::npos) << text;
  EXPECT_NE(text.find("out ch 3"), std::string::npos) << text;
  const Chans got = read_wav(out);
  ASSERT_EQ(got.size(), 3u);
  for (size_t c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    ASSERT_EQ(got[c].size(), sig[c].size());
    auto slice = [c](const Chans& x, size_t from, size_t to) {
      return Chans{std::vector<double>(x[c].begin() + from, x[c].begin() + to)};
    };
    EXPECT_LT(peak(slice(got, 12000, 48000)), 0.25 * peak(slice(sig, 12000, 48000)));  // more than 12 dB less
    for (size_t i = 72000; i < 96000; ++i) ASSERT_NEAR(got[c][i], sig[c][i], 1e-12) << i;
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace
