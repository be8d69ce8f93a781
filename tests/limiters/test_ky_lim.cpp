// ky.lim~, the one-signal limiter, as a patcher uses it: the signal path bit
// for bit against the family's model, its unity start and the safety stage's
// recovery after a DSP start, the background reports of its "notify", its dump,
// texts and lookahead.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "dynamics/family/checks.h"
#include "compressors/comp_object.h"

namespace {

using namespace family;

TEST(KyLim, SignalPathMatchesTheModelBitForBit) {
  expect_model(kKyLim, family_cases(kKyLim));
  expect_model(kKyLim, {
                           {"-6 dB, auto, 10 ms", {{"thresh", -6}, {"auto", 1}, {"attack", 10}}, 1, 0, 48000, 64},
                           {"blksize 11, lookahead", {{"thresh", -20}, {"lookahead", 1}}, 1, 0, 48000, 11},
                       });
}

// The gain starts at unity at every DSP start; only the safety gain rises
// from 0, by 0.992395437262357 per sample: about 0.53 after 100 samples.
TEST(KyLim, NoFadeInButTheSafetyStagesRecovery) {
  auto obj = make("ky.lim~");
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    obj->dsp_start(48000, 100, {1});
    const comp_object* x = obj->as<comp_object>();
    EXPECT_EQ(x->gs.gain, 1.0);
    double* in = obj->in(0, 0);
    for (int i = 0; i < 100; ++i) in[i] = 0.25;
    obj->run();
    double g = 0.0;
    for (int k = 0; k < 100; ++k) g = 1.0 + 0.992395437262357 * (g - 1.0);
    EXPECT_EQ(x->safety.gain[0], g);
    EXPECT_NEAR(g, 0.53, 0.005);
    EXPECT_EQ(x->gs.gain, 1.0);
  }
}

// While the meter is off every change of the patcher's background goes out as
// "meter" bgcolor r g b a, locked or not; with the meter on, nothing does.
// The multichannel limiter sends none.
TEST(KyLim, ReportsTheBackgroundWhileTheMeterIsOff) {
  const t_jrgba grey{0.5, 0.25, 0.75, 1.0};
  for (bool locked : {false, true}) {
    tavik::PatcherOptions opts;
    opts.locked = locked;
    auto obj = make("ky.lim~", opts);
    auto multi = make("mcs.ky.lim~", opts);
    size_t before = obj->messages().size();
    obj->set_bgcolor(grey);
    multi->set_bgcolor(grey);
    ASSERT_EQ(obj->messages().size(), before + 1);
    EXPECT_EQ(obj->messages().back().text(), "meter bgcolor 0.5 0.25 0.75 1.");
    EXPECT_TRUE(multi->messages().empty());
    obj->set("meter", {fl(1)});
    before = obj->messages().size();
    obj->set_bgcolor({0.1, 0.1, 0.1, 1.0});
    EXPECT_EQ(obj->messages().size(), before);
  }
}

TEST(KyLim, DumpAttributesAndTexts) {
  auto obj = make("ky.lim~ l2 @key 1");
  expect_dumps(*obj, 10,
               "dump thresh 0. , attack 0.041666666666666664 , release 230. , postgain 0. , auto 0 , mix 100. , "
               "mode 0 , bypass 0 , key 1 , lookahead 0 ,");
  EXPECT_FALSE(obj->set("hoa", {fl(1)}));
  EXPECT_FALSE(obj->set("ratio", {fl(2)}));
  expect_attributes(*obj, {"thresh", "attack", "release", "postgain", "auto", "mix", "mode", "bypass", "key",
                           "lookahead", "meter"});
  expect_texts(*obj, {"Signal input", "Key in", "(signal) lim result", "dump Result"}, "ky.lim~ -> V3.4.1 2022");
  EXPECT_FALSE(obj->instance()->cls->find_method("multichanneloutputs"));
}

TEST(KyLim, LookaheadDelaysBy10Samples) {
  expect_lookahead_delay("ky.lim~", 10, {{64, 64}, {11, 11}, {10, 10}, {4, 4}, {64, 32}, {16, 100}});
  expect_lookahead_switch("ky.lim~", 10, 1, {{64, 64}, {4, 4}, {16, 100}});
}

TEST(KyLim, Mends) {
  expect_no_boost_on_longer_ramp("ky.lim~ @thresh -40 @mode 1 @attack 100 @release 2000", "attack 900");
  expect_recovery_from_nonfinite({"ky.lim~", "ky.lim~ @thresh -20 @lookahead 1"});
}

TEST(KyLim, DestroyingReleasesTheLineWithTheTables) {
  const long live = tavik::Host::get().sysmem_live();
  {
    auto obj = make("ky.lim~ @lookahead 1");
    obj->dsp_start(48000, 64, {1});
    obj->dsp_start(96000, 128, {1});
    EXPECT_GT(tavik::Host::get().sysmem_live(), live);
  }
  EXPECT_EQ(tavik::Host::get().sysmem_live(), live);
}

// A file through tavik-host whose tone swells to +4 dBFS: with the mix at
// 100 % and no post gain, the output is the wet path, which the safety stage
// holds at its ceiling, −0.5 dBFS, whatever the curve left. The ceiling's
// division and the product each round once, so the bound carries two
// roundings. At threshold 0 the curve leaves levels just below full scale
// alone and the safety stage alone holds them.
TEST(KyLim, RunnerLimits) {
  const std::string in = temp_file("ky-lim-in.wav"), out = temp_file("ky-lim-out.wav");
  Chans sig(1, std::vector<double>(96000));
  for (size_t i = 0; i < sig[0].size(); ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    sig[0][i] = 1.6 * std::sin(M_PI * t) * std::sin(2 * M_PI * 110.0 * t);  // up to +4 dBFS and back
  }
  write_wav(in, sig);
  ASSERT_GT(peak(sig), 1.5);
  const double ceiling = 0.9440608762859234 * (1 + 2 * std::numeric_limits<double>::epsilon());
  struct Case {
    const char* box;
    const char* dump;
    double reaches;  // the output peak is above this: the bound was under test
  };
  for (Case c : {Case{"ky.lim~ kl @thresh -6 @lookahead 1", "dump ; kl thresh -6. ; kl attack", 0.1},
                 Case{"ky.lim~ k0 @lookahead 1", "dump ; k0 thresh 0. ; k0 attack", 0.9}}) {
    SCOPED_TRACE(c.box);
    const std::string text = run_host("--in " + in + " --out " + out + " --send maxdump '" + c.box + "'");
    EXPECT_NE(text.find(c.dump), std::string::npos) << text;
    EXPECT_NE(text.find("out ch 1"), std::string::npos) << text;
    const Chans got = read_wav(out);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), sig[0].size());
    for (size_t i = 0; i < got[0].size(); ++i) ASSERT_LE(std::fabs(got[0][i]), ceiling) << i;
    EXPECT_GT(peak(got), c.reaches);
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace
